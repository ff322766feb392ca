#pragma once

#include <deque>
#include <vector>

namespace lirovan::render
{
    // A lookahead limiter that keeps the true peak (read at 16x, see
    // TruePeak16x.h) of every channel at or under a ceiling, with one gain
    // for all channels so that a stereo image stays put. The gain needed at
    // each frame is seen 3 ms ahead and reached along a straight ramp over
    // those 3 ms; it comes back along an exponential release of 100 ms time
    // constant, which reaches 1 (from 8 dB down in about a quarter of a
    // second). Where nothing passes the ceiling the gain is exactly 1: the
    // samples come out unchanged.
    class TruePeakLimiter
    {
    public:
        struct Figures
        {
            double largestReductionDb = 0.0;
            double meanReductionDb = 0.0; // over every frame, limited or not
            double secondsAbove1Db = 0.0; // time spent more than 1 dB down
        };

        // `ceiling` is linear (1: full scale).
        TruePeakLimiter (int channels, double sampleRate, float ceiling);

        // Takes `count` frames and writes the limited frames now ready to
        // `out`, in order from the first frame ever taken; returns how many
        // (at most `count`: the limiter holds latency() frames back).
        int process (const float* const* in, int count, float* const* out);

        // Writes the frames still held (at most latency()); returns how many.
        int finish (float* const* out);

        int latency() const noexcept { return lookahead + reachAhead; }
        Figures figures() const;

    private:
        int numChannels;
        double rate;
        float ceiling;
        int lookahead;  // frames the gain sees ahead
        int reachAhead; // frames the true peak of a frame needs after it
        double release; // per-frame factor on the gain's distance from 1

        // Input frames from `base` on, per channel; the peaks of frames
        // before `detected` are known, and frames before `emitted` are out.
        std::vector<std::vector<float>> input;
        long long base, taken = 0, detected = 0, emitted = 0;
        std::vector<float> framePeak, channelPeak;
        float previousPeak = 0.0f;

        std::deque<std::pair<long long, float>> lowest; // increasing minima of the gains needed ahead
        std::vector<float> holds;                       // the last lookahead + 1 held minima, as a ring
        double deficit = 0.0;                           // sum of 1 - hold over the ring
        int belowOne = 0;                               // holds under 1 in the ring
        double gain = 1.0;

        double largestReduction = 0.0, reductionSum = 0.0;
        long long framesAbove1Db = 0;

        int emit (float* const* out);
    };
}
