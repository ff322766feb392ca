#pragma once

#include "Engine.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace lirovan
{

// Learns a voice from whole recordings with the engine's own analysis: the
// same frames, band levels and voice gate, run by an Engine that analyses
// only (nothing is resynthesised). What differs from the engine's learning
// in real time is the averaging: every voiced frame counts alike, however
// long the recordings, where the real-time learning forgets all but about
// the last twelve seconds of voiced frames once it has heard that much.
//
// Up to that many voiced frames the average is computed exactly as the
// engine computes it (a running mean in float), so for such material the
// voice is bit for bit the one the plug-in learns in real time. Beyond it,
// the mean of every frame's band levels is summed in double.
//
// Several recordings can be learned from in turn; each starts the analysis
// afresh (its own frames and level follower), and their voiced frames pool.
class VoiceAnalysis
{
public:
    VoiceAnalysis();

    // Starts a recording of this rate and channel count (1 or 2).
    void beginRecording (double sampleRate, int numChannels);

    // Feeds the next samples of every channel of the recording.
    void add (const float* const* channels, int numSamples);

    // Ends the recording with the 4096 samples of silence a render feeds the
    // plug-in to flush its delay: the frames that overlap the recording's end
    // are analysed as the plug-in analyses them.
    void endRecording();

    // The learned voice: 46 band levels (dB), then the voiced frame count.
    // Bands of a voice not yet heard read -100 dB, as the engine's do.
    Engine::Voice voice() const;

    int64_t voicedFrames() const noexcept { return frames; }
    double voicedSeconds() const noexcept { return seconds; }

private:
    void learnFromFrame();

    std::unique_ptr<Engine> engine;
    std::array<std::vector<float>, Engine::maxChannels> scratch;
    int channelCount = 0;

    std::array<float, Engine::numBands> runningMean {}; // the engine's own arithmetic
    std::array<double, Engine::numBands> sums {};       // every frame alike, in double
    int64_t frames = 0;
    double seconds = 0.0;
    float realTimeWindow = 0.0f; // frames the engine keeps a plain mean over
};

} // namespace lirovan
