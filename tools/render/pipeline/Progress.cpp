/*
 * Draws a 40-character bar on standard error when not silenced and standard error is a terminal,
 * at most once per 100 ms after the first draw, and erases it at finish() or destruction.
 */
#include "Progress.h"

#include <juce_core/juce_core.h>

#include <cstdio>
#include <unistd.h>

namespace lirovan::render
{
    Progress::Progress (int64_t t)
        : total (t), enabled (! silenced && isatty (STDERR_FILENO) != 0)
    {
    }

    Progress::~Progress()
    {
        finish();
    }

    void Progress::update (int64_t done)
    {
        if (! enabled)
            return;

        const auto now = juce::Time::getMillisecondCounter();
        // Unsigned subtraction keeps this right when the millisecond counter wraps.
        if (drawn && now - lastDraw < 100)
            return;

        lastDraw = now;
        draw (done);
    }

    void Progress::draw (int64_t done)
    {
        constexpr int width = 40;
        // With 30 of 120 done the bar has 10 of 40 filled and reads 25%; a zero total shows a full
        // bar.
        const double fraction = total > 0 ? juce::jlimit (0.0, 1.0, (double) done / (double) total) : 1.0;
        const int filled = (int) (fraction * width);

        char bar[width + 1];
        for (int i = 0; i < width; ++i)
            bar[i] = i < filled ? '#' : '.';
        bar[width] = 0;

        std::fprintf (stderr, "\r[%s] %3d%%", bar, (int) (fraction * 100.0));
        std::fflush (stderr);
        drawn = true;
    }

    void Progress::finish()
    {
        if (! enabled || ! drawn)
            return;

        // Clear the bar so the summary (or an error) starts on a clean line.
        std::fprintf (stderr, "\r%*s\r", 48, "");
        std::fflush (stderr);
        drawn = false;
    }
}
