/*
 * Stands in for the global allocation operators and two pthread lock functions, counting each call
 * before passing it on to malloc, posix_memalign or the next definition of the lock function. The
 * counters are thread-local, so other threads do not disturb a reading. Two of them only grow, and
 * a watch reports the difference from its starting values; the largest size cannot be had by
 * subtraction, so a watch clears it and merges the old value back at its end.
 */
#include "AllocationTracker.h"

#include <atomic>
#include <cstdlib>
#include <dlfcn.h>
#include <new>
#include <pthread.h>

namespace
{
thread_local std::size_t allocationCount = 0;
thread_local std::size_t largestAllocation = 0;
thread_local std::size_t lockCount = 0;

using MutexFunction = int (*) (pthread_mutex_t*);

// Resolved on first use without a guarded static: a guard could itself take a mutex.
int callNext (std::atomic<MutexFunction>& next, const char* name, pthread_mutex_t* mutex)
{
    auto function = next.load (std::memory_order_acquire);

    if (function == nullptr)
    {
        // RTLD_NEXT finds the definition after this one in search order; looking up the plain name
        // could return this function again and recurse. Threads racing here store the same
        // address.
        function = reinterpret_cast<MutexFunction> (dlsym (RTLD_NEXT, name));
        next.store (function, std::memory_order_release);
    }

    ++lockCount;
    return function (mutex);
}

std::atomic<MutexFunction> nextLock { nullptr };
std::atomic<MutexFunction> nextTryLock { nullptr };

void* allocate (std::size_t size, std::size_t alignment)
{
    ++allocationCount;

    if (size > largestAllocation)
        largestAllocation = size;

    void* p = nullptr;

    // The plain operators pass alignment 0 and take the malloc path. Zero bytes are raised to a
    // real request because operator new must not return null on success.
    if (alignment <= alignof (std::max_align_t))
        p = std::malloc (size == 0 ? 1 : size);
    else if (posix_memalign (&p, alignment, size == 0 ? alignment : size) != 0)
        p = nullptr;

    return p;
}

void* allocateOrThrow (std::size_t size, std::size_t alignment)
{
    if (auto* p = allocate (size, alignment))
        return p;

    throw std::bad_alloc();
}
} // namespace

AllocationWatch::AllocationWatch() noexcept
    : startCount (allocationCount), startLocks (lockCount), previousLargest (largestAllocation)
{
    largestAllocation = 0;
}

AllocationWatch::~AllocationWatch()
{
    // An enclosing watch needs the larger of both values: 100 before and 40 inside gives 100, 400
    // inside gives 400. Nested watches must therefore end in reverse order.
    if (previousLargest > largestAllocation)
        largestAllocation = previousLargest;
}

std::size_t AllocationWatch::count() const noexcept
{
    return allocationCount - startCount;
}

std::size_t AllocationWatch::locks() const noexcept
{
    return lockCount - startLocks;
}

std::size_t AllocationWatch::largest() const noexcept
{
    return largestAllocation;
}

void* operator new (std::size_t size)
{
    return allocateOrThrow (size, 0);
}

void* operator new[] (std::size_t size)
{
    return allocateOrThrow (size, 0);
}

void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    return allocate (size, 0);
}

void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    return allocate (size, 0);
}

void* operator new (std::size_t size, std::align_val_t alignment)
{
    return allocateOrThrow (size, (std::size_t) alignment);
}

void* operator new[] (std::size_t size, std::align_val_t alignment)
{
    return allocateOrThrow (size, (std::size_t) alignment);
}

void operator delete (void* p) noexcept
{
    // free releases memory from malloc and posix_memalign alike, so every delete form can end in
    // it.
    std::free (p);
}

void operator delete[] (void* p) noexcept
{
    std::free (p);
}

void operator delete (void* p, std::size_t) noexcept
{
    std::free (p);
}

void operator delete[] (void* p, std::size_t) noexcept
{
    std::free (p);
}

void operator delete (void* p, std::align_val_t) noexcept
{
    std::free (p);
}

void operator delete[] (void* p, std::align_val_t) noexcept
{
    std::free (p);
}

void operator delete (void* p, std::size_t, std::align_val_t) noexcept
{
    std::free (p);
}

void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept
{
    std::free (p);
}

extern "C" int pthread_mutex_lock (pthread_mutex_t* mutex)
{
    return callNext (nextLock, "pthread_mutex_lock", mutex);
}

extern "C" int pthread_mutex_trylock (pthread_mutex_t* mutex)
{
    return callNext (nextTryLock, "pthread_mutex_trylock", mutex);
}
