#pragma once

#include "AudioTap.h"
#include "LoudnessFigures.h"

#include <memory>

namespace lirovan::render
{
    // Measures a stream fed block by block, holding nothing of the audio
    // (the meter keeps one energy value per 100 ms step for the gating).
    // Mono is measured as one channel, as BS.1770 defines it; a mono file
    // played from two speakers sounds 3 dB louder than it measures.
    //
    // The library's true-peak oversampling costs several times the rest, so
    // the measuring runs beside the caller: one thread for the loudness and
    // one per channel for its true peak, each taking the blocks in order (a
    // few blocks are queued; add() waits when the meters fall behind). The
    // figures are those of one meter fed the same samples.
    class LoudnessMeter final : public AudioTap
    {
    public:
        LoudnessMeter (int channels, double sampleRate);
        ~LoudnessMeter();

        void add (const float* const* channels, int numSamples) override;

        // Waits for the blocks added so far to be measured. Throws ToolError.
        LoudnessFigures figures() const;

    private:
        struct Queue;
        std::unique_ptr<Queue> queue;
        int numChannels;
    };
}
