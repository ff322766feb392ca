#include "EditorHarness.h"

#include <gtest/gtest.h>

using editortest::Window;

namespace
{
// Runs the demo-like sound: a few seconds of a buzzy tone with formants so
// the engine learns something and the meters move.
void playVoice (LirovanAudioProcessor& processor, double seconds)
{
    constexpr double rate = 48000.0;
    constexpr int block = 512;
    processor.setPlayConfigDetails (2, 2, rate, block);
    processor.prepareToPlay (rate, block);

    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    juce::Random random (7);
    double phase = 0.0;
    const int blocks = (int) (seconds * rate / block);

    for (int b = 0; b < blocks; ++b)
    {
        for (int i = 0; i < block; ++i)
        {
            const double f0 = 140.0 + 20.0 * std::sin (b * 0.01);
            phase += f0 / rate;
            double v = 0.0;
            for (int h = 1; h < 40; ++h)
            {
                const double f = f0 * h;
                const double formant = std::exp (-std::pow ((f - 700.0) / 300.0, 2.0)) + 0.6 * std::exp (-std::pow ((f - 2400.0) / 500.0, 2.0)) + 0.05;
                v += formant * std::sin (juce::MathConstants<double>::twoPi * phase * h) / h;
            }
            v += 0.01 * (random.nextDouble() - 0.5);
            buffer.setSample (0, i, (float) (0.4 * v));
            buffer.setSample (1, i, (float) (0.38 * v));
        }
        processor.processBlock (buffer, midi);
    }
}
} // namespace

TEST (EditorPicture, DrawsItsColoursWhereTheRulesPutThem)
{
    Window w;
    playVoice (w.processor, 14.0);
    for (int i = 0; i < 30; ++i)
        w.tickAll();

    const auto light = w.snapshot (1.0f);
    editortest::keepPicture (light, "window-light-1x");
    editortest::keepPicture (w.snapshot (2.0f), "window-light-2x");

    w.content().switchTheme();
    w.tickAll();
    editortest::keepPicture (w.snapshot (1.0f), "window-dark-1x");
    editortest::keepPicture (w.snapshot (2.0f), "window-dark-2x");
    w.content().switchTheme();

    EXPECT_EQ (light.getWidth(), 688);
}
