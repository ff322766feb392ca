/*
 * Gathers every file a render writes behind one object. The constructor stages the state,
 * voice-report and snapshot files and opens either a plain output file or a loudness delivery.
 * write() sends audio to whichever of the two exists, and commit() puts everything in place.
 * writeFinalState() must run before commit(), because it chooses the voice that commit() saves to
 * the library only after the staged files are committed.
 */
#include "RenderOutputs.h"
#include "Snapshot.h"
#include "StopRequests.h"
#include "ToolError.h"
#include "VoiceLibrary.h"
#include "VoiceReport.h"

namespace lirovan::render
{
    namespace
    {
        // An empty juce::File means the option was not given. No staged file exists then, and
        // later steps skip it by its null pointer.
        std::unique_ptr<StagedFile> stagedIfNamed (const juce::File& file)
        {
            return file != juce::File() ? std::make_unique<StagedFile> (file) : nullptr;
        }
    }

    RenderOutputs::RenderOutputs (const Options& options, SampleFormat format, double sampleRate, int channels)
        : stateOut (stagedIfNamed (options.stateOut)),
          voiceJson (stagedIfNamed (options.voiceJson)),
          snapshot (stagedIfNamed (options.snapshot)),
          saveVoiceAs (options.saveVoice)
    {
        // An unwritable library fails before the work, as an unwritable folder does.
        if (saveVoiceAs.isNotEmpty())
            if (const auto problem = lirovan::voices::VoiceLibrary (lirovan::voices::VoiceLibrary::defaultFolder()).checkWritable();
                problem.isNotEmpty())
                throw ToolError (problem.toStdString());

        // With --analyze-only neither output nor delivery exists. write() relies on one of them,
        // while commit() and measureWith() check for both.
        if (options.analyzeOnly)
            return;
        // Outside --analyze-only exactly one of the two exists. With a loudness target the audio
        // goes through LoudnessDelivery, which measures it before writing; otherwise it goes
        // straight to an OutputFile.
        if (options.loudness)
            delivery = std::make_unique<LoudnessDelivery> (options.output, format, sampleRate, channels, options.dither,
                                                           *options.loudness, options.truePeakCeiling, options.limiter);
        else
            output = std::make_unique<OutputFile> (options.output, format, sampleRate, channels, options.dither);
    }

    void RenderOutputs::write (const juce::AudioBuffer<float>& source, int start, int count)
    {
        if (delivery != nullptr)
            delivery->write (source, start, count);
        else
            output->write (source, start, count);
    }

    void RenderOutputs::writeFinalState (const juce::MemoryBlock& pluginState, double sampleRate)
    {
        if (stateOut != nullptr)
            stateOut->write (pluginState);

        if (voiceJson != nullptr)
        {
            const auto json = toJson (voiceReportFromState (pluginState, sampleRate));
            voiceJson->write (json.toRawUTF8(), json.getNumBytesAsUTF8());
        }

        if (saveVoiceAs.isNotEmpty())
        {
            // A voice learned ahead wins over the plug-in's end state. The placeholder pair is
            // used only when learnedAhead is empty, and it is then replaced from the report.
            auto [voice, rate] = learnedAhead ? *learnedAhead : std::pair { lirovan::Engine::Voice {}, 0.0 };
            if (! learnedAhead)
            {
                const auto report = voiceReportFromState (pluginState, sampleRate);
                voice = report.voice;
                rate = report.rate;
            }
            // A last element below 1 is taken as no voice heard, so the render fails here instead
            // of saving a profile.
            if (voice.back() < 1.0f)
                throw ToolError ("no voice was heard, so there is none to save as \"" + saveVoiceAs.toStdString() + "\"");
            // A rate not above zero falls back to the render's own sample rate.
            voiceToSave = lirovan::voices::VoiceProfile::fromEngineVoice (saveVoiceAs, voice, rate > 0.0 ? rate : sampleRate,
                                                                          juce::Time::getCurrentTime());
        }
    }

    void RenderOutputs::writeSnapshot (InProcessTwin& twin, double scale, std::optional<bool> dark)
    {
        if (snapshot != nullptr)
            snapshot->write (encodePng (paintEditor (twin.processor(), scale, dark)));
    }

    void RenderOutputs::commit()
    {
        if (delivery != nullptr)
            loudness = delivery->finish();
        else if (output != nullptr)
            output->commit();
        // The audio is committed first, then each staged file that was named.
        for (auto* staged : { stateOut.get(), voiceJson.get(), snapshot.get() })
            if (staged != nullptr)
                staged->commit();
        if (voiceToSave)
        {
            // The voice is saved only after every file above is committed, with passCommitPoint()
            // just before it.
            passCommitPoint();
            const auto problem = lirovan::voices::VoiceLibrary (lirovan::voices::VoiceLibrary::defaultFolder()).save (*voiceToSave);
            // A non-empty problem string means the save failed, but the files above are already in
            // place by then.
            if (problem.isNotEmpty())
                throw ToolError (problem.toStdString());
        }
    }

    void RenderOutputs::measureWith (LoudnessMeter* meter)
    {
        // With a loudness target `output` is null and nothing is attached here, because the
        // delivery measures the audio itself.
        if (output != nullptr)
            output->measureWith (meter);
    }

    juce::MemoryBlock finalStateOf (HostedPlugin& hosted)
    {
        auto state = hosted.saveState();
        // An empty state is refused, so the state and voice outputs never receive zero bytes.
        if (state.isEmpty())
            throw ToolError ("the plug-in gave no state");
        return state;
    }
}
