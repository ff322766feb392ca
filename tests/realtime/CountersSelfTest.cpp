// The counters themselves: a counter that cannot see an allocation or a lock
// would pass every real-time test below.

#include "AudioThreadCounters.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace
{
    // Keeps the optimiser from pairing up and removing allocations.
    void* volatile sink = nullptr;

    // noinline keeps this function as its own frame on the logged call stack, which NameWhoLocked
    // needs in order to find its name through ownerOf.
    __attribute__ ((noinline)) void lockInANamedFunction (std::mutex& m)
    {
        const std::lock_guard<std::mutex> guard (m);
        sink = &m;
    }

    // Clears totals and the event log, runs the action with this thread armed, and reads the
    // totals only after ScopedArm's destructor has disarmed, so only what the action itself does
    // on this thread is counted.
    rtcheck::Counts countedWhileArmed (const std::function<void()>& action)
    {
        rtcheck::reset();
        {
            const rtcheck::ScopedArm arm;
            action();
        }
        return rtcheck::counts();
    }
}

// Cases run in order and share sink: realloc grows the block calloc left there, free releases that
// block, and delete and delete[] release what the preceding new and new[] stored.
TEST (Counters, SeeEveryAllocatorEntryOnTheArmedThread)
{
    using rtcheck::Kind;

    const struct
    {
        const char* what;
        Kind kind;
        long expected;
        std::function<void()> action;
    } cases[] {
        { "malloc", Kind::malloc, 1, [] { sink = std::malloc (24); } },
        { "calloc", Kind::calloc, 1, [] { sink = std::calloc (3, 8); } },
        { "realloc", Kind::realloc, 1, [] { sink = std::realloc (sink, 4000); } },
        { "free", Kind::free, 1, [] { std::free (sink); sink = nullptr; } },
        { "aligned_alloc", Kind::alignedAlloc, 1, [] { sink = std::aligned_alloc (64, 128); } },
        { "posix_memalign", Kind::alignedAlloc, 1, [] { void* p = nullptr; (void) posix_memalign (&p, 64, 128); sink = p; } },
        { "new", Kind::operatorNew, 1, [] { sink = new int (3); } },
        { "delete", Kind::operatorDelete, 1, [] { delete static_cast<int*> (sink); sink = nullptr; } },
        { "new[]", Kind::operatorNew, 1, [] { sink = new double[100]; } },
        { "delete[]", Kind::operatorDelete, 1, [] { delete[] static_cast<double*> (sink); sink = nullptr; } },
        { "std::vector growth", Kind::operatorNew, 1, [] { std::vector<int> v; v.push_back (1); sink = v.data(); } },
        { "juce::String", Kind::malloc, 0, [] { juce::String s ("not a small string, so it lives on the heap"); sink = nullptr; EXPECT_GT (s.length(), 0); } },
    };

    for (const auto& c : cases)
    {
        const auto counted = countedWhileArmed (c.action);
        // A case with expected 0 (juce::String) pins down no single allocator entry; it only has
        // to reach some counted allocation.
        if (c.expected > 0)
        {
            EXPECT_EQ (counted.of (c.kind), c.expected) << c.what << ": " << counted.summary();
        }
        // allocations() includes frees, so the free and delete cases also satisfy this check.
        EXPECT_GT (counted.allocations(), 0) << c.what;
    }
    std::free (sink);
}

// Checks at-least counts, because one lock or wait may pass through several counted calls. For
// example, the condition variable wait also locks the mutex.
TEST (Counters, SeeLocksAndWaitsOnTheArmedThread)
{
    using rtcheck::Kind;

    std::mutex stdMutex;
    juce::CriticalSection criticalSection;
    juce::SpinLock spinLock;
    std::condition_variable condition;

    const struct
    {
        const char* what;
        Kind kind;
        std::function<void()> action;
    } cases[] {
        { "std::mutex", Kind::mutexLock, [&] { const std::lock_guard<std::mutex> g (stdMutex); } },
        { "juce::CriticalSection", Kind::mutexLock, [&] { const juce::ScopedLock g (criticalSection); } },
        { "juce::SpinLock", Kind::juceSpinLock, [&] { const juce::SpinLock::ScopedLockType g (spinLock); } },
        { "std::condition_variable", Kind::conditionWait,
          [&] { std::unique_lock<std::mutex> l (stdMutex); condition.wait_for (l, std::chrono::microseconds (10)); } },
        { "juce::WaitableEvent", Kind::conditionWait, [&] { juce::WaitableEvent e; e.wait (1); } },
        { "juce::Thread::yield", Kind::yield, [] { juce::Thread::yield(); } },
        { "juce::Thread::sleep", Kind::sleep, [] { juce::Thread::sleep (1); } },
    };

    for (const auto& c : cases)
    {
        const auto counted = countedWhileArmed (c.action);
        EXPECT_GE (counted.of (c.kind), 1) << c.what << ": " << counted.summary();
        EXPECT_GE (counted.synchronisation(), 1) << c.what;
    }
}

// reset() comes first so the totals read at the end hold only what this test did.
TEST (Counters, CountOnlyTheArmedThreadWhileArmed)
{
    rtcheck::reset();

    // Not armed: nothing counts.
    sink = new int (1);
    // The thread is not armed here, so this new and delete are not counted.
    delete static_cast<int*> (sink);

    // Armed here, allocating elsewhere: nothing counts either.
    {
        const rtcheck::ScopedArm arm;
        std::thread other;
        {
            // Starting a thread allocates on this thread; that is not what is measured.
            rtcheck::disarm();
            // The other thread allocates 100 times but never arms, so none of it counts.
            other = std::thread ([] { for (int i = 0; i < 100; ++i) { sink = new int (i); delete static_cast<int*> (sink); } });
            other.join();
            // Re-arming restores the state that ScopedArm's destructor then undoes.
            rtcheck::arm();
        }
    }
    // Both totals must stay zero: the only allocations happened while unarmed or on another
    // thread.
    EXPECT_EQ (rtcheck::counts().allocations(), 0) << rtcheck::counts().summary();
    EXPECT_EQ (rtcheck::counts().synchronisation(), 0) << rtcheck::counts().summary();
}

TEST (Counters, NameWhoLocked)
{
    std::mutex m;
    // Kind has no unlock entry, so the lock_guard's unlock adds nothing and exactly one event is
    // expected.
    rtcheck::reset();
    {
        const rtcheck::ScopedArm arm;
        lockInANamedFunction (m);
    }
    ASSERT_EQ (rtcheck::loggedEvents(), 1) << rtcheck::report();
    EXPECT_EQ (rtcheck::event (0).object, &m);
    // ownerOf skips the lock's own frames, so the innermost frame left is expected to be
    // lockInANamedFunction.
    EXPECT_NE (rtcheck::ownerOf (rtcheck::event (0)).find ("lockInANamedFunction"), std::string::npos) << rtcheck::report();
}
