#include "Render.h"

#include "AudioFileIO.h"
#include "Automation.h"
#include "BlockPlanner.h"
#include "HostedPlugin.h"
#include "ParameterTable.h"
#include "Progress.h"
#include "Snapshot.h"
#include "StagedFile.h"
#include "ToolError.h"
#include "VoiceReport.h"

#include "PluginProcessor.h"

#include <cstring>

#ifndef LIROVAN_VST3_BUNDLE
 #define LIROVAN_VST3_BUNDLE ""
#endif

namespace lirovan::render
{
    std::atomic<bool> renderInterrupted { false };

    namespace
    {
        std::string quoted (const juce::File& f) { return "\"" + f.getFullPathName().toStdString() + "\""; }

        // The transport of an offline bounce: playing, at the block's position.
        class RenderPlayHead : public juce::AudioPlayHead
        {
        public:
            explicit RenderPlayHead (double rate) : sampleRate (rate) {}

            juce::Optional<PositionInfo> getPosition() const override
            {
                PositionInfo info;
                info.setIsPlaying (true);
                info.setTimeInSamples (position);
                info.setTimeInSeconds ((double) position / sampleRate);
                return info;
            }

            int64_t position = 0;

        private:
            double sampleRate;
        };

        // A parameter change, resolved: which of the tool's parameters and
        // the normalised value both plug-in instances receive.
        struct Change
        {
            int64_t sample = 0;
            int parameter = 0;
            float normalised = 0.0f;
        };

        // One parameter of the plug-in as the render addresses it: in the
        // hosted instance and, when there is one, in the in-process twin.
        struct ParameterTarget
        {
            juce::AudioProcessorParameter* hosted = nullptr;
            juce::AudioProcessorParameter* twin = nullptr;
        };

        juce::MemoryBlock loadFile (const juce::File& file, const char* what)
        {
            if (! file.existsAsFile())
                throw ToolError (std::string ("no such ") + what + " file: " + quoted (file));
            juce::MemoryBlock data;
            if (! file.loadFileAsData (data))
                throw ToolError (std::string ("cannot read the ") + what + " file " + quoted (file));
            return data;
        }

        // A state file must at least be the plug-in's stored-XML form with
        // its "STATE" root; anything else would be ignored by the plug-in
        // without a word, and the render would quietly use defaults.
        void checkStateBytes (const juce::MemoryBlock& data, const juce::File& file)
        {
            const auto xml = juce::AudioProcessor::getXmlFromBinary (data.getData(), (int) data.getSize());
            if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase ("STATE"))
                throw ToolError (quoted (file) + " is not a saved state of the plug-in");
        }

        void checkDistinctFiles (const Options& o)
        {
            juce::Array<juce::File> outputs { o.output };
            for (const auto& f : { o.stateOut, o.voiceJson, o.snapshot })
                if (f != juce::File())
                {
                    if (outputs.contains (f))
                        throw ToolError (quoted (f) + " is named for two outputs");
                    outputs.add (f);
                }

            for (const auto& in : { o.input, o.stateIn, o.automation })
                if (in != juce::File() && outputs.contains (in))
                    throw ToolError ("an output would overwrite the input " + quoted (in));
        }
    }

    RenderSummary render (const Options& options)
    {
        checkDistinctFiles (options);

        //======================================================================
        // Everything that can be checked is checked before the plug-in loads.
        InputFile input (options.input);
        const int channels = input.channels();
        const double rate = input.sampleRate();
        const auto format = resolveSampleFormat (options.format, input, options.output);

        std::vector<AutomationEvent> events;
        if (options.automation != juce::File())
        {
            const auto text = loadFile (options.automation, "automation");
            try
            {
                events = parseAutomation (text.toString());
            }
            catch (const ToolError& e)
            {
                throw ToolError ("bad automation in " + quoted (options.automation) + ": " + e.what());
            }
        }

        std::optional<juce::MemoryBlock> stateIn;
        if (options.stateIn != juce::File())
        {
            stateIn = loadFile (options.stateIn, "state");
            checkStateBytes (*stateIn, options.stateIn);
        }

        // The in-process processor: the reference for the parameters' IDs and
        // ranges, and, for --voice-json and --snapshot, a twin that renders
        // alongside the hosted plug-in.
        auto reference = std::make_unique<LirovanAudioProcessor>();
        const ParameterTable table (*reference);
        const bool twinRuns = options.needsInProcessTwin();

        std::vector<Change> initial;
        for (const auto& s : options.settings)
        {
            const int index = table.indexOf (s.id);
            initial.push_back ({ 0, index, table.normalise (index, table.parseValue (index, s.value)) });
        }

        std::vector<Change> changes;
        for (const auto& e : events)
        {
            int index = 0;
            float normalised = 0.0f;
            try
            {
                index = table.indexOf (e.id);
                normalised = table.normalise (index, e.value);
            }
            catch (const ToolError& error)
            {
                throw ToolError ("bad automation event at sample " + std::to_string (e.sample) + ": " + error.what());
            }
            changes.push_back ({ e.sample, index, normalised });
        }

        // Outputs get their temporary files now, so an unwritable folder
        // fails before the work.
        std::unique_ptr<OutputFile> output;
        std::unique_ptr<StagedFile> stateOut, voiceJson, snapshot;
        if (options.stateOut != juce::File())  stateOut = std::make_unique<StagedFile> (options.stateOut);
        if (options.voiceJson != juce::File()) voiceJson = std::make_unique<StagedFile> (options.voiceJson);
        if (options.snapshot != juce::File())  snapshot = std::make_unique<StagedFile> (options.snapshot);
        output = std::make_unique<OutputFile> (options.output, format, rate, channels);

        //======================================================================
        const auto bundle = options.plugin != juce::File() ? options.plugin
                                                           : juce::File (juce::String (LIROVAN_VST3_BUNDLE));
        RenderPlayHead playHead (rate); // outlives the plug-in that points to it
        HostedPlugin hosted (bundle);
        auto& plugin = hosted.instance();
        hosted.setChannels (channels);

        std::vector<ParameterTarget> targets (table.entries().size());
        const auto targetFor = [&] (int index) -> ParameterTarget&
        {
            auto& t = targets[(size_t) index];
            if (t.hosted == nullptr)
            {
                const auto& id = table.entries()[(size_t) index].id;
                t.hosted = &hosted.parameter (id);
                if (twinRuns)
                    t.twin = reference->parameters.getParameter (id);
            }
            return t;
        };
        for (const auto& c : initial)
            targetFor (c.parameter);
        for (const auto& c : changes)
            targetFor (c.parameter);

        LirovanAudioProcessor* twin = twinRuns ? reference.get() : nullptr;
        if (twin != nullptr)
        {
            const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
            if (! twin->setBusesLayout ({ { set }, { set } }))
                throw ToolError ("the in-process plug-in refuses " + set.getDescription().toStdString());
        }

        // Restored state first, then the --set values, all before the
        // preparation: as a DAW opens a project. Off the transport, the
        // framework's VST3 host hands a parameter value to the plug-in's
        // controller at once, so the preparation already sees it.
        if (stateIn)
        {
            hosted.restoreState (*stateIn);
            if (twin != nullptr)
                twin->setStateInformation (stateIn->getData(), (int) stateIn->getSize());
        }

        for (const auto& c : initial)
        {
            auto& t = targets[(size_t) c.parameter];
            t.hosted->setValue (c.normalised);
            if (t.twin != nullptr)
                t.twin->setValueNotifyingHost (c.normalised);
        }

        const int maxBlock = options.blocks.maximumBlockSize();
        plugin.setPlayHead (&playHead);
        plugin.setNonRealtime (true);
        plugin.prepareToPlay (rate, maxBlock);

        // The framework's VST3 host reads the plug-in's latency before it
        // activates the plug-in, whose preparation is what sets it; the new
        // value then arrives as an asynchronous restart request, which a
        // command-line host without a running message loop never sees.
        // Preparing a second time reads the latency the first one set (a
        // preparation resets the plug-in completely, so nothing else changes).
        plugin.releaseResources();
        plugin.prepareToPlay (rate, maxBlock);

        if (twin != nullptr)
        {
            twin->setNonRealtime (true);
            twin->prepareToPlay (rate, maxBlock);
        }

        const int latency = plugin.getLatencySamples();
        if (latency < 0 || latency > (1 << 20))
            throw ToolError ("the plug-in reports a latency of " + std::to_string (latency) + " samples");
        if (twin != nullptr && twin->getLatencySamples() != latency)
            throw ToolError ("the hosted plug-in and this tool's engine report different latencies");

        // The plug-in runs over the input and then over `latency` samples of
        // silence, so that the whole input comes out of its delay line.
        const int64_t inputLength = input.length();
        const int64_t total = inputLength + latency;
        // Compensating the delay drops its first `latency` samples, which
        // leaves exactly the input's length.
        const int64_t outputStart = options.keepLatency ? 0 : latency;
        const int64_t outputEnd = total;

        for (const auto& c : changes)
            if (c.sample >= total)
                throw ToolError ("automation event at sample " + std::to_string (c.sample)
                                 + " lies past the end of the render (" + std::to_string (total)
                                 + " samples: the input and the plug-in's delay)");

        //======================================================================
        juce::AudioBuffer<float> hostBuffer (channels, maxBlock), twinBuffer;
        if (twin != nullptr)
            twinBuffer.setSize (channels, maxBlock);
        juce::MidiBuffer midi;

        BlockPlanner planner (options.blocks);
        Progress progress (total);
        size_t nextChange = 0;

        for (int64_t position = 0; position < total;)
        {
            if (renderInterrupted.load())
                throw ToolError ("interrupted");

            // Changes due at this sample go to both instances before the
            // block; the hosted one receives them in this block's parameter
            // queue, so they are in force from its first sample.
            for (; nextChange < changes.size() && changes[nextChange].sample == position; ++nextChange)
            {
                const auto& c = changes[nextChange];
                auto& t = targets[(size_t) c.parameter];
                t.hosted->setValue (c.normalised);
                if (t.twin != nullptr)
                    t.twin->setValueNotifyingHost (c.normalised);
            }

            const int64_t stop = nextChange < changes.size() ? changes[nextChange].sample : total;
            const int n = planner.next (position, total, stop);

            input.readNext (hostBuffer, 0, n);
            juce::AudioBuffer<float> block (hostBuffer.getArrayOfWritePointers(), channels, n);

            if (twin != nullptr)
                for (int c = 0; c < channels; ++c)
                    twinBuffer.copyFrom (c, 0, hostBuffer, c, 0, n);

            playHead.position = position;
            plugin.processBlock (block, midi);
            midi.clear();

            if (twin != nullptr)
            {
                juce::AudioBuffer<float> twinBlock (twinBuffer.getArrayOfWritePointers(), channels, n);
                twin->processBlock (twinBlock, midi);
                midi.clear();

                for (int c = 0; c < channels; ++c)
                    if (std::memcmp (hostBuffer.getReadPointer (c), twinBuffer.getReadPointer (c), sizeof (float) * (size_t) n) != 0)
                        throw ToolError ("the hosted plug-in's output differs from this tool's own engine near sample "
                                         + std::to_string (position) + "; --voice-json and --snapshot need the plug-in "
                                           "built together with this tool");
            }

            // Keep the part of the block that lies in the output range.
            const int64_t from = std::max (position, outputStart);
            const int64_t to = std::min (position + n, outputEnd);
            if (to > from)
                output->write (hostBuffer, (int) (from - position), (int) (to - from));

            position += n;
            progress.update (position);
        }

        progress.finish();

        //======================================================================
        if (stateOut != nullptr)
        {
            const auto state = hosted.saveState();
            if (state.isEmpty())
                throw ToolError ("the plug-in gave no state");
            stateOut->write (state);
        }

        plugin.releaseResources();
        plugin.setPlayHead (nullptr);

        if (voiceJson != nullptr)
        {
            const auto json = toJson (readVoiceReport (twin->engine));
            voiceJson->write (json.toRawUTF8(), json.getNumBytesAsUTF8());
        }

        if (snapshot != nullptr)
            snapshot->write (encodePng (paintEditor (*twin, options.snapshotScale, options.snapshotDark)));

        // All done: put every output in place.
        output->commit();
        for (auto* staged : { stateOut.get(), voiceJson.get(), snapshot.get() })
            if (staged != nullptr)
                staged->commit();

        RenderSummary summary;
        summary.inputSamples = inputLength;
        summary.outputSamples = output->samplesWritten();
        summary.channels = channels;
        summary.sampleRate = rate;
        summary.format = format;
        summary.latency = latency;
        return summary;
    }
}
