#pragma once

#include <cstddef>

/** Counts heap allocations made by the current thread while a watch is active.

    The test programs replace the global allocation functions, so every new and delete in the
    process (ours and the framework's) goes through the counters.
*/
class AllocationWatch
{
public:
    AllocationWatch() noexcept;
    ~AllocationWatch();

    /** Number of allocations this thread made since the watch started. */
    std::size_t count() const noexcept;

    /** Largest single allocation this thread requested since the watch started, in bytes. */
    std::size_t largest() const noexcept;

private:
    std::size_t startCount;
    std::size_t previousLargest;
};
