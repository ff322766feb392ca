#pragma once

// What the host-torture tests share: the built plug-in loaded from its VST3
// bundle, test signals, and the checks every output block goes through.

#include "HostedBundle.h"
#include "ProcessorChecks.h"
#include "Talker.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace torture
{
    // The built bundle as a DAW loads it, the parameter table, the speech-like
    // signal and the state checks are the test support's (tests/support).
    using testsupport::firstParameterOutOfRange;
    using testsupport::Hosted;
    using testsupport::parameterTable;
    using testsupport::parserTrap;
    using testsupport::Talker;
    using testsupport::unwrapComponentState;
    using testsupport::wrapComponentState;

    inline constexpr int latency = 4096;
    inline constexpr int liveLatency = 0; // with live mode on

    //==========================================================================
    // Counts what must never leave the plug-in.
    struct OutputCheck
    {
        std::int64_t samples = 0, nonFinite = 0, denormal = 0;
        std::int64_t firstNonFinite = -1, lastNonFinite = -1;
        float peak = 0.0f;

        // position: the running sample index of the block's first sample.
        void scan (const juce::AudioBuffer<float>& buffer, int channels, int numSamples, std::int64_t position);
        bool clean() const { return nonFinite == 0 && denormal == 0; }
    };

    inline bool isDenormal (float x) noexcept
    {
        return std::fpclassify (x) == FP_SUBNORMAL;
    }

    // Runs the host's message thread for a while, as a DAW's event loop
    // would between calls: the plug-in's change notices (its latency among
    // them) reach the host from the plug-in's own message thread that way.
    // Returns as soon as `done` holds, or after `milliseconds`.
    void pumpMessages (int milliseconds, const std::function<bool()>& done = {});

    // The latency the host knows once the plug-in's notices have arrived
    // (waiting up to two seconds for the expected one).
    int settledLatency (juce::AudioPluginInstance& plugin, int expected = latency);

    // Block sizes a host might use, in the order given and then at random.
    std::vector<int> blockSequence (int total, std::uint32_t seed, bool withEmptyBlocks);
}
