#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "FamilyLookAndFeel.h"

namespace family
{
class IoHost;

// The tall meter at each side of a family window: peak bars from 0 down to
// -60 dB for up to two channels, a two-second peak hold, a three-second clip
// mark, the loudest peak so far and the sample / true peak switch. It takes
// its I/O stage tap on its own 33 ms timer; the audio thread never calls it.
class LevelMeter : public juce::Component,
                   public juce::SettableTooltipClient,
                   public juce::Timer
{
public:
    LevelMeter (IoHost& host, bool output, int top, int bottom);

    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void timerCallback() override;

    // DA_PICTURE in the environment (looked up once): meters bend their top
    // 14 dB and never light the clip marks, for calm screenshots.
    static bool pictureMode();

    // Where a level in dB stands on the scale, in component coordinates.
    float levelToY (float db) const noexcept;
    // The loudest-peak number as drawn.
    juce::String loudestText() const;

    IoHost& host;
    FamilyLookAndFeel look; // palette holder only; never installed
    const bool output;
    const int top;
    const int bottom;
    int channelsShown = 2;
    int tick = 0;
    float loudest = 0.0f;
    int clipHold = 0;
    float bar[2] { -120.0f, -120.0f };
    float hold[2] { -120.0f, -120.0f };
    int holdAge[2] { 0, 0 };

    int firstBarX() const noexcept { return output ? 17 + 9 : 17; }
    int barTop() const noexcept { return top + 48; }
    int barBottom() const noexcept { return getHeight() - bottom; }

    // This meter's picture mode: pictureMode() when it was built.
    bool picture = pictureMode();

private:
    // What a paint shows, as far as the timer can change it: the timer asks
    // for a repaint only when this changes, so a meter with no sound (or a
    // steady one) costs nothing between ticks.
    struct Shown
    {
        bool truePeak = false, clipLit = false;
        int channels = 0;
        juce::String loudest;
        float barY[2] {}, holdY[2] {}; // -1 where nothing is drawn

        bool operator== (const Shown&) const noexcept;
    };

    Shown whatIsShown() const;
    void resetReadings();

    Shown lastShown;
    bool shownOnce = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LevelMeter)
};
} // namespace family
