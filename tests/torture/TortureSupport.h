#pragma once

// What the host-torture tests share: the built plug-in loaded from its VST3
// bundle, test signals, and the checks every output block goes through.

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace torture
{
    // The plug-in's eight parameters as the host sees them, with the ranges
    // their saved values must stay in.
    struct ParameterInfo
    {
        const char* id;
        float low, high;
    };

    inline constexpr std::array<ParameterInfo, 8> parameterTable { {
        { "amount", 0.0f, 100.0f },
        { "highpass", 20.0f, 400.0f },
        { "listen", 0.0f, 1.0f },
        { "inGain", -24.0f, 24.0f },
        { "outGain", -24.0f, 24.0f },
        { "gainMatch", 0.0f, 1.0f },
        { "bypass", 0.0f, 1.0f },
        { "live", 0.0f, 1.0f },
    } };

    inline constexpr int latency = 4096;
    inline constexpr int liveLatency = 0; // with live mode on

    //==========================================================================
    // The plug-in as a DAW loads it: the built bundle through JUCE 7.0.5's
    // VST3 hosting.
    class Hosted
    {
    public:
        Hosted();
        ~Hosted();

        juce::AudioPluginInstance& operator*() noexcept { return *plugin; }
        juce::AudioPluginInstance* operator->() noexcept { return plugin.get(); }

        // Mono or stereo in and out; false when the plug-in refuses.
        bool setChannels (int channels);
        int channels() const { return plugin->getTotalNumInputChannels(); }

        // The hosted parameter for one of the plug-in's own IDs.
        juce::AudioProcessorParameter& parameter (const juce::String& id) const;
        // Sets a parameter to a value in its own units (percent, Hz, dB, 0/1).
        void set (const juce::String& id, float value);

        // The plug-in's own state bytes in and out, without the host's and
        // the wrapper's framing around them.
        juce::MemoryBlock saveState();
        void restoreState (const void* data, size_t size);
        void restoreState (const juce::MemoryBlock& b) { restoreState (b.getData(), b.getSize()); }

        static juce::File bundle();

    private:
        juce::VST3PluginFormat format;
        std::unique_ptr<juce::AudioPluginInstance> plugin;
    };

    // The host document around a component state, and the component state
    // (without the wrapper's trailer) out of one.
    juce::MemoryBlock wrapComponentState (const void* data, size_t size);
    juce::MemoryBlock unwrapComponentState (const juce::MemoryBlock& hostState);

    //==========================================================================
    // Speech-like test signal: syllables of a harmonic voice with most of its
    // power below 4 kHz (so the engine learns it), varying in level and
    // pitch, with short pauses of faint noise between them.
    class Voice
    {
    public:
        explicit Voice (double sampleRate, std::uint32_t seed = 1);
        float next() noexcept;
        // Channel c gets the voice scaled a little differently, so the two
        // channels are not the same.
        void fill (juce::AudioBuffer<float>& buffer, int start, int numSamples) noexcept;

    private:
        void startSegment() noexcept;

        double rate;
        juce::Random random;
        double phase = 0.0, pitch = 150.0;
        float envelope = 0.0f, target = 0.0f;
        int samplesLeft = 0;
        bool voiced = false;
    };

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

    // Whether bytes could send JUCE 7.0.5's XML reader into
    // one of its traps: a processing instruction after the start (it never
    // returns), bytes beyond ASCII (it reads past the end of a malformed
    // UTF-8 sequence) or thousands of tags (a nesting deep enough to overflow
    // its recursion). Tests then skip their own parse of such bytes.
    bool parserTrap (const juce::MemoryBlock& bytes);

    // Every parameter's saved value (plug-in state bytes) is a finite number
    // inside its range; returns a description of the first that is not.
    juce::String firstParameterOutOfRange (const juce::MemoryBlock& pluginState);
}
