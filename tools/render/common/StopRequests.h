#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <csignal>

namespace lirovan::render
{
    // Stop signals (SIGINT, SIGTERM, SIGHUP) counted as they arrive: the
    // first asks every render to stop at its next block (renderInterrupted
    // is set too); a second, in a batch, ends every job at once.
    extern std::atomic<int> stopRequests;

    // Installs the handler for the three signals, which are let through
    // even when the process started with them held.
    void countStopSignals();

    // The three signals, for a mask.
    sigset_t stopSignalSet();

    // From the first output put in place on, the run is past its point of
    // no return: a stop asked for before it fails the run (the outputs'
    // temporary files go as it unwinds), and one arriving after it waits
    // until the outputs are all in place. Throws ToolError when a stop was
    // asked for; from the first call on, the stop signals are held.
    void passCommitPoint();

    // Stops this process where it stands (SIGSTOP, as a debugger would)
    // when the environment's LIROVAN_RENDER_PAUSE_AT names `stage`, alone
    // or as "stage:NAME" for the input file named NAME only, so that a test
    // can send its signal at a known point of the run and go on with
    // SIGCONT. Stages: "rendering" (outputs open, no block rendered),
    // "writing" (every block rendered, nothing put in place) and
    // "delivering" (the loudness gain's pass under way).
    void pauseIfAsked (const char* stage, const juce::File& input);
}
