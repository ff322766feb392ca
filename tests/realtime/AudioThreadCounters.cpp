// The counting replacements. Each one does its real work through glibc's own
// entry points (__libc_malloc and friends, or the next definition found by
// dlsym), and, on an armed thread, counts the call and logs its stack.
//
// The executable exports exactly these names (see interposers.list), so a
// plug-in loaded with dlopen binds its malloc, operator new and
// pthread_mutex_lock to them as well.

#include "AudioThreadCounters.h"
#include "ElfSymbols.h"

#include <dlfcn.h>
#include <errno.h>
#include <execinfo.h>
#include <linux/futex.h>
#include <pthread.h>
#include <semaphore.h>
#include <sched.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <new>
#include <sstream>

// glibc's internal allocator entry points. The replacements below call these rather than malloc
// and friends, which in this executable are the replacements themselves and would recurse.
extern "C"
{
    void* __libc_malloc (std::size_t);
    void* __libc_calloc (std::size_t, std::size_t);
    void* __libc_realloc (void*, std::size_t);
    void* __libc_memalign (std::size_t, std::size_t);
    void* __libc_valloc (std::size_t);
    void* __libc_pvalloc (std::size_t);
    void __libc_free (void*);
}

namespace rtcheck
{
    namespace
    {
        // Constant-initialised thread-locals of the executable: reading them
        // needs no allocation and no lazy set-up, even inside malloc.
        thread_local bool armedHere = false;
        // Set while note records an event. backtrace may allocate or lock, which re-enters a
        // replacement; the flag stops that call from being counted and from recursing.
        thread_local bool insideHook = false;

        // Indexed by Kind and shared by every thread. Only calls made on armed threads add to
        // them.
        std::atomic<long> totals[(std::size_t) Kind::count] {};
        // The next free slot in events. It keeps growing past maxEvents, and loggedEvents clamps
        // it.
        std::atomic<int> nextEvent { 0 };
        // A fixed static array, so recording an event never allocates. Calls beyond maxEvents are
        // still counted in totals but are not logged.
        Event events[maxEvents];

        void note (Kind kind, const void* object, std::size_t size = 0) noexcept
        {
            // Nothing is recorded on an unarmed thread, nor for a call made while this thread is
            // already inside note.
            if (! armedHere || insideHook)
                return;

            // The unwinder below may itself lock or allocate: none of that is counted.
            insideHook = true;
            totals[(std::size_t) kind].fetch_add (1, std::memory_order_relaxed);

            // fetch_add reserves a distinct slot, so armed threads counting at the same time write
            // different events.
            const int index = nextEvent.fetch_add (1, std::memory_order_relaxed);
            if (index < maxEvents)
            {
                auto& e = events[index];
                e.kind = kind;
                e.object = object;
                e.size = size;
                // depth is the number of return addresses backtrace stored, at most maxFrames.
                e.depth = ::backtrace (e.frames, maxFrames);
            }
            insideHook = false;
        }

        // The next definition of a libc or libpthread function, looked up once.
        template <typename Function>
        Function next (std::atomic<void*>& cache, const char* name) noexcept
        {
            // dlsym with RTLD_NEXT finds the definition that comes after this executable in lookup
            // order, the library's own. Two threads racing here both look up and store the same
            // result.
            void* f = cache.load (std::memory_order_relaxed);
            if (f == nullptr)
            {
                f = ::dlsym (RTLD_NEXT, name);
                cache.store (f, std::memory_order_relaxed);
            }
            return reinterpret_cast<Function> (f);
        }

        // Every use expands to its own lambda and therefore has its own static cache. decltype
        // (&::function) takes the pointer type from the system header's declaration, so arguments
        // are forwarded with the exact signature.
        #define RTCHECK_NEXT(function) \
            ([]() noexcept { static std::atomic<void*> cache { nullptr }; \
                             return ::rtcheck::next<decltype (&::function)> (cache, #function); }())

        // The unwinder loads its helper library on first use; do that now,
        // not inside a hook.
        [[maybe_unused]] const bool unwinderLoaded = []
        {
            // Runs during static initialisation, before any thread is armed.
            void* frames[4];
            return ::backtrace (frames, 4) > 0;
        }();

        // A size of 0 becomes 1, so operator new returns a distinct non-null pointer. Alignments
        // above max_align_t go through memalign, and 0 selects plain malloc. On failure the
        // new-handler is called and the allocation retried; with no handler, bad_alloc is thrown
        // as operator new requires.
        void* newOrThrow (std::size_t size, std::size_t alignment)
        {
            for (;;)
            {
                void* p = alignment > alignof (std::max_align_t) ? __libc_memalign (alignment, size ? size : 1)
                                                                   : __libc_malloc (size ? size : 1);
                if (p != nullptr)
                    return p;
                auto handler = std::get_new_handler();
                if (handler == nullptr)
                    throw std::bad_alloc();
                handler();
            }
        }

        // For the nothrow forms: bad_alloc, or anything a new-handler throws, becomes a null
        // result.
        void* newOrNull (std::size_t size, std::size_t alignment) noexcept
        {
            try { return newOrThrow (size, alignment); }
            catch (...) { return nullptr; }
        }

        // FUTEX_CMD_MASK strips the private and clock flags, so FUTEX_WAIT | FUTEX_PRIVATE_FLAG
        // still counts as a wait. Wake and requeue commands are not counted.
        bool isFutexWait (int operation) noexcept
        {
            const int command = operation & FUTEX_CMD_MASK;
            return command == FUTEX_WAIT || command == FUTEX_WAIT_BITSET || command == FUTEX_LOCK_PI
                || command == FUTEX_WAIT_REQUEUE_PI || command == 13 /* FUTEX_LOCK_PI2 */;
        }
    }

    //==========================================================================
    const char* nameOf (Kind k) noexcept
    {
        // The labels used by summary and report; Kind::count has none and falls through to "?".
        switch (k)
        {
            case Kind::malloc:         return "malloc";
            case Kind::calloc:         return "calloc";
            case Kind::realloc:        return "realloc";
            case Kind::alignedAlloc:   return "aligned alloc";
            case Kind::free:           return "free";
            case Kind::operatorNew:    return "operator new";
            case Kind::operatorDelete: return "operator delete";
            case Kind::mutexLock:      return "mutex lock";
            case Kind::rwLock:         return "rwlock";
            case Kind::spinLock:       return "pthread spin lock";
            case Kind::juceSpinLock:   return "juce::SpinLock";
            case Kind::conditionWait:  return "condition wait";
            case Kind::semaphoreWait:  return "semaphore wait";
            case Kind::futexWait:      return "futex wait";
            case Kind::yield:          return "sched_yield";
            case Kind::sleep:          return "sleep";
            case Kind::count:          break;
        }
        return "?";
    }

    bool isAllocation (Kind k) noexcept
    {
        // realloc counts as an allocation, since it may move the block.
        return k == Kind::malloc || k == Kind::calloc || k == Kind::realloc || k == Kind::alignedAlloc
            || k == Kind::operatorNew;
    }

    bool isRelease (Kind k) noexcept { return k == Kind::free || k == Kind::operatorDelete; }

    bool isSynchronisation (Kind k) noexcept
    {
        // Every kind that is neither an allocation nor a release is synchronisation: locks, waits,
        // yields and sleeps.
        return k != Kind::count && ! isAllocation (k) && ! isRelease (k);
    }

    // Allocations and releases are summed together, so one malloc followed by one free gives 2.
    long Counts::allocations() const noexcept
    {
        long n = 0;
        for (size_t k = 0; k < byKind.size(); ++k)
            if (isAllocation ((Kind) k) || isRelease ((Kind) k))
                n += byKind[k];
        return n;
    }

    long Counts::synchronisation() const noexcept
    {
        long n = 0;
        for (size_t k = 0; k < byKind.size(); ++k)
            if (isSynchronisation ((Kind) k))
                n += byKind[k];
        return n;
    }

    std::string Counts::summary() const
    {
        std::ostringstream out;
        for (size_t k = 0; k < byKind.size(); ++k)
            if (byKind[k] != 0)
                out << (out.tellp() > 0 ? ", " : "") << byKind[k] << " " << nameOf ((Kind) k);
        return out.tellp() > 0 ? out.str() : std::string ("nothing");
    }

    // armedHere is thread_local, so arming affects only the calling thread.
    void arm() noexcept { armedHere = true; }
    void disarm() noexcept { armedHere = false; }
    bool isArmed() noexcept { return armedHere; }

    // Each total is loaded on its own, so counts taken while other armed threads run need not be
    // one consistent moment.
    Counts counts() noexcept
    {
        Counts c;
        for (size_t k = 0; k < c.byKind.size(); ++k)
            c.byKind[k] = totals[k].load (std::memory_order_relaxed);
        return c;
    }

    // Old events stay in the array, but loggedEvents now reports none of them until they are
    // overwritten.
    void reset() noexcept
    {
        for (auto& t : totals)
            t.store (0, std::memory_order_relaxed);
        nextEvent.store (0, std::memory_order_relaxed);
    }

    int loggedEvents() noexcept
    {
        const int n = nextEvent.load (std::memory_order_relaxed);
        return n < maxEvents ? n : maxEvents;
    }

    // No bounds check: callers keep index below loggedEvents().
    const Event& event (int index) noexcept { return events[index]; }

    namespace
    {
        // Frames that belong to the counting itself or to the lock or
        // allocator being called, not to whoever called it.
        // The qualified name of a demangled function, without its parameters.
        std::string qualifiedName (std::string function)
        {
            // 21 is the length of "(anonymous namespace)". Without the rewrite, the find ('(')
            // below would cut the name at that parenthesis; for example, "(anonymous
            // namespace)::f(int)" becomes "{anonymous}::f".
            for (std::size_t at; (at = function.find ("(anonymous namespace)")) != std::string::npos;)
                function.replace (at, 21, "{anonymous}");
            return function.substr (0, function.find ('('));
        }

        bool isMachinery (const std::string& function)
        {
            // rfind (prefix, 0) matches only at position 0, so it is a prefix test. The C
            // functions follow as exact names, because a prefix such as "free" would also match
            // unrelated functions.
            const auto name = qualifiedName (function);
            for (const char* prefix : { "rtcheck::", "__wrap_", "juce::CriticalSection::", "juce::SpinLock::",
                                        "juce::GenericScopedLock<", "juce::WaitableEvent::", "std::mutex::",
                                        "std::lock_guard<", "std::unique_lock<", "std::__new_allocator<",
                                        "std::allocator<", "std::allocator_traits<", "__gnu_cxx::new_allocator<",
                                        "operator new", "operator delete", "pthread_", "__pthread_", "__GI_",
                                        "sem_", "__libc_", "__gthread_",
                                        "__tls_get_addr", "_dl_", "__cxa_guard_" })
                if (name.rfind (prefix, 0) == 0)
                    return true;
            for (const char* exact : { "malloc", "free", "calloc", "realloc", "reallocarray", "aligned_alloc",
                                       "posix_memalign", "memalign", "valloc", "pvalloc", "syscall", "sched_yield",
                                       "nanosleep", "clock_nanosleep", "usleep" })
                if (name == exact)
                    return true;
            return false;
        }

        std::string shortFile (const std::string& path)
        {
            // For example, "/src/a/Engine.cpp" gives "Engine.cpp"; a path with no slash is
            // returned unchanged.
            const auto slash = path.find_last_of ('/');
            return slash == std::string::npos ? path : path.substr (slash + 1);
        }
    }

    std::vector<std::string> stackOf (const Event& e)
    {
        std::vector<std::string> lines;
        // Frame 0 is note() itself, frame 1 the counting replacement.
        for (int i = 1; i < e.depth; ++i)
        {
            // Return addresses point after the call; step back into it.
            const auto* address = static_cast<const char*> (e.frames[i]) - (i > 0 ? 1 : 0);
            // Frames whose function cannot be named are shown as "?", next to their file.
            const auto place = placeOf (address);
            lines.push_back ((place.function.empty() ? std::string ("?") : place.function) + "  (" + shortFile (place.file) + ")");
        }
        return lines;
    }

    // The first named frame outside the counting, lock and allocator machinery, which is the code
    // that made the call; "?" when every frame is unnamed or machinery.
    std::string ownerOf (const Event& e)
    {
        for (int i = 1; i < e.depth; ++i)
        {
            // One byte back from the return address, as stackOf does.
            const auto place = placeOf (static_cast<const char*> (e.frames[i]) - 1);
            if (! place.function.empty() && ! isMachinery (place.function))
                return place.function;
        }
        return "?";
    }

    // A header with the totals, then up to maxEventsShown logged events, each with its size (for
    // allocations), owner and stack, then how many logged events were left out.
    std::string report (int maxEventsShown)
    {
        std::ostringstream out;
        out << "counted on the armed thread: " << counts().summary() << "\n";
        const int n = loggedEvents();
        for (int i = 0; i < n && i < maxEventsShown; ++i)
        {
            const auto& e = event (i);
            out << "#" << i << " " << nameOf (e.kind);
            if (isAllocation (e.kind))
                out << " of " << e.size << " bytes";
            out << ", called by " << ownerOf (e) << "\n";
            for (const auto& line : stackOf (e))
                out << "    " << line << "\n";
        }
        if (n > maxEventsShown)
            out << "(" << n - maxEventsShown << " more logged)\n";
        return out.str();
    }
}

//==============================================================================
// The replacements. They must not allocate, lock or throw on their own
// behalf (operator new excepted, which throws as the standard says).
using rtcheck::Kind;
using rtcheck::note;

extern "C"
{
    void* malloc (std::size_t size)
    {
        // The call is noted before the real work, so it is counted even if the allocation fails.
        note (Kind::malloc, nullptr, size);
        return __libc_malloc (size);
    }

    void* calloc (std::size_t count, std::size_t size)
    {
        // The size recorded is the product of count and size.
        note (Kind::calloc, nullptr, count * size);
        return __libc_calloc (count, size);
    }

    void* realloc (void* block, std::size_t size)
    {
        note (Kind::realloc, block, size);
        return __libc_realloc (block, size);
    }

    void* reallocarray (void* block, std::size_t count, std::size_t size)
    {
        std::size_t bytes = 0;
        // __libc_realloc takes a byte count, so the product is checked here. On overflow the call
        // fails with ENOMEM and nothing is counted.
        if (__builtin_mul_overflow (count, size, &bytes))
        {
            errno = ENOMEM;
            return nullptr;
        }
        note (Kind::realloc, block, bytes);
        return __libc_realloc (block, bytes);
    }

    void free (void* block)
    {
        // free of null does nothing and is not counted.
        if (block != nullptr)
            note (Kind::free, block);
        __libc_free (block);
    }

    void* aligned_alloc (std::size_t alignment, std::size_t size)
    {
        note (Kind::alignedAlloc, nullptr, size);
        return __libc_memalign (alignment, size);
    }

    void* memalign (std::size_t alignment, std::size_t size)
    {
        note (Kind::alignedAlloc, nullptr, size);
        return __libc_memalign (alignment, size);
    }

    int posix_memalign (void** result, std::size_t alignment, std::size_t size)
    {
        // The alignment must be a nonzero power of two and a multiple of sizeof (void*); on a
        // 64-bit build 16 passes, while 4 and 12 give EINVAL. Errors are returned, errno is not
        // set, and *result is left alone on failure.
        if (alignment % sizeof (void*) != 0 || (alignment & (alignment - 1)) != 0 || alignment == 0)
            return EINVAL;
        note (Kind::alignedAlloc, nullptr, size);
        void* p = __libc_memalign (alignment, size);
        if (p == nullptr)
            return ENOMEM;
        *result = p;
        return 0;
    }

    void* valloc (std::size_t size)
    {
        note (Kind::alignedAlloc, nullptr, size);
        return __libc_valloc (size);
    }

    void* pvalloc (std::size_t size)
    {
        note (Kind::alignedAlloc, nullptr, size);
        return __libc_pvalloc (size);
    }

    //==========================================================================
    int pthread_mutex_lock (pthread_mutex_t* m)
    {
        note (Kind::mutexLock, m);
        return RTCHECK_NEXT (pthread_mutex_lock) (m);
    }

    int pthread_mutex_trylock (pthread_mutex_t* m)
    {
        // A try-lock is counted as a lock whether or not it gets the mutex.
        note (Kind::mutexLock, m);
        return RTCHECK_NEXT (pthread_mutex_trylock) (m);
    }

    int pthread_mutex_timedlock (pthread_mutex_t* m, const struct timespec* t)
    {
        note (Kind::mutexLock, m);
        return RTCHECK_NEXT (pthread_mutex_timedlock) (m, t);
    }

    int pthread_mutex_clocklock (pthread_mutex_t* m, clockid_t c, const struct timespec* t)
    {
        note (Kind::mutexLock, m);
        return RTCHECK_NEXT (pthread_mutex_clocklock) (m, c, t);
    }

    int pthread_rwlock_rdlock (pthread_rwlock_t* l)
    {
        note (Kind::rwLock, l);
        return RTCHECK_NEXT (pthread_rwlock_rdlock) (l);
    }

    int pthread_rwlock_wrlock (pthread_rwlock_t* l)
    {
        note (Kind::rwLock, l);
        return RTCHECK_NEXT (pthread_rwlock_wrlock) (l);
    }

    int pthread_rwlock_tryrdlock (pthread_rwlock_t* l)
    {
        note (Kind::rwLock, l);
        return RTCHECK_NEXT (pthread_rwlock_tryrdlock) (l);
    }

    int pthread_rwlock_trywrlock (pthread_rwlock_t* l)
    {
        note (Kind::rwLock, l);
        return RTCHECK_NEXT (pthread_rwlock_trywrlock) (l);
    }

    int pthread_rwlock_timedrdlock (pthread_rwlock_t* l, const struct timespec* t)
    {
        note (Kind::rwLock, l);
        return RTCHECK_NEXT (pthread_rwlock_timedrdlock) (l, t);
    }

    int pthread_rwlock_timedwrlock (pthread_rwlock_t* l, const struct timespec* t)
    {
        note (Kind::rwLock, l);
        return RTCHECK_NEXT (pthread_rwlock_timedwrlock) (l, t);
    }

    int pthread_rwlock_clockrdlock (pthread_rwlock_t* l, clockid_t c, const struct timespec* t)
    {
        note (Kind::rwLock, l);
        return RTCHECK_NEXT (pthread_rwlock_clockrdlock) (l, c, t);
    }

    int pthread_rwlock_clockwrlock (pthread_rwlock_t* l, clockid_t c, const struct timespec* t)
    {
        note (Kind::rwLock, l);
        return RTCHECK_NEXT (pthread_rwlock_clockwrlock) (l, c, t);
    }

    int pthread_spin_lock (pthread_spinlock_t* l)
    {
        // pthread_spinlock_t is a volatile int, whose pointer does not convert implicitly to const
        // void*.
        note (Kind::spinLock, (const void*) l);
        return RTCHECK_NEXT (pthread_spin_lock) (l);
    }

    int pthread_spin_trylock (pthread_spinlock_t* l)
    {
        note (Kind::spinLock, (const void*) l);
        return RTCHECK_NEXT (pthread_spin_trylock) (l);
    }

    int pthread_cond_wait (pthread_cond_t* c, pthread_mutex_t* m)
    {
        // Counted by the condition variable's address; the mutex released and retaken inside the
        // wait is not noted separately.
        note (Kind::conditionWait, c);
        return RTCHECK_NEXT (pthread_cond_wait) (c, m);
    }

    int pthread_cond_timedwait (pthread_cond_t* c, pthread_mutex_t* m, const struct timespec* t)
    {
        note (Kind::conditionWait, c);
        return RTCHECK_NEXT (pthread_cond_timedwait) (c, m, t);
    }

    int pthread_cond_clockwait (pthread_cond_t* c, pthread_mutex_t* m, clockid_t clock, const struct timespec* t)
    {
        note (Kind::conditionWait, c);
        return RTCHECK_NEXT (pthread_cond_clockwait) (c, m, clock, t);
    }

    int sem_wait (sem_t* s)
    {
        note (Kind::semaphoreWait, s);
        return RTCHECK_NEXT (sem_wait) (s);
    }

    int sem_trywait (sem_t* s)
    {
        note (Kind::semaphoreWait, s);
        return RTCHECK_NEXT (sem_trywait) (s);
    }

    int sem_timedwait (sem_t* s, const struct timespec* t)
    {
        note (Kind::semaphoreWait, s);
        return RTCHECK_NEXT (sem_timedwait) (s, t);
    }

    int sem_clockwait (sem_t* s, clockid_t c, const struct timespec* t)
    {
        note (Kind::semaphoreWait, s);
        return RTCHECK_NEXT (sem_clockwait) (s, c, t);
    }

    // libstdc++'s atomic waits and semaphores reach the futex through here.
    long syscall (long number, ...)
    {
        va_list args;
        va_start (args, number);
        // Six longs are read whatever the call, and all six are forwarded, because variadic
        // arguments cannot be passed on as they came. For futex, a[0] is the word's address and
        // a[1] the operation.
        long a[6];
        for (auto& v : a)
            v = va_arg (args, long);
        va_end (args);

        if (number == SYS_futex && rtcheck::isFutexWait ((int) a[1]))
            note (Kind::futexWait, reinterpret_cast<const void*> (a[0]));

        return RTCHECK_NEXT (syscall) (number, a[0], a[1], a[2], a[3], a[4], a[5]);
    }

    int sched_yield()
    {
        // Yields and sleeps have no object, so null is recorded.
        note (Kind::yield, nullptr);
        return RTCHECK_NEXT (sched_yield)();
    }

    int nanosleep (const struct timespec* t, struct timespec* rest)
    {
        note (Kind::sleep, nullptr);
        return RTCHECK_NEXT (nanosleep) (t, rest);
    }

    int clock_nanosleep (clockid_t c, int flags, const struct timespec* t, struct timespec* rest)
    {
        note (Kind::sleep, nullptr);
        return RTCHECK_NEXT (clock_nanosleep) (c, flags, t, rest);
    }

    int usleep (useconds_t microseconds)
    {
        note (Kind::sleep, nullptr);
        return RTCHECK_NEXT (usleep) (microseconds);
    }

    // juce::SpinLock::enter() const, reached through the linker's --wrap from
    // every object file but juce_core's own (so from our code and from
    // JUCE 7.0.5's other modules). An uncontended juce::SpinLock never leaves
    // its inline compare-and-swap, so this is how such a lock shows at all.
    void __real__ZNK4juce8SpinLock5enterEv (const void* self);
    // The call is noted, then the real enter runs, contended or not.
    void __wrap__ZNK4juce8SpinLock5enterEv (const void* self)
    {
        note (Kind::juceSpinLock, self);
        __real__ZNK4juce8SpinLock5enterEv (self);
    }
}

//==============================================================================
void* operator new (std::size_t n) { note (Kind::operatorNew, nullptr, n); return rtcheck::newOrThrow (n, 0); }
// Each form notes the requested size. Non-aligned forms pass alignment 0, which selects the malloc
// path in newOrThrow.
void* operator new[] (std::size_t n) { note (Kind::operatorNew, nullptr, n); return rtcheck::newOrThrow (n, 0); }
void* operator new (std::size_t n, const std::nothrow_t&) noexcept { note (Kind::operatorNew, nullptr, n); return rtcheck::newOrNull (n, 0); }
void* operator new[] (std::size_t n, const std::nothrow_t&) noexcept { note (Kind::operatorNew, nullptr, n); return rtcheck::newOrNull (n, 0); }
void* operator new (std::size_t n, std::align_val_t a) { note (Kind::operatorNew, nullptr, n); return rtcheck::newOrThrow (n, (std::size_t) a); }
void* operator new[] (std::size_t n, std::align_val_t a) { note (Kind::operatorNew, nullptr, n); return rtcheck::newOrThrow (n, (std::size_t) a); }
void* operator new (std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept { note (Kind::operatorNew, nullptr, n); return rtcheck::newOrNull (n, (std::size_t) a); }
void* operator new[] (std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept { note (Kind::operatorNew, nullptr, n); return rtcheck::newOrNull (n, (std::size_t) a); }

namespace
{
    // Every delete form frees with __libc_free, matching the __libc_malloc or __libc_memalign that
    // new used. The size and alignment arguments of the sized and aligned forms are ignored, and
    // deleting null is not counted.
    inline void release (void* p) noexcept
    {
        if (p != nullptr)
            note (Kind::operatorDelete, p);
        __libc_free (p);
    }
}

void operator delete (void* p) noexcept { release (p); }
void operator delete[] (void* p) noexcept { release (p); }
void operator delete (void* p, const std::nothrow_t&) noexcept { release (p); }
void operator delete[] (void* p, const std::nothrow_t&) noexcept { release (p); }
void operator delete (void* p, std::size_t) noexcept { release (p); }
void operator delete[] (void* p, std::size_t) noexcept { release (p); }
void operator delete (void* p, std::align_val_t) noexcept { release (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { release (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { release (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { release (p); }
void operator delete (void* p, std::align_val_t, const std::nothrow_t&) noexcept { release (p); }
void operator delete[] (void* p, std::align_val_t, const std::nothrow_t&) noexcept { release (p); }
