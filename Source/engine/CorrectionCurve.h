#pragma once

namespace lirovan
{

// Turns 46 learned band levels (dB) into a per-band correction (dB) that cuts
// the bands standing out above the voice's smooth line and gently fills the
// ones sinking below it, and reports each band's deviation from that line.
// Pure, single precision, allocation-free.
void correctionFor (const float* levels, float* correction, float* deviation) noexcept;

// The same for a sample rate that carries only the first `carriedBands`
// bands (0 to 46): the rest lie beyond its Nyquist frequency, so their
// levels say nothing about the voice. They take no part in the lines, and
// their correction and deviation are 0; the carried bands are treated as if
// the band axis ended after them.
void correctionFor (const float* levels, float* correction, float* deviation, int carriedBands) noexcept;

} // namespace lirovan
