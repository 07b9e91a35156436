#pragma once

#include <cstddef>

/** Counts heap allocations and mutex locks made by the current thread while a watch is active.

    The test programs replace the global allocation functions and interpose the mutex lock
    functions, so every new, delete and lock in the process (ours and the framework's) goes
    through the counters.
*/
class AllocationWatch
{
public:
    AllocationWatch() noexcept;
    ~AllocationWatch();

    /** Number of allocations this thread made since the watch started. */
    std::size_t count() const noexcept;

    /** Number of mutex locks (taken or tried) this thread made since the watch started. */
    std::size_t locks() const noexcept;

    /** Largest single allocation this thread requested since the watch started, in bytes. */
    std::size_t largest() const noexcept;

private:
    std::size_t startCount;
    std::size_t startLocks;
    std::size_t previousLargest;
};
