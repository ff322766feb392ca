#include "TruePeak.h"

#include <cmath>

namespace family
{
    TruePeak::TruePeak() noexcept
    {
        constexpr double pi = 3.14159265358979323846;

        for (int i = 0; i < 127; ++i)
        {
            const double window = 0.42 - 0.5 * std::cos (2.0 * pi * i / 126.0) + 0.08 * std::cos (4.0 * pi * i / 126.0);
            const double x = (i - 63) * 0.25 * pi;
            const double sinc = i == 63 ? 1.0 : std::sin (x) / x;
            taps[(size_t) i] = static_cast<float> (window * sinc);
        }
        taps[127] = 0.0f;

        // Each phase passes a constant at unity gain.
        for (size_t k = 0; k < 4; ++k)
        {
            float sum = 0.0f;
            for (size_t m = 0; m < 32; ++m)
                sum += taps[4 * m + k];
            for (size_t m = 0; m < 32; ++m)
                taps[4 * m + k] = taps[4 * m + k] / sum;
        }
    }

    float TruePeak::push (float x) noexcept
    {
        position = (position + 1) & 31;
        history[(size_t) position] = x;

        float highest = std::abs (x);
        for (size_t k = 0; k < 4; ++k)
        {
            float y = 0.0f;
            for (int m = 0; m < 32; ++m)
                y += taps[4 * (size_t) m + k] * history[(size_t) ((position - m) & 31)];
            if (std::abs (y) > highest)
                highest = std::abs (y);
        }
        return highest;
    }
}
