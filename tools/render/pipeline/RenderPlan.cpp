/*
 * Turns command-line input into a resolved plan before any audio runs. planChanges maps each --set
 * value and automation event to a parameter index and a normalised value. planTimeline sizes the
 * render around the plug-in's latency. planStartingState picks the state the plug-in starts from,
 * carrying a voice that was given or learned ahead from whole files. planChanges and planTimeline
 * throw on the first bad entry, so no plan with a mistake in it reaches the render.
 */
#include "RenderPlan.h"
#include "FileIdentity.h"
#include "LearnedVoice.h"
#include "ToolError.h"

#include <set>

namespace lirovan::render
{
    ParameterChanges planChanges (const std::vector<ParameterSetting>& settings,
                                  const std::vector<AutomationEvent>& events,
                                  const HostedParameters& parameters)
    {
        ParameterChanges planned;

        // A --set the plug-in refuses is a mistake on the command line.
        for (const auto& s : settings)
        {
            try
            {
                const int index = parameters.indexOf (s.id);
                // --set values arrive as text, so they are parsed first and the raw text also goes
                // to normalise. Every initial change sits at sample 0.
                planned.initial.push_back ({ 0, index, parameters.normalise (index, parameters.parseValue (index, s.value), s.value) });
            }
            catch (const ToolError& error)
            {
                // Any ToolError from indexOf, parseValue or normalise becomes a UsageError that
                // names --set.
                throw UsageError ("--set " + std::string (error.what()));
            }
        }

        for (const auto& e : events)
        {
            try
            {
                const int index = parameters.indexOf (e.id);
                // Automation values are already numbers, so only normalise is applied. The events
                // are kept in the order they came.
                planned.automation.push_back ({ e.sample, index, parameters.normalise (index, e.value) });
            }
            catch (const ToolError& error)
            {
                throw ToolError ("bad automation event at sample " + std::to_string (e.sample) + ": " + error.what());
            }
        }

        return planned;
    }

    Timeline planTimeline (int64_t inputLength, int latency, bool keepLatency,
                           const std::vector<ParameterChange>& automation)
    {
        Timeline t;
        t.inputLength = inputLength;
        // The plug-in runs over the input and then over `latency` samples of
        // silence, so that the whole input comes out of its delay line.
        t.total = inputLength + latency;
        // Compensating the delay drops its first `latency` samples, which
        // leaves exactly the input's length.
        t.outputStart = keepLatency ? 0 : latency;
        // For example, 48000 input samples with latency 64 give a total of 48064. With
        // compensation outputStart is 64, so 48000 samples are kept; with keepLatency all 48064
        // are kept.
        t.outputEnd = t.total;

        // An event at or beyond the total would fall after the last rendered sample, so it is
        // refused instead of silently dropped.
        for (const auto& c : automation)
            if (c.sample >= t.total)
                throw ToolError ("automation event at sample " + std::to_string (c.sample)
                                 + " lies past the end of the render (" + std::to_string (t.total)
                                 + " samples: the input and the plug-in's delay)");
        return t;
    }

    StartingState planStartingState (const Options& options, const std::optional<juce::MemoryBlock>& stateIn,
                                     const HostedParameters& parameters, HostedPlugin& hosted,
                                     const ReadObserver& observe)
    {
        StartingState start;
        start.state = stateIn;

        // The voice is written into --state-in when it is given, or otherwise into the plug-in's
        // state as it loaded.
        const auto withVoice = [&] (const LearnedVoice& voice) {
            start.state = stateWithVoice (stateIn ? *stateIn : hosted.saveState(), voice);
        };

        // --voice-in takes precedence over learning ahead. With a library name the voice comes
        // from the library, otherwise from the profile file.
        if (options.voiceIn != juce::File())
        {
            withVoice (options.voiceInName.isNotEmpty() ? voiceFromLibrary (options.voiceInName, options.voiceIn) : readVoiceProfile (options.voiceIn));
        }
        else if (options.learnsAhead())
        {
            // Each recording heard once, however often or by whatever
            // name it is given; the input, learned first, keeps its place.
            std::set<FileIdentity> heard;
            // Marking the input as heard first keeps it out of the --learn-from list. It is then
            // learned exactly once, at the end. For example, --learn-first with --learn-from a.wav
            // input.wav gives the sources a.wav, input.wav.
            if (options.learnFirst)
                heard.insert (identityOf (options.input));
            std::vector<juce::File> sources;
            for (const auto& f : options.learnFrom)
                if (heard.insert (identityOf (f)).second)
                    sources.push_back (f);
            if (options.learnFirst)
                sources.push_back (options.input);

            // The last --set inGain, if any, is parsed but not normalised, and goes with
            // --state-in to initialInputGainDb.
            std::optional<double> inGain;
            for (const auto& s : options.settings)
                if (s.id == "inGain")
                    inGain = parameters.parseValue (parameters.indexOf (s.id), s.value);

            const auto learned = learnFromFiles (sources, initialInputGainDb (stateIn, inGain), observe);
            start.learnedSeconds = learned.voicedSeconds;
            // With no voiced frames, start.state stays as --state-in and learnedVoice stays empty;
            // only a note records it.
            if (learned.voicedFrames == 0)
            {
                start.notes.push_back ("no voice was heard in what it was to learn from; the plug-in learns as it goes");
            }
            else
            {
                // learnedVoice and learnedAtRate are what RenderOutputs::saveVoiceLearnedAhead can
                // take in place of the plug-in's end state.
                start.learnedVoice = learned.voice;
                start.learnedAtRate = learned.countedAtRate;
                withVoice (learned);
            }
        }

        return start;
    }
}
