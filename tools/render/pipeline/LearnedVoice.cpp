/*
 * Prepares a voice before rendering, in one of three ways: analysed from whole recordings, read
 * from a profile file, or found in the voice library by name. It also works on the plug-in's saved
 * state, which is read as XML: it pulls out the starting input gain and writes in a replacement
 * voice. Files are analysed one after another as separate recordings, and each recording is
 * bracketed by beginRecording and endRecording.
 */
#include "LearnedVoice.h"
#include "AudioFileIO.h"
#include "Interruption.h"
#include "Overlap.h"
#include "SavedState.h"
#include "ToolError.h"
#include "VoiceLibrary.h"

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

        // Each file is read in chunks of 32768 frames.
        constexpr int chunk = 1 << 15;
        double firstRate = 0.0;
        bool oneRate = true;
        for (const auto& file : files)
        {
            InputFile input (file);
            // The first file's rate is the reference. A single file at another rate makes oneRate
            // false for the rest of the loop.
            if (firstRate == 0.0)
                firstRate = input.sampleRate();
            oneRate = oneRate && input.sampleRate() == firstRate;
            const int channels = input.channels();
            juce::AudioBuffer<float> buffer (channels, chunk);
            analysis.beginRecording (input.sampleRate(), channels);
            // Decoded on a thread of its own while the analysis works.
            ReadAhead reading (input, input.length());

            for (int64_t done = 0; done < input.length();)
            {
                // The interruption flag is checked once per chunk, so a stop takes effect within
                // one chunk.
                if (renderInterrupted.load())
                    throw ToolError ("interrupted");
                const int n = (int) std::min<int64_t> (chunk, input.length() - done);
                reading.read (buffer, n);
                // The observer runs before the gain is applied, so it sees the samples as decoded.
                if (observe)
                    observe (file, buffer, n);
                if (! unity)
                    for (int c = 0; c < channels; ++c)
                        juce::FloatVectorOperations::multiply (buffer.getWritePointer (c), gain, n);
                // The analysis gets the first and the last channel. For a mono file both pointers
                // are channel 0.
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
        // With no voiced frames the rate stays 0 (unknown), and the division by zero seconds is
        // avoided. With mixed rates, frames times the hop size divided by the voiced seconds gives
        // the samples per second that would produce this frame count.
        if (learned.voicedFrames > 0)
            learned.countedAtRate = oneRate ? firstRate : (double) learned.voicedFrames * lirovan::Engine::hopSize / learned.voicedSeconds;
        return learned;
    }

    float initialInputGainDb (const std::optional<juce::MemoryBlock>& state, const std::optional<double>& setValue)
    {
        double db = 0.0;
        // A state that does not parse as XML is passed over. If several PARAM elements match
        // "inGain", the last one with a finite value wins.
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
        // A --set value replaces the state's value before the clamp, so 30 becomes 24 and -40
        // becomes -24.
        return (float) juce::jlimit (-24.0, 24.0, db);
    }

    juce::MemoryBlock stateWithVoice (const juce::MemoryBlock& base, const LearnedVoice& voice)
    {
        auto xml = juce::AudioProcessor::getXmlFromBinary (base.getData(), (int) base.getSize());
        // A state that does not parse as XML has nowhere to put the voice attribute.
        if (xml == nullptr)
            throw ToolError ("the plug-in's state cannot carry a voice");
        xml->setAttribute ("voice", lirovan::savedState::voiceToBase64 (voice.voice));
        // The rate of the voice that came with the state does not say anything of this one.
        xml->removeAttribute ("voiceRate");
        // The old rate has already been removed, so an empty rate text leaves the state with no
        // voiceRate at all.
        if (const auto rate = lirovan::savedState::voiceRateText (voice.countedAtRate, voice.voice.back()); rate.isNotEmpty())
            xml->setAttribute ("voiceRate", rate);

        juce::MemoryBlock result;
        juce::AudioProcessor::copyXmlToBinary (*xml, result);
        return result;
    }

    namespace
    {
        LearnedVoice fromProfile (const lirovan::voices::VoiceProfile& profile)
        {
            LearnedVoice learned;
            learned.voice = profile.engineVoice();
            learned.voicedFrames = (int64_t) profile.voicedFrames;
            learned.voicedSeconds = profile.voicedSeconds();
            learned.countedAtRate = profile.rate;
            return learned;
        }
    }

    LearnedVoice readVoiceProfile (const juce::File& file)
    {
        // Existence is checked first, so a missing file gets this message instead of a reader
        // error.
        if (! file.existsAsFile())
            throw ToolError ("no such voice file: " + quoted (file));
        checkRegularInput (file, "voice file");

        const auto read = lirovan::voices::readProfileFile (file);
        if (! read.profile)
            throw ToolError (quoted (file) + " is no voice profile: " + read.problem.toStdString());
        return fromProfile (*read.profile);
    }

    LearnedVoice voiceFromLibrary (const juce::String& name, const juce::File& file)
    {
        const lirovan::voices::VoiceLibrary library (lirovan::voices::VoiceLibrary::defaultFolder());
        const auto found = library.find (name);
        if (! found.voice)
        {
            // Neither a file nor a saved voice: say both.
            const bool missing = found.problem.startsWith ("no voice named");
            throw ToolError (missing ? "no such voice file " + quoted (file) + ", and " + found.problem.toStdString()
                                     : found.problem.toStdString());
        }
        return fromProfile (found.voice->profile);
    }
}
