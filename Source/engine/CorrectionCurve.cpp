#include "CorrectionCurve.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace lirovan
{

namespace
{
    constexpr int numBands = 46;
    constexpr int windowSize = 11; // the bands within five of a band

    // Ascending insertion sort of up to eleven values, step for step the one
    // the standard library runs on so short a range (the same result even
    // with NaN among them). Written out so that no compiler sees the branches
    // for long ranges, which it flags as reading past the window.
    void sortWindow (float* values, int n) noexcept
    {
        for (int i = 1; i < n; ++i)
        {
            const float v = values[i];
            if (v < values[0])
            {
                for (int j = i; j > 0; --j)
                    values[j] = values[j - 1];
                values[0] = v;
            }
            else
            {
                int j = i;
                while (j > 1 && v < values[j - 1])
                {
                    values[j] = values[j - 1];
                    --j;
                }
                values[j] = v;
            }
        }
    }
}

void correctionFor (const float* levels, float* correction, float* deviation) noexcept
{
    correctionFor (levels, correction, deviation, numBands);
}

void correctionFor (const float* levels, float* correction, float* deviation, int carriedBands) noexcept
{
    const int n = std::clamp (carriedBands, 0, numBands);
    std::fill (correction + n, correction + numBands, 0.0f);
    std::fill (deviation + n, deviation + numBands, 0.0f);
    if (n == 0)
        return;

    float median[numBands], lowQuantile[numBands], raw[numBands];
    const int last = n - 1;

    // Local statistics over the bands within five of each band.
    for (int b = 0; b < n; ++b)
    {
        float sorted[windowSize];
        int count = 0;
        for (int j = std::max (0, b - 5); j <= std::min (last, b + 5); ++j)
            sorted[count++] = levels[j];
        sortWindow (sorted, count);

        if (count % 2 != 0)
            median[b] = sorted[count / 2];
        else
        {
            median[b] = (sorted[count / 2 - 1] + sorted[count / 2]) / 2.0f;
            if (! std::isfinite (median[b])) // finite levels near the float limit
                median[b] = sorted[count / 2 - 1] / 2.0f + sorted[count / 2] / 2.0f;
        }
        lowQuantile[b] = sorted[std::min (count - 1, (int) std::floor (0.4 * count))];
    }

    for (int b = 0; b < n; ++b)
    {
        // The smooth line and the floor line: means over the bands within two.
        float smoothSum = 0.0f, floorSum = 0.0f;
        int count = 0;
        for (int j = std::max (0, b - 2); j <= std::min (last, b + 2); ++j, ++count)
        {
            smoothSum += median[j];
            floorSum += lowQuantile[j];
        }
        float smooth = smoothSum / (float) count;
        float floorLine = floorSum / (float) count;

        // Absurd but finite levels (a damaged saved voice) can overflow the
        // float sums; take those means in double instead. Sane levels never
        // get here, so their curve is untouched.
        if (! std::isfinite (smooth) || ! std::isfinite (floorLine))
        {
            double s = 0.0, f = 0.0;
            for (int j = std::max (0, b - 2); j <= std::min (last, b + 2); ++j)
            {
                s += median[j];
                f += lowQuantile[j];
            }
            smooth = (float) (s / count);
            floorLine = (float) (f / count);
        }

        // A peak is measured from the lower floor line, a valley from the
        // smooth line itself; kept finite (within float range) whatever the
        // levels, since the display shows it.
        constexpr float largest = std::numeric_limits<float>::max();
        const float d = std::clamp (levels[b] > smooth ? std::max (0.0f, levels[b] - floorLine - 0.6f)
                                                       : levels[b] - smooth,
                                    -largest, largest);
        deviation[b] = d;

        const float e = d > 1.0f ? d - 1.0f : (d < -1.0f ? d + 1.0f : 0.0f);
        float g = -1.5f * e;

        if (g > 0.0f)
        {
            // Deep valleys are left alone. The explicit zero keeps an
            // absurd (infinite) boost from turning into inf * 0 = NaN.
            const float fade = std::clamp ((d + 14.0f) * 0.125f, 0.0f, 1.0f);
            g = fade > 0.0f ? g * fade : 0.0f;
        }

        if (g < 0.0f)
            g = 8.0f * std::tanh (g / 8.0f);
        else if (g > 0.0f)
            g = b <= 3 ? 0.0f : 4.0f * std::tanh (g / 4.0f);

        if (b >= 39)
            g *= 0.6f;

        // Taper towards both ends of the carried bands, where the lines see
        // one side only.
        g *= std::min (1.0f, 0.25f * (float) std::min (b, last - b));
        raw[b] = g;
    }

    if (n == 1)
    {
        correction[0] = raw[0];
        return;
    }
    correction[0] = 0.75f * raw[0] + 0.25f * raw[1];
    for (int b = 1; b < last; ++b)
        correction[b] = 0.25f * raw[b - 1] + 0.5f * raw[b] + 0.25f * raw[b + 1];
    correction[last] = 0.25f * raw[last - 1] + 0.75f * raw[last];
}

} // namespace lirovan
