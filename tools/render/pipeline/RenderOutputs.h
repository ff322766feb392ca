#pragma once

#include "AudioFileIO.h"
#include "AudioSink.h"
#include "HostedPlugin.h"
#include "InProcessTwin.h"
#include "LoudnessDelivery.h"
#include "Options.h"
#include "StagedFile.h"
#include "VoiceProfile.h"

#include <memory>
#include <optional>

namespace lirovan::render
{
    // Everything a render writes, under temporary names from the start (so
    // an unwritable folder fails before the work) until commit() puts it
    // all in place at once. With a loudness target the audio is staged and
    // written at commit(), once its loudness is known.
    class RenderOutputs : public AudioSink
    {
    public:
        // No audio output with --analyze-only. Throws ToolError.
        RenderOutputs (const Options& options, SampleFormat format, double sampleRate, int channels);

        // The render's audio, in order.
        void write (const juce::AudioBuffer<float>& source, int start, int count) override;

        // Whether the plug-in's state at the end is wanted (--state-out,
        // --voice-json).
        bool needFinalState() const noexcept { return stateOut != nullptr || voiceJson != nullptr || saveVoiceAs.isNotEmpty(); }

        // --state-out, --voice-json and --save-voice from the plug-in's own
        // state bytes at the end of the render.
        void writeFinalState (const juce::MemoryBlock& pluginState, double sampleRate);

        // A voice learned ahead from whole recordings is the one
        // --save-voice keeps: every frame of them alike, and the seconds it
        // really came from, where the plug-in's own average at the end holds
        // at most its last twelve seconds.
        void saveVoiceLearnedAhead (const lirovan::Engine::Voice& voice, double rate) { learnedAhead = { voice, rate }; }

        // --snapshot: the twin's editor.
        void writeSnapshot (InProcessTwin& twin, double scale, std::optional<bool> dark);

        void commit();

        // Feeds `meter` the audio as written (see OutputFile::measureWith);
        // with a loudness target the delivery measures it itself.
        void measureWith (LoudnessMeter* meter);

        // After commit(): the audio file as written, and the loudness
        // delivery's figures when there was a target.
        const OutputFile& audio() const noexcept { return delivery != nullptr ? delivery->output() : *output; }
        const std::optional<LoudnessDelivery::Result>& delivered() const noexcept { return loudness; }

    private:
        std::unique_ptr<StagedFile> stateOut, voiceJson, snapshot;
        juce::String saveVoiceAs;                                 // --save-voice
        std::optional<lirovan::voices::VoiceProfile> voiceToSave; // saved at commit()
        std::optional<std::pair<lirovan::Engine::Voice, double>> learnedAhead;
        std::unique_ptr<OutputFile> output;         // without a loudness target
        std::unique_ptr<LoudnessDelivery> delivery; // with one
        std::optional<LoudnessDelivery::Result> loudness;
    };

    // The hosted plug-in's own state bytes; throws ToolError when it gives none.
    juce::MemoryBlock finalStateOf (HostedPlugin& hosted);
}
