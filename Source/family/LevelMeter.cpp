/*
 * Draws one side's peak meter and turns each tick's tap peaks into bar, hold, clip and
 * loudest-peak readings. The 33 ms timer takes the tap, updates the falling bar and hold of each
 * channel, then builds a Shown snapshot and repaints only when that differs from the last one.
 * Mouse clicks reset the readings or switch the mode. paint draws from the same fields and the
 * same levelToY scale that whatIsShown measures, so the two must stay in step. The true-peak mode
 * is kept in the shared stage and in the family settings file.
 */
#include "LevelMeter.h"

#include "IoStage.h"
#include "Settings.h"

#include <cmath>
#include <cstdlib>

namespace family
{
namespace
{
const char* const inputTip =
    "Input level: the sound this plug-in hears (after the In slider). The bar is the peak level, the line the "
    "loudest peak of the last two seconds. The number is the loudest peak so far: click it to start again. The red "
    "mark above the bars lights for three seconds when a sample goes over 0 dB or sits flat at full scale. The small "
    "word under the title says whether it shows the highest sample (peak) or the true peak (true pk) (what the sound "
    "reaches between the samples once it is played, as streaming services measure it): click it to change.";

const char* const outputTip =
    "Output level: the sound this plug-in sends out (after Out and Gain Match). The bar is the peak level, the line "
    "the loudest peak of the last two seconds. The number is the loudest peak so far: click it to start again. The "
    "red mark above the bars lights for three seconds when a sample goes over 0 dB or sits flat at full scale. The "
    "small word under the title says whether it shows the highest sample (peak) or the true peak (true pk) (what the "
    "sound reaches between the samples once it is played, as streaming services measure it): click it to change.";

// At the 33 ms timer, 90 ticks keep the clip mark lit for about three seconds, and 60 ticks hold
// the peak line for about two seconds before it falls.
constexpr int clipTicks = 90;
constexpr int holdTicks = 60;
// Fall per tick in dB: the bar drops 1.2 dB (about 36 dB a second), and the hold line drops half
// that once its time is up.
constexpr float barFall = 1.2f;
constexpr float holdFall = 0.6f;
// The level given to a channel with no reading. It is far below the -60 dB foot of the scale, so
// levelToY puts it at the bottom.
constexpr float silence = -120.0f;
} // namespace

LevelMeter::LevelMeter (IoHost& hostToUse, bool isOutput, int topY, int bottomMargin)
    : host (hostToUse), output (isOutput), top (topY), bottom (bottomMargin)
{
    look.setDark (host.ioDark());
    setTooltip (output ? outputTip : inputTip);
    // About 30 ticks a second, and every counter here is in these ticks.
    startTimer (33);
}

bool LevelMeter::pictureMode()
{
    // Read once per process, the first time this is called.
    static const bool on = std::getenv ("DA_PICTURE") != nullptr;
    return on;
}

float LevelMeter::levelToY (float db) const noexcept
{
    const auto len = (float) (barBottom() - barTop());
    // Maps -60..0 dB to 0..1 of the bar length, so -30 dB gives 0.5, the middle. Anything above 0
    // dB pins to the top, and anything below -60 dB or NaN pins to the bottom.
    auto f = (db + 60.0f) / 60.0f;
    f = std::isnan (f) ? 0.0f : juce::jlimit (0.0f, 1.0f, f);
    return (float) barBottom() - f * len;
}

juce::String LevelMeter::loudestText() const
{
    // Below 0.00001 (-100 dB), including the 0 left by resetReadings, this shows -inf. A loudest
    // of 0.5 shows -6.0.
    if (loudest <= 0.00001f)
        return "-inf";
    return juce::String (20.0 * std::log10 ((double) loudest), 1);
}

void LevelMeter::timerCallback()
{
    const bool dark = host.ioDark();
    if (look.dark != dark)
    {
        look.setDark (dark);
        repaint();
    }

    auto& stage = host.ioStage();

    // Every 20 ticks (about 0.66 s) the mode is read back from the family settings file, so a
    // switch clicked in another instance reaches this one.
    if (++tick % 20 == 0)
        stage.truePeak.exchange (truePeakPreferred());

    auto& tap = output ? stage.outTap : stage.inTap;
    const auto taken = tap.take();
    const int channels = taken.channels;
    const int n = taken.samples;
    const bool clipped = taken.clip;
    const float* peaks = taken.peak;

    // A mono or empty tap shows one bar, and three or more channels show the first two.
    channelsShown = channels >= 2 ? 2 : 1;

    // Picture mode never lights the mark. A clip restarts the full 90 ticks; otherwise the mark
    // counts down.
    if (clipped && ! picture)
        clipHold = clipTicks;
    else if (clipHold > 0)
        --clipHold;

    for (int c = 0; c < 2; ++c)
    {
        // A peak that is no number (a damaged stream) reads as no reading
        // rather than locking the bar at the top or the number at nonsense.
        const float p = std::isfinite (peaks[c]) ? peaks[c] : 0.0f;
        // A tick with no samples also counts as no reading, so the level drops to silence and the
        // bar falls.
        const bool reading = n >= 1 && std::isfinite (peaks[c]);

        // The floor of 0.000001 keeps log10 finite, so a zero peak reads -120 dB.
        float level = reading ? 20.0f * std::log10 (juce::jmax (p, 0.000001f)) : silence;

        if (picture && level > -14.0f)
            level = -14.0f + 10.0f * (1.0f - std::exp (-(level + 14.0f) / 10.0f));

        // The bar jumps up at once and falls by at most barFall per tick.
        if (level > bar[c])
            bar[c] = level;
        else
            bar[c] = juce::jmax (bar[c] - barFall, level);

        if (level >= hold[c])
        {
            hold[c] = level;
            holdAge[c] = 0;
        }
        else
        {
            // The hold line stays put for holdTicks after its last rise, then slides down towards
            // the current level.
            if (holdAge[c] >= holdTicks)
                hold[c] = juce::jmax (hold[c] - holdFall, level);
            ++holdAge[c];
        }

        // The loudest number follows the bent level in picture mode and the raw peak otherwise,
        // both as linear amplitude.
        const float v = picture ? std::pow (10.0f, level / 20.0f) : p;
        if (v > loudest)
            loudest = v;
    }

    auto shown = whatIsShown();
    // Repaint only on a visible change; the first tick always paints.
    if (! shownOnce || ! (shown == lastShown))
    {
        lastShown = std::move (shown);
        shownOnce = true;
        repaint();
    }
}

LevelMeter::Shown LevelMeter::whatIsShown() const
{
    Shown shown;
    shown.truePeak = host.ioStage().truePeak.load();
    shown.clipLit = clipHold > 0;
    shown.channels = channelsShown;
    shown.loudest = loudestText();

    const auto bottom0 = (float) barBottom();
    for (int i = 0; i < channelsShown; ++i)
    {
        const auto yb = levelToY (bar[i]);
        // These are the same tests paint uses: a bar under half a pixel tall, or a hold at or
        // below -60 dB, draws nothing and reads -1.
        shown.barY[i] = bottom0 - yb >= 0.5f ? yb : -1.0f;
        shown.holdY[i] = hold[i] > -60.0f ? levelToY (hold[i]) : -1.0f;
    }
    return shown;
}

bool LevelMeter::Shown::operator== (const Shown& o) const noexcept
{
    return truePeak == o.truePeak && clipLit == o.clipLit && channels == o.channels && loudest == o.loudest
        && barY[0] == o.barY[0] && barY[1] == o.barY[1] && holdY[0] == o.holdY[0] && holdY[1] == o.holdY[1];
}

void LevelMeter::paint (juce::Graphics& g)
{
    const auto& p = look.palette;
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();
    const int x0 = firstBarX();
    auto& stage = host.ioStage();
    const bool truePeakOn = stage.truePeak.load();

    g.setGradientFill (juce::ColourGradient (p.backgroundTop, 0.0f, 0.0f, p.backgroundBottom, 0.0f, h, false));
    g.fillRect (0.0f, 0.0f, w, h);

    g.setColour (p.inkSoft);
    g.setFont (familyFont (10.5f, false).withExtraKerningFactor (0.14f));
    g.drawText (output ? "OUT" : "IN", juce::Rectangle<int> (x0 - 2, top, 23, 14).toFloat(),
                juce::Justification::centred, true);

    g.setColour (truePeakOn ? p.accent : p.inkSoft);
    g.setFont (familyFont (9.5f, false).withExtraKerningFactor (0.08f));
    g.drawText (truePeakOn ? "true pk" : "peak", juce::Rectangle<int> (x0 - 12, top + 14, 43, 12).toFloat(),
                juce::Justification::centred, true);

    g.setColour (clipHold > 0 ? p.alert : withAlphaByte (p.ink, 0xD9));
    g.setFont (familyFont (11.5f, true));
    g.drawText (loudestText(), juce::Rectangle<int> (x0 - 4, top + 28, 27, 16).toFloat(),
                juce::Justification::centred, true);

    g.setFont (familyFont (9.5f, false));
    // Scale ticks sit beside the bars, left of them on the output meter and right of them on the
    // input meter. Labels go at x 0 or 45 on the matching side.
    for (const int db : { 0, -6, -12, -24, -36, -48, -60 })
    {
        const auto y = levelToY ((float) db);
        g.setColour (withAlphaByte (p.inkSoft, 0x59));
        if (output)
            g.drawLine ((float) x0 - 4.0f, y, (float) x0, y, 1.0f);
        else
            g.drawLine ((float) x0 + 19.0f, y, (float) x0 + 22.0f, y, 1.0f);

        const int yi = (int) y;
        g.setColour (p.inkSoft);
        g.drawText (db == 0 ? juce::String ("0") : juce::String (db),
                    juce::Rectangle<int> (output ? 0 : 45, yi - 6, 19, 12).toFloat(),
                    output ? juce::Justification::centredRight : juce::Justification::centredLeft, true);
    }

    const auto top0 = (float) barTop();
    const auto bottom0 = (float) barBottom();
    const auto len = bottom0 - top0;

    for (int i = 0; i < channelsShown; ++i)
    {
        // The second bar sits 11 px right of the first: 8 px wide with a 3 px gap.
        const auto bx = (float) (x0 + 11 * i);

        g.setColour (p.track);
        g.fillRoundedRectangle (bx, top0, 8.0f, len, 2.5f);

        const auto yb = levelToY (bar[i]);
        if (bottom0 - yb >= 0.5f)
        {
            g.setColour (p.accent);
            g.fillRect (bx, yb, 8.0f, bottom0 - yb);
        }

        if (hold[i] > -60.0f)
        {
            const auto yh = levelToY (hold[i]);
            g.setColour (withAlphaByte (p.ink, 0xE6));
            g.fillRect (bx - 1.0f, yh - 1.0f, 10.0f, 2.0f);
        }

        g.setColour (clipHold > 0 ? p.alert : withAlphaByte (p.inkSoft, 0x40));
        // The clip mark sits 6 px above the bar track and is dim while unlit.
        g.fillRoundedRectangle (bx, top0 - 6.0f, 8.0f, 3.0f, 1.5f);
    }
}

void LevelMeter::mouseDown (const juce::MouseEvent& e)
{
    const int y = e.getPosition().y;

    // These bands cover the mode label (drawn at top+14, 12 high) and the loudest number (top+28,
    // 16 high), with a pixel of slack.
    if (y >= top + 13 && y < top + 27)
    {
        auto& stage = host.ioStage();
        const bool mode = ! stage.truePeak.load();
        // The mode is stored too, so other instances follow within 20 ticks. Readings restart
        // because the old loudest peak and hold were measured in the other mode.
        stage.truePeak.exchange (mode);
        writeSetting (meterSettingsOptions(), "truePeak", mode);
        resetReadings();
    }
    else if (y >= top + 27 && y < top + 46)
    {
        resetReadings();
    }
}

void LevelMeter::resetReadings()
{
    loudest = 0.0f;
    clipHold = 0;
    // -70 dB is under the -60 dB cutoff, so the hold line vanishes until a new level lifts it. The
    // bar is left to fall on its own.
    hold[0] = hold[1] = -70.0f;
    repaint();
}
} // namespace family
