#include "LevelMeter.h"
#include "IoStage.h"
#include "Settings.h"
#include "FakeIoHost.h"

#include "RepaintRecorder.h"
#include "ScopedSettingsFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
// An input meter on a stand-in processor, its timer stopped so that each tick
// is the test's own call.
struct MeterTest : public ::testing::Test
{
    MeterTest()
    {
        meter.stopTimer();
        meter.picture = false;
        meter.setSize (64, 400);
    }

    family::IoStage::MeterTap& tap() { return processor.io.inTap; }

    void feed (float left, float right, int samples = 512, bool clip = false)
    {
        using Tap = family::IoStage::MeterTap;
        tap().peakAndSamples[0].store (Tap::pack (left, samples));
        tap().peakAndSamples[1].store (Tap::pack (right, samples));
        tap().clip.store (clip);
    }

    void ticks (int n)
    {
        for (int i = 0; i < n; ++i)
            meter.timerCallback();
    }

    void click (int y)
    {
        const juce::Point<float> at (30.0f, (float) y);
        const juce::MouseEvent e (juce::Desktop::getInstance().getMainMouseSource(), at, {}, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                                  &meter, &meter, juce::Time::getCurrentTime(), at, juce::Time::getCurrentTime(), 1, false);
        meter.mouseDown (e);
    }

    juce::Image picture()
    {
        juce::Image image (juce::Image::ARGB, 64, 400, true);
        juce::Graphics g (image);
        meter.paintEntireComponent (g, false);
        return image;
    }

    ScopedSettingsFolder folder;
    FakeIoHost processor;
    family::LevelMeter meter { processor, false, 58, 14 };
};
} // namespace

TEST_F (MeterTest, ScaleHangsFromTheTitle)
{
    EXPECT_EQ (meter.barTop(), 106);
    EXPECT_EQ (meter.barBottom(), 386);
    EXPECT_EQ (meter.firstBarX(), 17);
    EXPECT_FLOAT_EQ (meter.levelToY (0.0f), 106.0f);
    EXPECT_FLOAT_EQ (meter.levelToY (-6.0f), 134.0f);
    EXPECT_FLOAT_EQ (meter.levelToY (-30.0f), 246.0f);
    EXPECT_FLOAT_EQ (meter.levelToY (-60.0f), 386.0f);
    EXPECT_FLOAT_EQ (meter.levelToY (-120.0f), 386.0f);
    EXPECT_FLOAT_EQ (meter.levelToY (12.0f), 106.0f);
    EXPECT_FLOAT_EQ (meter.levelToY (std::nanf ("")), 386.0f);

    family::LevelMeter out (processor, true, 58, 14);
    EXPECT_EQ (out.firstBarX(), 26);
    EXPECT_TRUE (out.getTooltip().startsWith ("Output level: the sound this plug-in sends out (after Out and Gain Match)."));
    EXPECT_TRUE (meter.getTooltip().startsWith ("Input level: the sound this plug-in hears (after the In slider)."));
    EXPECT_TRUE (meter.getTooltip().endsWith ("as streaming services measure it): click it to change."));
}

TEST_F (MeterTest, BarFallsAtOnceWhileTheHoldWaitsTwoSeconds)
{
    feed (1.0f, 0.5f);
    ticks (1);
    EXPECT_FLOAT_EQ (meter.bar[0], 0.0f);
    EXPECT_NEAR (meter.bar[1], -6.0206f, 1e-3);
    EXPECT_FLOAT_EQ (meter.hold[0], 0.0f);

    // Silence: the tap delivers no samples.
    ticks (10);
    EXPECT_NEAR (meter.bar[0], -12.0f, 1e-3);
    EXPECT_NEAR (meter.bar[1], -18.0206f, 1e-3);

    ticks (50);
    EXPECT_FLOAT_EQ (meter.hold[0], 0.0f); // 60 quiet ticks: still held
    ticks (1);
    EXPECT_NEAR (meter.hold[0], -0.6f, 1e-5);
    ticks (1);
    EXPECT_NEAR (meter.hold[0], -1.2f, 1e-5);

    ticks (200);
    EXPECT_FLOAT_EQ (meter.bar[0], -120.0f); // never below silence
    EXPECT_EQ (meter.loudestText(), "0.0"); // the number keeps its value
}

TEST_F (MeterTest, ClipMarkStaysNinetyTicksAndRestarts)
{
    const auto alert = family::FamilyPalette::light().alert;

    feed (1.2f, 0.1f, 512, true);
    ticks (1);
    EXPECT_EQ (meter.clipHold, 90);
    EXPECT_EQ (picture().getPixelAt (21, 101), alert); // the first bar's mark

    ticks (89);
    EXPECT_EQ (meter.clipHold, 1);
    feed (0.5f, 0.5f, 512, true);
    ticks (1);
    EXPECT_EQ (meter.clipHold, 90);
    ticks (90);
    EXPECT_EQ (meter.clipHold, 0);
    EXPECT_NE (picture().getPixelAt (21, 101), alert);
}

TEST_F (MeterTest, LoudestNumberReadsDecibelsWithOneDecimal)
{
    const std::pair<float, const char*> cases[] {
        { 0.0f, "-inf" }, { 0.00001f, "-inf" }, { 0.5f, "-6.0" }, { 1.0f, "0.0" }, { 2.0f, "6.0" }, { 3.98107f, "12.0" },
    };
    for (const auto& [loudest, text] : cases)
    {
        meter.loudest = loudest;
        EXPECT_EQ (meter.loudestText(), text) << loudest;
    }

    meter.loudest = 0.0f;
    feed (0.25f, 0.7f);
    ticks (1);
    EXPECT_EQ (meter.loudestText(), "-3.1");
    feed (0.1f, 0.1f);
    ticks (1);
    EXPECT_EQ (meter.loudestText(), "-3.1");
}

TEST_F (MeterTest, PictureModeBendsTheTopAndNeverClips)
{
    meter.picture = true;
    feed (1.0f, 0.1f, 512, true);
    ticks (1);
    EXPECT_NEAR (meter.bar[0], -6.466f, 1e-3); // 0 dB shows about -6.5
    EXPECT_NEAR (meter.bar[1], -20.0f, 1e-4);  // below -14 dB nothing bends
    EXPECT_EQ (meter.loudestText(), "-6.5");
    EXPECT_EQ (meter.clipHold, 0);
}

TEST_F (MeterTest, MonoDrawsOnlyTheFirstBar)
{
    tap().channels.store (1);
    feed (0.5f, 0.0f);
    ticks (1);
    EXPECT_EQ (meter.channelsShown, 1);

    const auto image = picture();
    const auto light = family::FamilyPalette::light();
    EXPECT_EQ (image.getPixelAt (21, 120), light.track);  // first trough, above the bar
    EXPECT_EQ (image.getPixelAt (21, 300), light.accent); // the bar itself
    EXPECT_NE (image.getPixelAt (32, 300), light.accent); // no second bar
    EXPECT_NE (image.getPixelAt (32, 120), light.track);
}

TEST_F (MeterTest, PeaksThatAreNoNumberAreIgnored)
{
    feed (std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity());
    ticks (1);
    EXPECT_FLOAT_EQ (meter.bar[0], -120.0f);
    EXPECT_FLOAT_EQ (meter.bar[1], -120.0f);
    EXPECT_EQ (meter.loudestText(), "-inf");

    feed (0.5f, 0.5f);
    ticks (1);
    EXPECT_NEAR (meter.bar[1], -6.0206f, 1e-3); // and the next real reading shows at once
    picture();
}

TEST_F (MeterTest, ClickingTheWordSwitchesTheModeAndTheNumberResets)
{
    feed (0.5f, 0.5f, 512, true);
    ticks (1);
    ASSERT_FALSE (processor.io.truePeak.load());

    click (58 + 20); // the mode word
    EXPECT_TRUE (processor.io.truePeak.load());
    EXPECT_TRUE (family::truePeakPreferred());
    EXPECT_EQ (meter.loudestText(), "-inf");
    EXPECT_EQ (meter.clipHold, 0);
    EXPECT_FLOAT_EQ (meter.hold[0], -70.0f);
    EXPECT_NEAR (meter.bar[0], -6.0206f, 1e-3); // bars are left alone

    feed (0.5f, 0.5f);
    ticks (1);
    click (58 + 30); // the number: reset only
    EXPECT_EQ (meter.loudestText(), "-inf");
    EXPECT_TRUE (processor.io.truePeak.load());

    feed (0.5f, 0.5f);
    ticks (1);
    click (200); // the bars: nothing
    EXPECT_EQ (meter.loudestText(), "-6.0");

    click (58 + 13);
    EXPECT_FALSE (processor.io.truePeak.load());
    EXPECT_FALSE (family::truePeakPreferred());
}

TEST_F (MeterTest, StoredModeIsReadEveryTwentiethTick)
{
    family::writeSetting (family::familySettingsOptions(), "truePeak", true);
    ticks (19);
    EXPECT_FALSE (processor.io.truePeak.load());
    ticks (1);
    EXPECT_TRUE (processor.io.truePeak.load());
}

TEST_F (MeterTest, ThemeTurnsOnTheNextTick)
{
    EXPECT_FALSE (meter.look.dark);
    processor.theme.fallbackDark = true;
    ticks (1);
    EXPECT_TRUE (meter.look.dark);
    EXPECT_EQ (picture().getPixelAt (2, 0), family::FamilyPalette::dark().backgroundTop);
}

TEST_F (MeterTest, TickRepaintsOnlyWhenWhatItShowsChanges)
{
    meter.setVisible (true);
    auto& repaints = recordRepaints (meter);
    const auto repaintedByTicks = [&] (int n)
    {
        int count = 0;
        for (int i = 0; i < n; ++i)
        {
            repaints.clear();
            meter.timerCallback();
            count += repaints.nothing() ? 0 : 1;
        }
        return count;
    };

    // No sound at all: once for the first picture, then never.
    EXPECT_EQ (repaintedByTicks (100), 1);

    // A steady sound holds bar, line and number still after its first tick.
    feed (0.5f, 0.25f);
    EXPECT_EQ (repaintedByTicks (1), 1);
    for (int i = 0; i < 20; ++i)
    {
        feed (0.5f, 0.25f);
        EXPECT_EQ (repaintedByTicks (1), 0);
    }

    // Silence again: the bars fall a step each tick until they are gone,
    // the line waits its two seconds and then falls; then all is still.
    EXPECT_GT (repaintedByTicks (300), 60);
    EXPECT_EQ (repaintedByTicks (100), 0);
    EXPECT_EQ (meter.loudestText(), "-6.0"); // still on show

    // A steady sound that clips once: the mark lights, and its going out
    // three seconds later is the one other repaint.
    const auto steadyTicks = [&] (int n)
    {
        int count = 0;
        for (int i = 0; i < n; ++i)
        {
            feed (0.5f, 0.25f);
            count += repaintedByTicks (1);
        }
        return count;
    };
    steadyTicks (100);
    feed (0.5f, 0.25f, 512, true);
    EXPECT_EQ (repaintedByTicks (1), 1);
    EXPECT_EQ (steadyTicks (100), 1);
    EXPECT_EQ (meter.clipHold, 0);

    // A mode switched in the settings file (by another window) shows on the
    // tick that reads it.
    family::writeSetting (family::familySettingsOptions(), "truePeak", true);
    EXPECT_EQ (steadyTicks (20), 1);
    EXPECT_TRUE (processor.io.truePeak.load());
}
