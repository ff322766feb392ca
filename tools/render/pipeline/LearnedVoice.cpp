#include "LearnedVoice.h"
#include "AudioFileIO.h"
#include "Interruption.h"
#include "Overlap.h"
#include "SavedState.h"
#include "ToolError.h"

#include "VoiceAnalysis.h"

#include <cmath>

namespace lirovan::render
{
    LearnedVoice learnFromFiles (const std::vector<juce::File>& files, float inputGainDb, const ReadObserver& observe)
    {
        lirovan::VoiceAnalysis analysis;
        const float gain = juce::Decibels::decibelsToGain (inputGainDb);
        // The plug-in's input stage leaves a gain this close to one alone.
        const bool unity = std::abs (gain - 1.0f) <= 1.0e-6f;

        constexpr int chunk = 1 << 15;
        for (const auto& file : files)
        {
            InputFile input (file);
            const int channels = input.channels();
            juce::AudioBuffer<float> buffer (channels, chunk);
            analysis.beginRecording (input.sampleRate(), channels);
            // Decoded on a thread of its own while the analysis works.
            ReadAhead reading (input, input.length());

            for (int64_t done = 0; done < input.length();)
            {
                if (renderInterrupted.load())
                    throw ToolError ("interrupted");
                const int n = (int) std::min<int64_t> (chunk, input.length() - done);
                reading.read (buffer, n);
                if (observe)
                    observe (file, buffer, n);
                if (! unity)
                    for (int c = 0; c < channels; ++c)
                        juce::FloatVectorOperations::multiply (buffer.getWritePointer (c), gain, n);
                const float* pointers[2] { buffer.getReadPointer (0), buffer.getReadPointer (channels - 1) };
                analysis.add (pointers, n);
                done += n;
            }
            analysis.endRecording();
        }

        LearnedVoice learned;
        learned.voice = analysis.voice();
        learned.voicedFrames = analysis.voicedFrames();
        learned.voicedSeconds = analysis.voicedSeconds();
        return learned;
    }

    float initialInputGainDb (const std::optional<juce::MemoryBlock>& state, const std::optional<double>& setValue)
    {
        double db = 0.0;
        if (state)
            if (const auto xml = juce::AudioProcessor::getXmlFromBinary (state->getData(), (int) state->getSize()))
                for (const auto* param : xml->getChildWithTagNameIterator ("PARAM"))
                    if (param->getStringAttribute ("id") == "inGain" && param->hasAttribute ("value"))
                    {
                        const double v = param->getDoubleAttribute ("value");
                        if (std::isfinite (v))
                            db = v;
                    }
        if (setValue)
            db = *setValue;
        return (float) juce::jlimit (-24.0, 24.0, db);
    }

    juce::MemoryBlock stateWithVoice (const juce::MemoryBlock& base, const lirovan::Engine::Voice& voice)
    {
        auto xml = juce::AudioProcessor::getXmlFromBinary (base.getData(), (int) base.getSize());
        if (xml == nullptr)
            throw ToolError ("the plug-in's state cannot carry a voice");
        xml->setAttribute ("voice", lirovan::savedState::voiceToBase64 (voice));

        juce::MemoryBlock result;
        juce::AudioProcessor::copyXmlToBinary (*xml, result);
        return result;
    }

    lirovan::Engine::Voice readVoiceJson (const juce::File& file)
    {
        if (! file.existsAsFile())
            throw ToolError ("no such voice file: " + quoted (file));
        checkRegularInput (file, "voice file");

        juce::var parsed;
        const auto result = juce::JSON::parse (file.loadFileAsString(), parsed);
        const auto* list = parsed.getProperty ("voice", {}).getArray();
        const auto shape = quoted (file) + " is no voice profile: ";
        if (result.failed())
            throw ToolError (shape + "not JSON (" + result.getErrorMessage().toStdString() + ")");
        if (list == nullptr || list->size() != lirovan::Engine::voiceSize)
            throw ToolError (shape + "it needs \"voice\": a list of 47 numbers (46 band levels in dB, then the frame count), as --voice-json writes");

        lirovan::Engine::Voice voice {};
        for (int i = 0; i < lirovan::Engine::voiceSize; ++i)
        {
            const auto& item = list->getReference (i);
            const double v = (double) item;
            const bool isCount = i == lirovan::Engine::numBands;
            if (! (item.isDouble() || item.isInt() || item.isInt64()) || ! std::isfinite (v)
                || (isCount ? v < 0.0 : (v < -200.0 || v > 100.0)))
                throw ToolError (shape + (isCount ? "its frame count must be a number from 0 on" : "band " + std::to_string (i + 1) + " must be a level from -200 to 100 dB"));
            voice[(size_t) i] = (float) v;
        }
        if (voice[lirovan::Engine::numBands] < 1.0f)
            throw ToolError (shape + "it was learned from no voiced frames (count 0)");
        return voice;
    }
}
