/*
 * Checks the header completion for 32-bit float WAVs. Completion succeeds once, and a second call
 * finds nothing to do. Promoting the completed file to RF64 keeps every sample of both channels
 * exactly. An integer WAV is refused and left byte for byte as its writer made it.
 */
#include "FloatWavHeader.h"
#include "WavSize.h"

#include "RenderToolSupport.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace lirovan::render;

TEST (RenderFloatWavHeader, ACompletedHeaderStillTurnsIntoRf64AndOthersAreLeftAlone)
{
    rendertest::ScratchFolder scratch;
    // The channel index shifts each channel's phase, so a swapped or lost channel would fail the
    // per-channel comparison.
    const auto signal = [] (int c, int i) { return std::sin (0.01f * (float) i + (float) c) * 0.5f; };

    const auto floats = scratch.file ("float.wav");
    rendertest::writeAudio (floats, 2, 1001, 32, signal);
    const auto before = rendertest::readAudio (floats);
    ASSERT_TRUE (completeFloatWavHeader (floats, 1001));
    EXPECT_FALSE (completeFloatWavHeader (floats, 1001)); // already complete
    ASSERT_TRUE (promoteWavToRf64 (floats, 1001, 8));
    const auto after = rendertest::readAudio (floats);
    ASSERT_EQ (after.samples.getNumSamples(), 1001);
    for (int c = 0; c < 2; ++c)
        EXPECT_EQ (rendertest::maxDifference (before.samples, after.samples, c, 0, 1001), 0.0f);

    // Integer WAV keeps the header its writer gave it.
    const auto ints = scratch.file ("int.wav");
    rendertest::writeAudio (ints, 2, 1001, 24, signal);
    juce::MemoryBlock was, is;
    ints.loadFileAsData (was);
    EXPECT_FALSE (completeFloatWavHeader (ints, 1001));
    ints.loadFileAsData (is);
    EXPECT_EQ (was, is);
}
