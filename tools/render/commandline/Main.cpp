// lirovan-render: renders an audio file through the plug-in's VST3 bundle,
// hosted as a DAW hosts it. See OptionsParser.cpp for the usage text.

#include "Batch.h"
#include "Interruption.h"
#include "OptionsParser.h"
#include "Progress.h"
#include "Render.h"
#include "RenderReport.h"
#include "StagedFile.h"
#include "StopRequests.h"
#include "ToolError.h"
#include "VoiceLibrary.h"

#include <juce_events/juce_events.h>

#include <cstdio>

namespace
{
    // The exit statuses, the same for every kind of error.
    constexpr int exitDone = 0, exitError = 1, exitUsage = 2, exitInterrupted = 130;

    void printError (const char* message)
    {
        std::fprintf (stderr, "lirovan-render: %s\n", message);
    }

    void printSummary (const lirovan::render::Options& options, const lirovan::render::RenderSummary& summary,
                       double seconds)
    {
        using namespace lirovan::render;
        const double audioSeconds = (double) summary.inputSamples / summary.sampleRate;

        char learned[64] = "";
        if (summary.learnedSeconds >= 0.0)
            std::snprintf (learned, sizeof (learned), ", voice learned from %.1f s", summary.learnedSeconds);

        if (options.analyzeOnly)
            std::printf ("lirovan-render: %s: %.3f s, %s, %g Hz, analysed%s, done in %.3f s\n",
                         options.input.getFileName().toRawUTF8(), audioSeconds,
                         summary.channels == 1 ? "mono" : "stereo", summary.sampleRate, learned, seconds);
        else
            std::printf ("lirovan-render: %s: %.3f s, %s, %g Hz, %s, latency %d%s%s, done in %.3f s (%.1fx real time)\n",
                         options.output.getFileName().toRawUTF8(), audioSeconds,
                         summary.channels == 1 ? "mono" : "stereo", summary.sampleRate,
                         sampleFormatName (summary.format).toRawUTF8(), summary.latency,
                         options.keepLatency ? " kept" : " compensated", learned,
                         seconds, seconds > 0.0 ? audioSeconds / seconds : 0.0);

        if (summary.loudnessDelivered && ! summary.loudnessGain.silent)
            std::printf ("lirovan-render: loudness %.1f LUFS, gain %+.2f dB%s: %.1f LUFS, range %.1f LU, true peak %.1f dBTP, sample peak %.1f dBFS\n",
                         summary.loudnessBefore.integratedLufs, summary.loudnessGain.gainDb,
                         summary.loudnessGain.limitedByCeiling ? " (held back by the true-peak ceiling)" : "",
                         summary.loudnessAfter.integratedLufs, summary.loudnessAfter.rangeLu,
                         summary.loudnessAfter.truePeakDbtp, summary.loudnessAfter.samplePeakDbfs);
        if (summary.limiter && summary.limiter->largestReductionDb > 0.0)
            std::printf ("lirovan-render: limiter down %.1f dB at most, %.2f dB on average, %.1f s more than 1 dB down\n",
                         summary.limiter->largestReductionDb, summary.limiter->meanReductionDb, summary.limiter->secondsAbove1Db);
    }

    // The library, one voice a line (name, seconds, rate, made; tabs
    // between, which no name holds); what is passed over goes to stderr.
    int listVoices()
    {
        const lirovan::voices::VoiceLibrary library (lirovan::voices::VoiceLibrary::defaultFolder());
        const auto listing = library.list();
        for (const auto& v : listing.voices)
        {
            // A voice JSON copied in may not say its rate, nor so its seconds.
            const auto made = v.profile.made ? v.profile.made->formatted ("%Y-%m-%d %H:%M") : juce::String ("-");
            const auto seconds = v.profile.rate > 0.0 ? juce::String (v.profile.voicedSeconds(), 1) + " s" : juce::String ("-");
            const auto rate = v.profile.rate > 0.0 ? juce::String (v.profile.rate) + " Hz" : juce::String ("-");
            std::printf ("%s\t%s\t%s\t%s\n", v.name.toRawUTF8(), seconds.toRawUTF8(), rate.toRawUTF8(), made.toRawUTF8());
        }
        for (const auto& s : listing.skipped)
            std::fprintf (stderr, "lirovan-render: warning: skipped %s: %s\n", s.file.getFullPathName().toRawUTF8(),
                          s.reason.toRawUTF8());
        if (listing.voices.empty())
            std::fprintf (stderr, "lirovan-render: no voices saved in %s\n", library.folder().getFullPathName().toRawUTF8());
        return exitDone;
    }
}

int main (int argc, char** argv)
{
    using namespace lirovan::render;

    const auto started = juce::Time::getMillisecondCounterHiRes();

    juce::StringArray arguments;
    for (int i = 1; i < argc; ++i)
        arguments.add (juce::String (juce::CharPointer_UTF8 (argv[i])));

    Options options;
    try
    {
        options = parseOptions (arguments, juce::File::getCurrentWorkingDirectory());
    }
    catch (const UsageError& e)
    {
        printError (e.what());
        return exitUsage;
    }

    if (options.showHelp)
    {
        std::fputs (usageText().toRawUTF8(), stdout);
        return exitDone;
    }

    if (options.listVoices)
        return listVoices();

    Progress::silenced = options.quiet;

    // Each ends the render at the next block; the output's temporary file is
    // then removed as the error unwinds, so no partial file stays behind.
    countStopSignals();

    // JUCE 7.0.5's message thread is this one: the VST3 host wants its
    // set-up and state calls there, and the editor snapshot needs it.
    const juce::ScopedJuceInitialiser_GUI framework;

    try
    {
        if (options.isBatch())
        {
            Progress::silenced = true;
            return runBatch (options, juce::File::getSpecialLocation (juce::File::currentExecutableFile));
        }

        // A render run again (by hand or by a batch runner) after it
        // finished leaves what it made.
        if (options.skipExisting && options.output.exists())
        {
            if (! options.quiet)
                std::printf ("lirovan-render: skipped %s: it exists\n", options.output.getFullPathName().toRawUTF8());
            return exitDone;
        }

        // The report is staged like every output, so an unwritable folder
        // fails before the work.
        std::unique_ptr<StagedFile> report;
        if (options.report != juce::File())
            report = std::make_unique<StagedFile> (options.report);

        const auto summary = options.analyzeOnly ? analyze (options) : render (options);
        const double seconds = (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0;

        if (report != nullptr)
        {
            const auto line = reportLine (options, summary, seconds);
            report->write (line.toRawUTF8(), line.getNumBytesAsUTF8());
            report->commit();
        }

        if (! options.quiet)
            printSummary (options, summary, seconds);
        for (const auto& w : summary.warnings)
            std::fprintf (stderr, "lirovan-render: warning: %s\n", w.c_str());
        return exitDone;
    }
    catch (const UsageError& e)
    {
        // Found only once the plug-in is loaded (a --set it refuses).
        printError (e.what());
        return exitUsage;
    }
    catch (const std::exception& e)
    {
        printError (e.what());
        return renderInterrupted.load() ? exitInterrupted : exitError;
    }
}
