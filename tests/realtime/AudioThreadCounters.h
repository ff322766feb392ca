#pragma once

// Counts heap allocations and blocking synchronisation on one thread while it
// is armed. The program that links AudioThreadCounters.cpp replaces the C
// allocator, the C++ allocation operators and the pthread lock and wait
// calls with counting versions; the executable exports them, so code in a
// plug-in it loads with dlopen calls them too.
//
// Only the thread that armed itself is counted, and only between arm() and
// disarm(): the test's own set-up, other threads and JUCE 7.0.5's start-up
// allocate as they like. Every counted call is also logged with its call
// stack (a fixed-size log: the hooks never allocate).

#include <array>
#include <cstddef>
#include <string>
#include <vector>

namespace rtcheck
{
    enum class Kind
    {
        malloc,
        calloc,
        realloc,
        alignedAlloc,   // aligned_alloc, posix_memalign, memalign, valloc, pvalloc
        free,
        operatorNew,    // every form of operator new and new[]
        operatorDelete, // every form of operator delete and delete[]
        mutexLock,      // pthread_mutex_lock, _trylock, _timedlock, _clocklock
        rwLock,         // pthread_rwlock_*lock
        spinLock,       // pthread_spin_lock, _trylock
        juceSpinLock,   // juce::SpinLock::enter() called from outside juce_core (linker wrap)
        conditionWait,  // pthread_cond_wait, _timedwait, _clockwait
        semaphoreWait,  // sem_wait, _trywait, _timedwait, _clockwait
        futexWait,      // syscall (SYS_futex, FUTEX_WAIT...)
        yield,          // sched_yield: a contended spin lock ends up here
        sleep,          // nanosleep, clock_nanosleep, usleep
        count
    };

    const char* nameOf (Kind) noexcept;
    bool isAllocation (Kind) noexcept;   // malloc .. operatorNew
    bool isRelease (Kind) noexcept;      // free, operatorDelete
    bool isSynchronisation (Kind) noexcept;

    struct Counts
    {
        std::array<long, (size_t) Kind::count> byKind {};

        long of (Kind k) const noexcept { return byKind[(size_t) k]; }
        long allocations() const noexcept;   // including frees
        long synchronisation() const noexcept;
        std::string summary() const;          // "3 malloc, 1 mutexLock"
    };

    // Arms or disarms counting on the calling thread.
    void arm() noexcept;
    void disarm() noexcept;
    bool isArmed() noexcept;

    struct ScopedArm
    {
        ScopedArm() noexcept { arm(); }
        ~ScopedArm() { disarm(); }
        ScopedArm (const ScopedArm&) = delete;
        ScopedArm& operator= (const ScopedArm&) = delete;
    };

    // Totals since the last reset(), over every armed thread.
    Counts counts() noexcept;
    void reset() noexcept; // also clears the event log

    // The log of counted calls (the first maxEvents since the last reset).
    static constexpr int maxEvents = 256;
    static constexpr int maxFrames = 32;

    struct Event
    {
        Kind kind = Kind::count;
        const void* object = nullptr;  // the mutex, the block, the futex word
        std::size_t size = 0;          // bytes asked for, for allocations
        int depth = 0;
        void* frames[maxFrames] {};
    };

    int loggedEvents() noexcept;
    const Event& event (int index) noexcept;

    // The call stack of an event as "function (library)" lines, innermost
    // first, starting at the caller of the counted call.
    std::vector<std::string> stackOf (const Event&);

    // The innermost function of the stack that is not part of the lock or
    // allocator itself (juce::CriticalSection::enter and the like): "who
    // locked".
    std::string ownerOf (const Event&);

    // Every logged event with its stack, for a failure message.
    std::string report (int maxEventsShown = 4);
}
