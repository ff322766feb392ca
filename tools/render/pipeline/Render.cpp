/*
 * Drives the two jobs the tool can do over one shared loading step. A render plans the parameter
 * changes and starting state, prepares the hosted plug-in (and an in-process twin when asked),
 * plans the timeline from the latency that preparation reports, runs the blocks, writes the final
 * state and snapshot, commits the outputs and gathers a summary with warnings. An analysis learns
 * from and meters the input in one pass, prepares the plug-in only to read the correction it
 * starts with, and commits its outputs without writing audio.
 */
#include "Render.h"

#include "HostedParameters.h"
#include "HostedPlugin.h"
#include "InProcessTwin.h"
#include "Loudness.h"
#include "RenderInputs.h"
#include "RenderLoop.h"
#include "RenderOutputs.h"
#include "RenderPlan.h"
#include "StopRequests.h"
#include "VoiceReport.h"

#include <cmath>
#include <cstdio>

namespace lirovan::render
{
    namespace
    {
        HostedPlugin& withChannels (HostedPlugin& hosted, int channels)
        {
            // The channels are set here so that HostedParameters, built next in Loaded, is built
            // from a plug-in that already has them.
            hosted.setChannels (channels);
            return hosted;
        }

        // Loading, the same for a render and an analysis: every file is
        // checked before the plug-in loads, and the play head outlives the
        // plug-in that points to it.
        struct Loaded
        {
            // The comma runs checkDistinctFiles before any file is opened; later initialisers can
            // call rate() and channels() only because inputs is declared first, and hosted is
            // built before parameters for the same reason.
            explicit Loaded (const Options& options)
                : inputs ((checkDistinctFiles (options), options)),
                  outputs (options, inputs.format, rate(), channels()),
                  playHead (rate()),
                  hosted (pluginBundle (options)),
                  parameters (withChannels (hosted, channels()))
            {
            }

            int channels() const { return inputs.audio.channels(); }
            double rate() const { return inputs.audio.sampleRate(); }

            RenderInputs inputs;
            RenderOutputs outputs;
            RenderPlayHead playHead;
            HostedPlugin hosted;
            const HostedParameters parameters;
        };

        // What every summary says: the input, the preparation and the voice
        // the plug-in started from.
        RenderSummary summaryOf (const Loaded& loaded, const StartingState& start, int latency)
        {
            RenderSummary summary;
            summary.inputSamples = loaded.inputs.audio.length();
            summary.channels = loaded.channels();
            summary.sampleRate = loaded.rate();
            summary.format = loaded.inputs.format;
            summary.latency = latency;
            summary.learnedSeconds = start.learnedSeconds;
            summary.learnedVoice = start.learnedVoice;
            summary.warnings = loaded.inputs.audio.warnings();
            // Warnings from the input come first, then the notes from planning the starting state.
            summary.warnings.insert (summary.warnings.end(), start.notes.begin(), start.notes.end());
            return summary;
        }

        // Less than this short of the target is a rounding of the meter, not news.
        constexpr double shortfallWorthAWarningLu = 0.05;

        // What the user should hear about the written output: the loudness
        // target missed or not measurable, and clipping.
        void addOutputWarnings (RenderSummary& summary, const Options& options)
        {
            char text[300];
            // At most one loudness warning is given: silence first, then the limiter, then the
            // ceiling. With -14 LUFS asked for, -14.30 reached is a shortfall of 0.30 and is
            // warned of; -14.03 is 0.03 and is not; a louder result gives a negative shortfall and
            // no warning.
            if (summary.loudnessDelivered)
            {
                const auto& g = summary.loudnessGain;
                if (g.silent)
                {
                    summary.warnings.push_back ("the output has no loudness to measure (silence); it was written without gain");
                }
                else if (summary.limiter && *options.loudness - summary.loudnessAfter.integratedLufs >= shortfallWorthAWarningLu)
                {
                    std::snprintf (text, sizeof (text), "even with the limiter the output reaches %.2f LUFS, not the %.1f LUFS asked for",
                                   summary.loudnessAfter.integratedLufs, *options.loudness);
                    summary.warnings.push_back (text);
                }
                else if (g.limitedByCeiling && *options.loudness - summary.loudnessAfter.integratedLufs >= shortfallWorthAWarningLu)
                {
                    std::snprintf (text, sizeof (text), "the true-peak ceiling of %.1f dBTP held the gain to %+.2f dB: "
                                                        "the output reaches %.2f LUFS, not the %.1f LUFS asked for (--limiter reaches it)",
                                   options.truePeakCeiling, g.gainDb, summary.loudnessAfter.integratedLufs, *options.loudness);
                    summary.warnings.push_back (text);
                }
            }

            // A peak of 1.12 reads as about +0.98 dBFS.
            if (summary.clippedSamples > 0)
            {
                std::snprintf (text, sizeof (text), "%lld samples clipped at full scale in the %s output (peak %+.2f dBFS)",
                               (long long) summary.clippedSamples, sampleFormatName (summary.format).toRawUTF8(),
                               20.0 * std::log10 (summary.peak));
                summary.warnings.push_back (text);
            }
        }
    }

    RenderSummary render (const Options& options)
    {
        Loaded loaded (options);
        auto& [inputs, outputs, playHead, hosted, parameters] = loaded;
        const int channels = loaded.channels();
        const double rate = loaded.rate();

        // Planning: the changes, checked against the hosted plug-in; the
        // voice learned ahead or given, in the state it starts from; the
        // preparation, which sets the latency; the timeline.
        const auto changes = planChanges (options.settings, inputs.events, parameters);
        const auto start = planStartingState (options, inputs.stateIn, parameters, hosted);
        // Any voice learned ahead is saved now, before the render runs.
        if (start.learnedVoice)
            outputs.saveVoiceLearnedAhead (*start.learnedVoice, start.learnedAtRate);

        std::unique_ptr<InProcessTwin> twin;
        if (options.needsInProcessTwin())
            twin = std::make_unique<InProcessTwin> (channels);

        RenderInstances instances { hosted, parameters, twin.get() };
        // The latency comes only from this preparation, so the timeline and the output size can be
        // planned only after it.
        const int latency = prepareInstances (instances, start.state, changes.initial, rate,
                                              options.blocks.maximumBlockSize(), playHead);
        const auto timeline = planTimeline (inputs.audio.length(), latency, options.keepLatency, changes.automation);
        // A too-large output fails here, before any block is rendered.
        checkOutputSize (options.output, inputs.format, channels, timeline.outputEnd - timeline.outputStart);

        // A report measures the input as read and the output as written.
        const bool reporting = options.report != juce::File();
        std::unique_ptr<LoudnessMeter> inputMeter, outputMeter;
        if (reporting)
        {
            inputMeter = std::make_unique<LoudnessMeter> (channels, rate);
            // With --loudness the delivery measures the written output instead, and its after
            // figures become the report's output loudness below.
            if (! options.loudness)
            {
                outputMeter = std::make_unique<LoudnessMeter> (channels, rate);
                outputs.measureWith (outputMeter.get());
            }
        }

        // Running.
        pauseIfAsked ("rendering", options.input);
        runBlocks (instances, inputs.audio, outputs, changes.automation, timeline, options.blocks, playHead,
                   inputMeter.get());
        pauseIfAsked ("writing", options.input);

        // Writing: what the plug-in holds at the end, then every output in
        // place at once.
        std::optional<VoiceReport> finalVoice;
        // The final state is read while the plug-in is still prepared; a report needs it for the
        // final voice even when no state file is asked for.
        if (outputs.needFinalState() || reporting)
        {
            const auto state = finalStateOf (hosted);
            outputs.writeFinalState (state, rate);
            if (reporting)
                finalVoice = voiceReportFromState (state, rate);
        }

        // The play head is detached here while Loaded still holds it.
        hosted.instance().releaseResources();
        hosted.instance().setPlayHead (nullptr);

        if (twin != nullptr)
            outputs.writeSnapshot (*twin, options.snapshotScale, options.snapshotDark);

        outputs.commit();

        auto summary = summaryOf (loaded, start, latency);
        summary.outputSamples = outputs.audio().samplesWritten();
        summary.clippedSamples = outputs.audio().clipping().clipped;
        summary.peak = outputs.audio().clipping().peak;
        if (finalVoice)
        {
            summary.correction = finalVoice->gains;
            // The element after the bands is read as a frame count; the voice from the end of the
            // render is reported only when none was learned ahead and that count is positive.
            const float frames = finalVoice->voice[lirovan::Engine::numBands];
            if (! summary.learnedVoice && frames > 0.0f)
            {
                summary.learnedVoice = finalVoice->voice;
                summary.learnedWhileRendering = true;
            }
        }
        if (inputMeter != nullptr)
            summary.inputLoudness = inputMeter->figures();
        if (outputMeter != nullptr)
            summary.outputLoudness = outputMeter->figures();
        if (const auto& delivered = outputs.delivered())
        {
            summary.loudnessDelivered = true;
            summary.loudnessBefore = delivered->before;
            summary.loudnessAfter = delivered->after;
            summary.loudnessGain = delivered->gain;
            summary.limiter = delivered->limiter;
            if (reporting)
                summary.outputLoudness = delivered->after;
        }
        addOutputWarnings (summary, options);
        return summary;
    }

    RenderSummary analyze (const Options& options)
    {
        Loaded loaded (options);
        auto& [inputs, outputs, playHead, hosted, parameters] = loaded;
        const int channels = loaded.channels();
        const double rate = loaded.rate();
        // An analysis plans the settings with no automation events.
        const auto changes = planChanges (options.settings, {}, parameters);

        // One pass over the input: learning, and the meter beside it.
        LoudnessMeter meter (channels, rate);
        const auto start = planStartingState (options, inputs.stateIn, parameters, hosted,
                                              [&] (const juce::File& file, const juce::AudioBuffer<float>& chunk, int count) {
                                                  // The callback sees every file learned from; only
                                                  // chunks of the input itself reach the meter, so
                                                  // --learn-from files do not change the input
                                                  // loudness.
                                                  if (file == options.input)
                                                      meter.add (chunk.getArrayOfReadPointers(), count);
                                              });

        if (start.learnedVoice)
            outputs.saveVoiceLearnedAhead (*start.learnedVoice, start.learnedAtRate);

        // The correction is the one the plug-in starts the render with.
        RenderInstances instances { hosted, parameters, nullptr };
        // The plug-in is prepared only so that its state holds the correction it would start a
        // render with; the latency goes into the summary.
        const int latency = prepareInstances (instances, start.state, changes.initial, rate,
                                              options.blocks.maximumBlockSize(), playHead);
        const auto state = finalStateOf (hosted);
        outputs.writeFinalState (state, rate);
        hosted.instance().releaseResources();
        hosted.instance().setPlayHead (nullptr);
        outputs.commit();

        auto summary = summaryOf (loaded, start, latency);
        summary.correction = voiceReportFromState (state, rate).gains;
        summary.inputLoudness = meter.figures();
        return summary;
    }
}
