#pragma once

namespace lirovan::render
{
    // Takes the audio as it passes, block by block, to measure it; the
    // blocks come in order and are not kept.
    class AudioTap
    {
    public:
        virtual ~AudioTap() = default;
        virtual void add (const float* const* channels, int numSamples) = 0;
    };
}
