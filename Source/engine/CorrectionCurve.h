#pragma once

namespace lirovan
{

// Turns 46 learned band levels (dB) into a per-band correction (dB) that cuts
// the bands standing out above the voice's smooth line and gently fills the
// ones sinking below it, and reports each band's deviation from that line.
// Pure, single precision, allocation-free.
void correctionFor (const float* levels, float* correction, float* deviation) noexcept;

} // namespace lirovan
