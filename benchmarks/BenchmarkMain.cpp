// Runs the benchmarks, then prints the figures that matter side by side:
// the plug-in's cost against the transform floor, real-time factors and the
// worst block against its deadline, each with its target.

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include <cstdio>
#include <map>
#include <string>

namespace
{
    class SummaryReporter : public benchmark::ConsoleReporter
    {
    public:
        void ReportRuns (const std::vector<Run>& runs) override
        {
            // The normal console report is printed first. Only per-iteration runs without an error
            // are kept, which leaves out aggregates such as mean, and a later run with the same
            // name replaces an earlier one.
            ConsoleReporter::ReportRuns (runs);
            for (const auto& run : runs)
                if (run.run_type == Run::RT_Iteration && ! run.error_occurred)
                    results[run.benchmark_name()] = run;
        }

        const Run* find (const std::string& name) const
        {
            const auto it = results.find (name);
            return it != results.end() ? &it->second : nullptr;
        }

        // The adjusted real time is in the run's own unit, and dividing by the unit's multiplier
        // turns it into seconds. For example, 250 in microseconds gives 0.00025.
        static double secondsPerIteration (const Run& run)
        {
            return run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier (run.time_unit);
        }

    private:
        std::map<std::string, Run> results;
    };

    void printSummary (const SummaryReporter& r)
    {
        const auto* floorRun = r.find ("transformFloor");
        // The names are put together exactly as the benchmarks register them, so any change in
        // arguments or registration makes find return nullptr.
        const auto plugin = [&] (const char* args) { return r.find (std::string ("oneSecondOfAudio/") + args); };
        const auto* samplePeak = plugin ("block:512/ch:2/rate:48000/truepeak:0");
        const auto* truePeak = plugin ("block:512/ch:2/rate:48000/truepeak:1");
        const auto* worst = r.find ("worstBlock/truepeak:0/iterations:20");

        std::printf ("\n--- summary: one second of stereo 48 kHz audio ---\n");
        // The floor and the sample-peak run are both needed for the ratios; the true-peak and
        // worst-block lines are printed only when their runs happened.
        if (floorRun == nullptr || samplePeak == nullptr)
        {
            std::printf ("(run all benchmarks for the summary)\n");
            return;
        }

        // One iteration of the floor benchmark is scaled by 48000/1024, i.e. 46.875 hops in a
        // second. An iteration of 20 µs gives 0.9375 ms.
        const double floorSeconds = SummaryReporter::secondsPerIteration (*floorRun) * 48000.0 / 1024.0;
        const double pluginSeconds = SummaryReporter::secondsPerIteration (*samplePeak);
        const auto verdict = [] (bool ok) { return ok ? "met" : "MISSED"; };

        std::printf ("transform floor (2 x 4096-point real FFT per channel per hop): %8.3f ms\n", floorSeconds * 1e3);
        std::printf ("plug-in, sample peak, block 512:                               %8.3f ms  = %.2f x floor  (target <= 4: %s)\n",
                     pluginSeconds * 1e3, pluginSeconds / floorSeconds, verdict (pluginSeconds / floorSeconds <= 4.0));
        // A run covers one second of audio, so its reciprocal is the real-time factor. For
        // example, 2 ms gives 500x.
        std::printf ("real-time factor, sample peak:                                 %8.0f x    (target >= 400: %s)\n",
                     1.0 / pluginSeconds, verdict (1.0 / pluginSeconds >= 400.0));
        if (truePeak != nullptr)
        {
            const double tp = SummaryReporter::secondsPerIteration (*truePeak);
            std::printf ("real-time factor, true peak:                                   %8.0f x    (target >= 250: %s)\n",
                         1.0 / tp, verdict (1.0 / tp >= 250.0));
        }
        if (worst != nullptr)
        {
            // The worst-block benchmark publishes this counter as a percentage of the block's time
            // budget.
            const double pct = worst->counters.at ("of_deadline_pct");
            std::printf ("worst 64-sample block:                                         %8.1f %% of its deadline (target <= 10 %%: %s)\n",
                         pct, verdict (pct <= 10.0));
        }
    }
}

int main (int argc, char** argv)
{
    // JUCE stays set up for the whole run, from before the first benchmark until after the
    // summary.
    const juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);
    // Flags the library does not recognise end the run with status 1 before anything is measured.
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;

    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks (&reporter);
    printSummary (reporter);
    benchmark::Shutdown();
    return 0;
}
