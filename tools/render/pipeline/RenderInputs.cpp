/*
 * Reads and checks what a render needs before the plug-in loads, so a bad file fails early; also
 * refuses file names that collide between outputs or between an output and an input, and picks the
 * plug-in bundle to host.
 */
#include "RenderInputs.h"
#include "ToolError.h"

#include <juce_audio_processors/juce_audio_processors.h>

#ifndef LIROVAN_VST3_BUNDLE
 #define LIROVAN_VST3_BUNDLE ""
#endif

namespace lirovan::render
{
    namespace
    {
        juce::MemoryBlock loadFile (const juce::File& file, const char* what)
        {
            // A missing file gets its own message before the regular-file check.
            if (! file.existsAsFile())
                throw ToolError (std::string ("no such ") + what + " file: " + quoted (file));
            checkRegularInput (file, (std::string (what) + " file").c_str());
            juce::MemoryBlock data;
            if (! file.loadFileAsData (data))
                throw ToolError (std::string ("cannot read the ") + what + " file " + quoted (file));
            return data;
        }

        std::vector<AutomationEvent> loadAutomation (const juce::File& file)
        {
            // An empty File means no automation was named, so there are no events.
            if (file == juce::File())
                return {};

            const auto text = loadFile (file, "automation");
            try
            {
                return parseAutomation (text.toString());
            }
            catch (const ToolError& e)
            {
                throw ToolError ("bad automation in " + quoted (file) + ": " + e.what());
            }
        }

        // A state file must at least be the plug-in's stored-XML form with
        // its "STATE" root; anything else would be ignored by the plug-in
        // without a word, and the render would quietly use defaults.
        std::optional<juce::MemoryBlock> loadState (const juce::File& file)
        {
            if (file == juce::File())
                return std::nullopt;

            auto data = loadFile (file, "state");
            // The root tag is compared without regard to case.
            const auto xml = juce::AudioProcessor::getXmlFromBinary (data.getData(), (int) data.getSize());
            if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase ("STATE"))
                throw ToolError (quoted (file) + " is not a saved state of the plug-in");
            return data;
        }
    }

    RenderInputs::RenderInputs (const Options& options)
        : audio (options.input),
          format (options.analyzeOnly ? SampleFormat::float32 : resolveSampleFormat (options.format, audio, options.output)),
          events (loadAutomation (options.automation)),
          stateIn (loadState (options.stateIn))
    {
    }

    void checkDistinctFiles (const Options& o)
    {
        // Each named output is checked against those before it and then added; naming one file for
        // both --state-out and --voice-json fails at the second.
        juce::Array<juce::File> outputs { o.output };
        for (const auto& f : { o.stateOut, o.voiceJson, o.snapshot, o.report })
            if (f != juce::File())
            {
                if (outputs.contains (f))
                    throw ToolError (quoted (f) + " is named for two outputs");
                outputs.add (f);
            }

        juce::Array<juce::File> inputs { o.input, o.stateIn, o.automation, o.voiceIn };
        for (const auto& f : o.learnFrom)
            inputs.add (f);
        // Empty entries among the inputs are skipped, and every --learn-from file is checked too.
        for (const auto& in : inputs)
            if (in != juce::File() && outputs.contains (in))
                throw ToolError ("an output would overwrite the input " + quoted (in));
    }

    juce::File pluginBundle (const Options& options)
    {
        return options.plugin != juce::File() ? options.plugin : juce::File (juce::String (LIROVAN_VST3_BUNDLE));
    }
}
