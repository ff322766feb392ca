#include "EditorHarness.h"

#include "ScopedSettingsFolder.h"

#include <gtest/gtest.h>

#include <cmath>

using editortest::channelDistance;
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


namespace
{
// The window's pixel at a point of the body's design coordinates.
juce::Colour bodyPixel (const juce::Image& image, float scale, int x, int y)
{
    return image.getPixelAt ((int) ((64 + x) * scale), (int) (y * scale));
}

// A point on a knob's arc, at a fraction of its travel, in the body's
// coordinates.
juce::Point<int> onArc (LirovanAudioProcessorEditor& body, juce::Slider& knob, float fraction)
{
    const auto dial = body.look.getSliderLayout (knob).sliderBounds.toFloat() + knob.getPosition().toFloat();
    const auto w = dial.getWidth() - 12.0f, h = dial.getHeight() - 12.0f;
    const auto radius = juce::jmin (w, h) / 2.0f - 2.0f;
    const auto rotary = knob.getRotaryParameters();
    const auto a = rotary.startAngleRadians + fraction * (rotary.endAngleRadians - rotary.startAngleRadians);
    return juce::Point<float> (dial.getX() + 6.0f + w / 2.0f + radius * std::sin (a),
                               dial.getY() + 6.0f + h / 2.0f - radius * std::cos (a)).toInt();
}
} // namespace

TEST (EditorPicture, ColoursStandWhereTheDrawingRulesPutThem)
{
    ScopedSettingsFolder folder;
    Window w;
    auto& body = w.content();
    auto& engine = w.processor.engine;

    for (int b = 0; b < lirovan::Engine::numBands; ++b)
    {
        engine.publishedGain[(size_t) b].store (-3.0f);
        engine.publishedDeviation[(size_t) b].store (0.0f);
    }
    engine.publishedWeight.store (1.0f);
    w.processor.io.inTap.clip.store (true);
    w.tickAll();

    for (const bool dark : { false, true })
    {
        if (dark)
        {
            body.switchTheme();
            w.tickAll();
            w.processor.io.inTap.clip.store (true);
            w.editor->inMeter->timerCallback();
        }

        for (const float scale : { 1.0f, 2.0f })
        {
            const auto p = dark ? family::FamilyPalette::dark() : family::FamilyPalette::light();
            const auto image = w.snapshot (scale);
            const auto where = juce::String (dark ? "dark " : "light ") + juce::String (scale);
            editortest::keepPicture (image, "pixels-" + where.replaceCharacter (' ', '-'));

            // The background gradient runs from its top colour at the top
            // edge to its bottom colour at the bottom edge.
            EXPECT_EQ (bodyPixel (image, scale, 2, 0), p.backgroundTop) << where;
            EXPECT_LE (channelDistance (bodyPixel (image, scale, 2, 399), p.backgroundBottom), 1) << where;
            EXPECT_EQ (image.getPixelAt (0, 0), p.backgroundTop) << where; // the input meter's own gradient

            // Amount at 70 shows the accent along its arc; High pass at its
            // start ("off") shows only the track there.
            const auto amountArc = onArc (body, body.amountKnob, 0.35f);
            EXPECT_LE (channelDistance (bodyPixel (image, scale, amountArc.x, amountArc.y), p.accent), 8) << where;
            const auto highPassArc = onArc (body, body.highPassKnob, 0.35f);
            EXPECT_LE (channelDistance (bodyPixel (image, scale, highPassArc.x, highPassArc.y), p.track), 8) << where;

            // The input meter clipped: its marks are lit; the output's are not.
            EXPECT_EQ (image.getPixelAt ((int) (21 * scale), (int) (101 * scale)), p.alert) << where;
            EXPECT_NE (image.getPixelAt ((int) ((624 + 30) * scale), (int) (101 * scale)), p.alert) << where;

            // A gain of -3 dB lies 3/16 of the plot's height below its zero
            // line at 142: the accent line covers the row at 160.
            EXPECT_EQ (bodyPixel (image, scale, 200, 160), p.accent) << where;
            EXPECT_NE (bodyPixel (image, scale, 200, 130), p.accent) << where;
        }
    }
}

TEST (EditorPicture, WindowAfterLearningAVoiceShowsTheCurves)
{
    ScopedSettingsFolder folder;
    Window w;
    playVoice (w.processor, 14.0);
    w.tickAll();
    for (int i = 0; i < 30; ++i)
    {
        w.processor.blocksProcessed.fetch_add (1);
        w.tickAll();
    }

    auto& body = w.content();
    EXPECT_GT (body.shownWeight, 0.5f);
    EXPECT_EQ (body.plotMessage(), "");
    EXPECT_TRUE (body.statusText().startsWith ("learning the voice") || body.statusText().startsWith ("evening out"))
        << body.statusText();
    EXPECT_NE (w.editor->inMeter->loudestText(), "-inf");

    editortest::keepPicture (w.snapshot (1.0f), "window-light-1x");
    editortest::keepPicture (w.snapshot (2.0f), "window-light-2x");
    body.switchTheme();
    w.tickAll();
    editortest::keepPicture (w.snapshot (1.0f), "window-dark-1x");
    editortest::keepPicture (w.snapshot (2.0f), "window-dark-2x");
}
