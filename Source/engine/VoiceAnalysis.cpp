#include "VoiceAnalysis.h"

#include "FlushDenormals.h"

#include <algorithm>

namespace lirovan
{

VoiceAnalysis::VoiceAnalysis()
    : engine (std::make_unique<Engine>())
{
    runningMean.fill (-100.0f);
}

void VoiceAnalysis::beginRecording (double sampleRate, int numChannels)
{
    engine->prepare (sampleRate, numChannels);
    engine->analysisOnly = true;
    channelCount = engine->numChannels;

    // The smallest window of all recordings: below it, every recording's
    // real-time learning is still a plain mean.
    realTimeWindow = frames == 0 && realTimeWindow == 0.0f ? engine->learnFramesMax
                                                           : std::min (realTimeWindow, engine->learnFramesMax);
}

void VoiceAnalysis::add (const float* const* channels, int numSamples)
{
    // As in the plug-in's audio callback: denormals flushed.
    const FlushDenormals flushDenormals;

    for (int done = 0; done < numSamples;)
    {
        // Up to the next frame, so that each frame's levels can be read
        // before the next one replaces them.
        const int run = std::min (numSamples - done, Engine::hopSize - engine->hopCount);

        float* pointers[Engine::maxChannels] {};
        for (int c = 0; c < channelCount; ++c)
        {
            auto& s = scratch[(size_t) c];
            if ((int) s.size() < run)
                s.resize ((size_t) Engine::hopSize);
            std::copy_n (channels[c] + done, run, s.data());
            pointers[c] = s.data();
        }

        engine->process (pointers, channelCount, run, false);
        done += run;

        if (engine->hopCount == 0)
            learnFromFrame();
    }
}

void VoiceAnalysis::endRecording()
{
    std::vector<float> silence ((size_t) Engine::latencySamples, 0.0f);
    const float* pointers[Engine::maxChannels] { silence.data(), silence.data() };
    add (pointers, Engine::latencySamples);
}

void VoiceAnalysis::learnFromFrame()
{
    // The engine learned from this frame if it was voiced; with its count
    // set back to zero before every frame, what it learned is exactly the
    // frame's band levels.
    if (engine->learnedFrames < 0.5f)
        return;
    engine->learnedFrames = 0.0f;

    // The engine's arithmetic for its first voiced frames, to the bit.
    const float w = 1.0f / ((float) frames + 1.0f);
    for (int b = 0; b < Engine::numBands; ++b)
    {
        const float l = engine->bandLevel[(size_t) b];
        if (frames == 0)
            runningMean[(size_t) b] = l;
        else
            runningMean[(size_t) b] += (l - runningMean[(size_t) b]) * w;
        sums[(size_t) b] += (double) l;
    }

    ++frames;
    seconds += Engine::hopSize / engine->sampleRate;
}

Engine::Voice VoiceAnalysis::voice() const
{
    Engine::Voice v {};
    const bool withinRealTimeWindow = (float) frames < realTimeWindow;
    for (int b = 0; b < Engine::numBands; ++b)
        v[(size_t) b] = frames == 0 ? -100.0f
            : withinRealTimeWindow  ? runningMean[(size_t) b]
                                    : (float) (sums[(size_t) b] / (double) frames);
    v[Engine::numBands] = (float) frames;
    return v;
}

} // namespace lirovan
