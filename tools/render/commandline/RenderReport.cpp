/*
 * Builds a one-line JSON report of a render run from the parsed options and the render summary.
 * Small helpers turn non-finite numbers, absent loudness figures and unset files into JSON null,
 * and turn per-band arrays into lists. reportLine assembles the input and output paths, loudness
 * before and after, the learned voice, the correction, the loudness gain with its limiter figures,
 * the timing and the warnings into one object. It then serializes that object.
 */
#include "RenderReport.h"

#include <cmath>

namespace lirovan::render
{
    namespace
    {
        // JSON has no infinities: the integrated loudness of silence, and
        // the peaks of an all-zero stream, are null.
        juce::var number (double v)
        {
            // A non-finite value, whether infinite or NaN, becomes a void var, which the JSON
            // writer emits as null.
            return std::isfinite (v) ? juce::var (v) : juce::var();
        }

        juce::var loudness (const std::optional<LoudnessFigures>& figures)
        {
            if (! figures)
                return {};
            // The raw object is owned by the reference-counted var that wraps it when it is
            // returned.
            auto* o = new juce::DynamicObject();
            o->setProperty ("integratedLufs", number (figures->integratedLufs));
            o->setProperty ("rangeLu", number (figures->rangeLu));
            o->setProperty ("truePeakDbtp", number (figures->truePeakDbtp));
            o->setProperty ("truePeak16xDbtp", number (figures->truePeak16xDbtp));
            o->setProperty ("samplePeakDbfs", number (figures->samplePeakDbfs));
            return juce::var (o);
        }

        juce::var bands (const float* values)
        {
            juce::Array<juce::var> list;
            // Reads exactly numBands floats, so the caller's array must hold at least that many.
            for (int b = 0; b < lirovan::Engine::numBands; ++b)
                list.add (number ((double) values[b]));
            return list;
        }

        juce::var fileName (const juce::File& f)
        {
            // A default-constructed File marks an unset path, which is reported as null rather
            // than an empty string.
            return f != juce::File() ? juce::var (f.getFullPathName()) : juce::var();
        }
    }

    juce::String reportLine (const Options& options, const RenderSummary& summary, double seconds)
    {
        auto* report = new juce::DynamicObject();
        // Holding the object in a var from the start frees it when the function returns, and gives
        // toString a var to serialize.
        const juce::var keep (report);

        report->setProperty ("input", fileName (options.input));
        // Analyze-only runs write no file, so the output is null even when a path was given.
        report->setProperty ("output", options.analyzeOnly ? juce::var() : fileName (options.output));
        report->setProperty ("inputLoudness", loudness (summary.inputLoudness));
        report->setProperty ("outputLoudness", loudness (summary.outputLoudness));
        report->setProperty ("clippedSamples", (juce::int64) summary.clippedSamples);

        juce::var learned;
        if (summary.learnedVoice)
        {
            auto* o = new juce::DynamicObject();
            learned = juce::var (o);
            o->setProperty ("bands", bands (summary.learnedVoice->data()));
            // Learned while rendering, the voice is a running average over
            // the last voiced frames: its frame count says how many.
            const double frames = (*summary.learnedVoice)[lirovan::Engine::numBands];
            // The entry after the bands holds the frame count, so learnedVoice must hold numBands
            // + 1 values. For example, with hopSize 512 at 48000 Hz, 375 frames give 4 seconds.
            const double voiced = summary.learnedWhileRendering ? frames * lirovan::Engine::hopSize / summary.sampleRate
                                                                : summary.learnedSeconds;
            o->setProperty ("voicedSeconds", voiced);
            o->setProperty ("learnedAhead", ! summary.learnedWhileRendering);
        }
        report->setProperty ("learnedVoice", learned);
        report->setProperty ("correction", summary.correction ? bands (summary.correction->data()) : juce::var());

        juce::var gain;
        if (summary.loudnessDelivered)
        {
            auto* o = new juce::DynamicObject();
            gain = juce::var (o);
            o->setProperty ("gainDb", number (summary.loudnessGain.gainDb));
            o->setProperty ("limitedByCeiling", summary.loudnessGain.limitedByCeiling);
            o->setProperty ("targetLufs", number (*options.loudness));
            o->setProperty ("ceilingDbtp", number (options.truePeakCeiling));
            juce::var limiter;
            if (summary.limiter)
            {
                auto* l = new juce::DynamicObject();
                limiter = juce::var (l);
                l->setProperty ("largestReductionDb", summary.limiter->largestReductionDb);
                l->setProperty ("meanReductionDb", summary.limiter->meanReductionDb);
                l->setProperty ("secondsAbove1Db", summary.limiter->secondsAbove1Db);
            }
            o->setProperty ("limiter", limiter);
        }
        report->setProperty ("loudnessGain", gain);

        // A zero sample rate yields 0 seconds instead of a division by zero.
        const double audioSeconds = summary.sampleRate > 0.0 ? (double) summary.inputSamples / summary.sampleRate : 0.0;
        report->setProperty ("seconds", seconds);
        // Speed is audio seconds per wall-clock second. For example, 60 s rendered in 2 s gives
        // 30, and zero elapsed time gives 0.
        report->setProperty ("speed", seconds > 0.0 ? audioSeconds / seconds : 0.0);

        juce::Array<juce::var> warnings;
        for (const auto& w : summary.warnings)
            warnings.add (juce::String (w));
        report->setProperty ("warnings", warnings);

        // The true argument keeps the JSON on one line, and the appended newline ends the record.
        return juce::JSON::toString (keep, true) + "\n";
    }
}
