/*
 * Counts stop signals in a shared atomic from a plain handler that also raises the interruption
 * flag. countStopSignals installs that handler and unblocks the signals, passCommitPoint blocks
 * them for the rest of the run and reports a stop already asked for, and pauseIfAsked lets a test
 * freeze the process at a named stage.
 */
#include "StopRequests.h"
#include "Interruption.h"
#include "ToolError.h"

#include <csignal>
#include <cstdlib>

namespace lirovan::render
{
    std::atomic<int> stopRequests { 0 };

    namespace
    {
        constexpr int stopSignals[] { SIGINT, SIGTERM, SIGHUP };

        void onStopSignal (int)
        {
            renderInterrupted.store (true);
            stopRequests.fetch_add (1);
        }
    }

    sigset_t stopSignalSet()
    {
        sigset_t set;
        sigemptyset (&set);
        for (int s : stopSignals)
            sigaddset (&set, s);
        return set;
    }

    void countStopSignals()
    {
        for (int s : stopSignals)
            std::signal (s, onStopSignal);
        // A parent may have held them, and the mask is inherited.
        const auto set = stopSignalSet();
        sigprocmask (SIG_UNBLOCK, &set, nullptr);
    }

    void passCommitPoint()
    {
        const auto held = stopSignalSet();
        // Blocked first, checked second: a signal arriving after the check stays pending instead
        // of setting the flag where nobody looks at it any more.
        sigprocmask (SIG_BLOCK, &held, nullptr);

        if (renderInterrupted.load())
            throw ToolError ("interrupted");
    }

    void pauseIfAsked (const char* stage, const juce::File& input)
    {
        const char* asked = std::getenv ("LIROVAN_RENDER_PAUSE_AT");
        if (asked == nullptr || renderInterrupted.load())
            return;
        const juce::String text (asked);
        // Example: with the variable set to "writing:take.wav", only a run whose input is named
        // take.wav stops, and only at the writing stage.
        if (text == stage || text == juce::String (stage) + ":" + input.getFileName())
            std::raise (SIGSTOP);
    }
}
