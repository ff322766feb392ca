/*
 * Wraps a libebur128 meter set up to measure integrated loudness, loudness range, true peak and
 * sample peak. add interleaves planar channel data into a reused buffer and feeds it to the meter.
 * figures reads the results, turning failed or non-finite values into minus infinity or zero.
 * decideLoudnessGain then computes the gain that moves the integrated loudness to a target,
 * lowered when the measured true peak would pass a ceiling.
 */
#include "Loudness.h"
#include "ToolError.h"

#include <ebur128.h>

#include <cmath>
#include <limits>

namespace lirovan::render
{
    namespace
    {
        // The meter is held as void* in the header and cast back here for each library call.
        ebur128_state* meterOf (void* s) { return static_cast<ebur128_state*> (s); }

        double toDb (double linear)
        {
            return linear > 0.0 ? 20.0 * std::log10 (linear) : -std::numeric_limits<double>::infinity();
        }
    }

    // ebur128_destroy takes the address of the pointer, so a local copy is passed.
    void LoudnessMeter::Destroy::operator() (void* s) const noexcept
    {
        auto* meter = static_cast<ebur128_state*> (s);
        ebur128_destroy (&meter);
    }

    // The rate is rounded to whole Hz for the library; for example, 44100.4 becomes 44100.
    LoudnessMeter::LoudnessMeter (int channels, double sampleRate)
        : state (ebur128_init ((unsigned) channels, (unsigned long) std::lround (sampleRate),
                               EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_TRUE_PEAK | EBUR128_MODE_SAMPLE_PEAK)),
          numChannels (channels)
    {
        if (state == nullptr)
            throw ToolError ("the loudness meter cannot measure " + std::to_string (channels) + " channels at "
                             + std::to_string (sampleRate) + " Hz");
    }

    LoudnessMeter::~LoudnessMeter() = default;

    void LoudnessMeter::add (const float* const* channels, int numSamples)
    {
        // Resized on each call; the vector keeps its capacity, so blocks of equal size do not
        // allocate again.
        interleaved.resize ((size_t) (numSamples * numChannels));
        for (int c = 0; c < numChannels; ++c)
            for (int i = 0; i < numSamples; ++i)
                interleaved[(size_t) (i * numChannels + c)] = channels[c][i];

        if (ebur128_add_frames_float (meterOf (state.get()), interleaved.data(), (size_t) numSamples) != EBUR128_SUCCESS)
            throw ToolError ("the loudness meter ran out of memory");
    }

    LoudnessFigures LoudnessMeter::figures() const
    {
        LoudnessFigures f;
        double value = 0.0;

        // A failed call or a non-finite value gives minus infinity, which decideLoudnessGain
        // treats as silence.
        f.integratedLufs = ebur128_loudness_global (meterOf (state.get()), &value) == EBUR128_SUCCESS && std::isfinite (value)
                               ? value : -std::numeric_limits<double>::infinity();
        f.rangeLu = ebur128_loudness_range (meterOf (state.get()), &value) == EBUR128_SUCCESS && std::isfinite (value) ? value : 0.0;

        // Peaks are linear and are maxed over all channels; if nothing could be read they stay 0,
        // which toDb turns into minus infinity.
        double truePeak = 0.0, samplePeak = 0.0;
        for (int c = 0; c < numChannels; ++c)
        {
            if (ebur128_true_peak (meterOf (state.get()), (unsigned) c, &value) == EBUR128_SUCCESS)
                truePeak = std::max (truePeak, value);
            if (ebur128_sample_peak (meterOf (state.get()), (unsigned) c, &value) == EBUR128_SUCCESS)
                samplePeak = std::max (samplePeak, value);
        }
        f.truePeakDbtp = toDb (truePeak);
        f.samplePeakDbfs = toDb (samplePeak);
        return f;
    }

    // Example: measured -20 LUFS with a true peak of -3 dBTP, target -14 and ceiling -1. The first
    // gain of 6 dB would put the peak at +3, so the gain becomes -1 - (-3) = 2 dB, reaching -18
    // LUFS at -1 dBTP.
    LoudnessGain decideLoudnessGain (const LoudnessFigures& measured, double targetLufs, double ceilingDbtp)
    {
        LoudnessGain g;
        if (! std::isfinite (measured.integratedLufs))
        {
            g.silent = true;
            g.reachedLufs = measured.integratedLufs;
            g.truePeakDbtp = measured.truePeakDbtp;
            return g;
        }

        g.gainDb = targetLufs - measured.integratedLufs;
        // A true peak of minus infinity never limits the gain.
        if (std::isfinite (measured.truePeakDbtp) && measured.truePeakDbtp + g.gainDb > ceilingDbtp)
        {
            g.gainDb = ceilingDbtp - measured.truePeakDbtp;
            g.limitedByCeiling = true;
        }
        g.reachedLufs = measured.integratedLufs + g.gainDb;
        g.truePeakDbtp = measured.truePeakDbtp + g.gainDb;
        return g;
    }
}
