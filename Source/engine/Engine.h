#pragma once

#include "RealTransform.h"

#include <array>
#include <atomic>
#include <complex>
#include <cstdint>
#include <mutex>
#include <vector>

namespace lirovan
{

// The voice engine: a 4096-point STFT with a hop of 1024 samples and
// square-root Hann windows for analysis and synthesis. It learns the voice's
// long-term level in 46 sixth-octave bands and resynthesises it with a
// slowly moving per-band correction. Latency is exactly 4096 samples.
//
// Everything but the atomics below is touched only on the audio thread
// (prepare runs inside prepareToPlay, which never overlaps processing).
class Engine
{
public:
    static constexpr int fftOrder = 12;
    static constexpr int fftSize = 1 << fftOrder;   // 4096
    static constexpr int ringMask = fftSize - 1;
    static constexpr int numBins = fftSize / 2 + 1;  // 2049
    static constexpr int hopSize = 1024;
    static constexpr int numBands = 46;
    static constexpr int voiceSize = numBands + 1;   // bands, then the count
    static constexpr int maxChannels = 2;
    static constexpr int latencySamples = fftSize;

    using Voice = std::array<float, voiceSize>;

    Engine();

    void prepare (double newSampleRate, int newNumChannels);

    // Rates the engine is made for; prepare() builds its tables for 48 kHz
    // at any other (the owner does not run it there).
    static bool supportsRate (double rate) noexcept { return rate >= 8000.0 && rate <= 384000.0; }

    // Forgets the audio it holds (the input, dry and output rings with the
    // overlap still to be added); keeps the learned voice, the correction and
    // the glides. Real-time safe.
    void clearAudioHistory() noexcept;

    // One channel's sample in, the sample of 4096 samples ago out. The listen
    // form returns the delayed dry input minus the processed output.
    float exchange (int channel, float input, bool listen) noexcept
    {
        const auto p = ringPos;
        inputRing[(size_t) channel][(size_t) p] = input;
        auto& dry = dryRing[(size_t) channel][(size_t) p];
        const float delayedDry = dry;
        dry = input;
        auto& out = outputRing[(size_t) channel][(size_t) p];
        const float processed = out;
        out = 0.0f;
        return listen ? delayedDry - processed : processed;
    }

    // Called once per sample after every channel has been exchanged.
    void advance() noexcept
    {
        ringPos = (ringPos + 1) & ringMask;
        if (hopCount++ == hopSize - 1)
        {
            hopCount = 0;
            frame();
        }
    }

    void frame() noexcept;

    // The exchange and advance for a whole block of up to two channels, in
    // runs up to the next frame or ring wrap: the same results as calling
    // exchange() for each channel and then advance() sample by sample.
    void process (float* const* channels, int channelCount, int samples, bool listen) noexcept;

    // Restores hand a voice over from any thread but the audio thread (one
    // at a time: they queue on a lock); the audio thread adopts the last one
    // at the start of its next block, or right after a preparation. A voice
    // whose count is not a positive number is refused. clearState() hands
    // over "no voice": adopting it forgets the learned voice. Either cancels
    // a Start over requested before it.
    //
    // The count is in frames of the rate `countedAtRate`; adopted at another
    // rate it is converted, so that the voice keeps its weight and learning
    // horizon in seconds. Outside the rates the engine is made for (0: not
    // known), it is taken as counted at the rate it is adopted at.
    void loadState (const Voice& voice, double countedAtRate = 0.0) noexcept;
    void clearState() noexcept;

    // Audio thread (or preparation): adopts the newest handed-over voice if
    // it can read it whole; a copy torn by a restore landing at that moment
    // stays pending for the next block. Never waits. The bin gains follow
    // the adopted correction at once. Returns whether a voice was adopted.
    bool applyPendingState() noexcept;
    bool statePending() const noexcept
    {
        return pendingSequence.load (std::memory_order_acquire) != adoptedSequence.load (std::memory_order_acquire);
    }

    // Before a preparation (which forgets what was learned): hands the voice
    // learned so far over as if it were restored, unless a restore is still
    // pending (it is newer) or Start over was requested. Saves during the
    // preparation store it, and the preparation's applyPendingState()
    // adopts it, correction at once.
    void keepVoiceThroughPreparation() noexcept;

    // Any thread but the audio thread: the voice a save stores, read whole
    // (a restore not adopted yet is the newest; after Start over there is
    // none). Retries while the audio thread is publishing, which takes
    // microseconds. The second form also gives the rate its count is in
    // frames of (0 for a restored voice that did not say, not adopted yet).
    Voice voiceToSave() const noexcept;
    Voice voiceToSave (double& countedAtRate) const noexcept;

    // Computes the bin gains for the band gains, amount and corner in force
    // now (a frame does so after moving them): for the owner that set
    // amount or corner directly, so the gains apply from the first sample.
    void refreshBinGains() noexcept;

    // Where the tone tilt stands at a point of the band axis (band 0 at 0,
    // band 45 at 45): -1 at the lowest band, 0 at 1 kHz, +1 at the highest,
    // straight between them on a log-frequency axis and held beyond.
    static float toneShape (float bandX) noexcept;

    // Correction weight (0 to 1) for a learned-frame count: a smoothstep from
    // one to three seconds of voiced frames.
    float correctionWeight (float frames) const noexcept;

    //==========================================================================
    RealTransform fft;
    double sampleRate = 48000.0;
    int numChannels = 1;
    std::vector<float> window;
    std::array<std::vector<float>, maxChannels> inputRing, dryRing, outputRing;
    std::vector<float> power;
    // Running sums of the power spectrum, kept in double: band powers are
    // differences of two sums, and in float a quiet band above a loud one
    // would drown in the rounding of the larger sum.
    std::vector<double> cumulativePower;
    std::vector<float> binGain;
    // Each channel's spectrum of the current frame: the 2049 bins from DC to
    // Nyquist (the rest of a real signal's spectrum mirrors them).
    std::array<RealTransform::Buffer<std::complex<float>>, maxChannels> spectrum;
    // The windowed frame before the forward transform, and the resynthesised
    // frame after the inverse one.
    RealTransform::Buffer<float> scratch;
    int ringPos = 0;
    int hopCount = 0;
    int frameCount = 0;
    float overlapGain = 0.5f;
    std::array<int, numBands> bandFirstBin {}, bandLastBin {};
    // The bands whose range lies below Nyquist (all 46 from 32 kHz up); the
    // correction leaves the others alone.
    int bandsCarried = numBands;
    std::array<float, numBands> bandLevel {}, currentGain {}, targetGain {};
    float learnedFrames = 0.0f;
    float trackedLevel = -120.0f;
    float learnFramesMax = 563.0f, weightEndFrames = 140.0f, weightStartFrames = 47.0f;
    float gainStep = 0.03f;
    float trackRelease = 0.017f;
    float amountTarget = 0.7f, amount = 0.7f;
    // Off, frames only analyse and learn: the output ring stays silent (live
    // mode applies the correction elsewhere and needs no resynthesis).
    bool resynthesising = true;
    float highPassTarget = 20.0f, highPass = 20.0f;
    // Tone: a tilt of the target around 1 kHz, in dB at the band edges
    // (70 Hz darker, 12.67 kHz brighter for a positive value), held beyond
    // them. It joins the correction, so the learning weight and Amount
    // scale it like the rest; at 0 the correction is exactly as without it.
    static constexpr float toneRange = 6.0f;
    float toneTarget = 0.0f, tone = 0.0f;
    // Frames only analyse and learn: no gains, no resynthesis (the output
    // stays silent). For learning from a whole recording ahead of a render.
    bool analysisOnly = false;

    // Display snapshot: each element its own atomic, no ordering between
    // them, except that publishedVoice is written inside odd..even steps of
    // publishedSequence (by the audio thread or a preparation only), so that
    // a save can read one whole voice.
    std::array<std::atomic<float>, numBands> publishedDeviation {};
    std::array<std::atomic<float>, numBands> publishedGain {};
    std::array<std::atomic<float>, voiceSize> publishedVoice {};
    std::atomic<uint32_t> publishedSequence { 0 };
    std::atomic<double> publishedRate { 48000.0 }; // what publishedVoice's count is counted at
    std::atomic<float> publishedWeight { 0.0f };
    std::atomic<float> publishedLevel { -120.0f };
    std::atomic<bool> relearnRequested { false };
    // The handed-over voice, written inside odd..even steps of
    // pendingSequence; it is pending while that differs from the sequence
    // the audio thread adopted last.
    std::array<std::atomic<float>, voiceSize> pendingState {};
    std::atomic<double> pendingRate { 0.0 };
    std::atomic<uint32_t> pendingSequence { 0 }, adoptedSequence { 0 };

    // Rate-dependent per-bin tables, built in prepare: the bin's position on
    // the band axis (x), its band index (i), or -1 outside 70 Hz..12.67 kHz,
    // and its frequency for the high-pass ratio.
    std::vector<float> binBandX;
    std::vector<int> binBandIndex;
    std::vector<double> binFrequency;
    int lowBinsEnd = 341; // bins below 4 kHz

    // What the bin gains were last computed from.
    bool binGainsValid = false;
    std::array<float, numBands> binGainsApplied {};
    float binGainsHighPass = 0.0f;
    float binGainsTone = 0.0f;

private:
    void buildBandTables();
    void relearnReset() noexcept;
    void handOver (const Voice& voice, double countedAtRate) noexcept;
    void handOverLocked (const Voice& voice, double countedAtRate) noexcept;
    // The voice as it is learned now, and a voice taken over the way a
    // restore is, correction at once (audio thread or preparation).
    Voice learnedVoice() const noexcept;
    void adoptVoice (const Voice& voice, double countedAtRate) noexcept;
    uint32_t beginPublishing() noexcept;
    void endPublishing (uint32_t started) noexcept;

    std::mutex handOverLock; // restores from several host threads, one at a time
    bool analyse() noexcept;
    void updateGains (bool voiced) noexcept;
    void resynthesise() noexcept;

    Engine (const Engine&) = delete;
    Engine& operator= (const Engine&) = delete;
};

} // namespace lirovan
