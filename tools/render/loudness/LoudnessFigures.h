#pragma once

#include <limits>

namespace lirovan::render
{
    // What a loudness meter reads over a whole stream (ITU-R BS.1770-4 /
    // EBU R128, measured by Debian's libebur128).
    struct LoudnessFigures
    {
        double integratedLufs = 0.0; // -inf: all below the absolute gate (silence)
        double rangeLu = 0.0;        // loudness range (EBU Tech 3342)
        double truePeakDbtp = 0.0;   // largest over the channels, 4x oversampled below 96 kHz
        double samplePeakDbfs = 0.0; // largest |sample| over the channels
        // The true peak read at 16x (see TruePeak16x.h), which sharp
        // transients take above the 4x figure; -inf: not measured.
        double truePeak16xDbtp = -std::numeric_limits<double>::infinity();

        // What a ceiling is held to: the higher of the two readings.
        double highestTruePeakDbtp() const { return truePeak16xDbtp > truePeakDbtp ? truePeak16xDbtp : truePeakDbtp; }
    };

    // One constant gain that brings a stream to a loudness target without
    // letting its true peak pass a ceiling: never a limiter, so when the
    // ceiling holds the gain back, the target is not reached and this says so.
    struct LoudnessGain
    {
        double gainDb = 0.0;
        bool limitedByCeiling = false;
        bool silent = false;       // nothing to measure: no gain
        double reachedLufs = 0.0;  // integrated loudness after the gain
        double truePeakDbtp = 0.0; // true peak after the gain
    };

    // The gain keeps the true peak (the higher reading) `headroomDb` under
    // the ceiling: room for
    // what the conversion to the output's format adds to the peak.
    LoudnessGain decideLoudnessGain (const LoudnessFigures& measured, double targetLufs, double ceilingDbtp,
                                     double headroomDb = 0.0);
}
