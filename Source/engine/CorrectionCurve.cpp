#include "CorrectionCurve.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace lirovan
{

namespace
{
    constexpr int numBands = 46;
}

void correctionFor (const float* levels, float* correction, float* deviation) noexcept
{
    float median[numBands], lowQuantile[numBands], raw[numBands];

    // Local statistics over the bands within five of each band.
    for (int b = 0; b < numBands; ++b)
    {
        float sorted[11];
        int n = 0;
        for (int j = std::max (0, b - 5); j <= std::min (numBands - 1, b + 5); ++j)
            sorted[n++] = levels[j];
        std::sort (sorted, sorted + n);

        if (n % 2 != 0)
            median[b] = sorted[n / 2];
        else
        {
            median[b] = (sorted[n / 2 - 1] + sorted[n / 2]) / 2.0f;
            if (! std::isfinite (median[b])) // finite levels near the float limit
                median[b] = sorted[n / 2 - 1] / 2.0f + sorted[n / 2] / 2.0f;
        }
        lowQuantile[b] = sorted[std::min (n - 1, (int) std::floor (0.4 * n))];
    }

    for (int b = 0; b < numBands; ++b)
    {
        // The smooth line and the floor line: means over the bands within two.
        float smoothSum = 0.0f, floorSum = 0.0f;
        int n = 0;
        for (int j = std::max (0, b - 2); j <= std::min (numBands - 1, b + 2); ++j, ++n)
        {
            smoothSum += median[j];
            floorSum += lowQuantile[j];
        }
        float smooth = smoothSum / (float) n;
        float floorLine = floorSum / (float) n;

        // Absurd but finite levels (a damaged saved voice) can overflow the
        // float sums; take those means in double instead. Sane levels never
        // get here, so their curve is untouched.
        if (! std::isfinite (smooth) || ! std::isfinite (floorLine))
        {
            double s = 0.0, f = 0.0;
            for (int j = std::max (0, b - 2); j <= std::min (numBands - 1, b + 2); ++j)
            {
                s += median[j];
                f += lowQuantile[j];
            }
            smooth = (float) (s / n);
            floorLine = (float) (f / n);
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

        g *= std::min (1.0f, 0.25f * (float) std::min (b, numBands - 1 - b));
        raw[b] = g;
    }

    correction[0] = 0.75f * raw[0] + 0.25f * raw[1];
    for (int b = 1; b < numBands - 1; ++b)
        correction[b] = 0.25f * raw[b - 1] + 0.5f * raw[b] + 0.25f * raw[b + 1];
    correction[numBands - 1] = 0.25f * raw[numBands - 2] + 0.75f * raw[numBands - 1];
}

} // namespace lirovan
