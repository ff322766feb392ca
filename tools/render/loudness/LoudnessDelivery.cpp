#include "LoudnessDelivery.h"
#include "Interruption.h"
#include "ToolError.h"
#include "WavSize.h"

#include <cmath>

namespace lirovan::render
{
    namespace
    {
        // Rounding to integers and dither move each sample by up to 1.5
        // steps, and the true-peak meter's interpolation can add to that at a
        // peak: four steps keep the peak as written under the ceiling (about
        // 0.001 dB at 16 bits). Float output only rounds the gain.
        double conversionHeadroomDb (SampleFormat format, double ceilingDbtp)
        {
            const double ceilingLevel = std::pow (10.0, ceilingDbtp / 20.0);
            const double error = format == SampleFormat::int16 ? 4.0 / 32768.0
                : format == SampleFormat::int24                ? 4.0 / 8388608.0
                                                               : 1.0e-6 * ceilingLevel;
            return 20.0 * std::log10 (1.0 + error / ceilingLevel);
        }
    }

    LoudnessDelivery::LoudnessDelivery (const juce::File& targetFile, SampleFormat format, double sampleRate, int channels,
                                        bool dither, double targetLufs, double ceilingDbtp)
        : rate (sampleRate), numChannels (channels), target (targetLufs), ceiling (ceilingDbtp),
          headroom (conversionHeadroomDb (format, ceilingDbtp)),
          measured (channels, sampleRate)
    {
        // The output first: its checks (folder, name, pipe) come before anything is written.
        final = std::make_unique<OutputFile> (targetFile, format, sampleRate, channels, dither);

        staging = std::make_unique<juce::TemporaryFile> (targetFile.withFileExtension ("wav"), juce::TemporaryFile::useHiddenFile);
        auto stream = std::make_unique<juce::FileOutputStream> (staging->getFile());
        if (stream->failedToOpen())
            throw ToolError ("cannot write in " + quoted (targetFile.getParentDirectory()) + ": "
                             + stream->getStatus().getErrorMessage().toStdString());
        stagingWriter.reset (juce::WavAudioFormat().createWriterFor (stream.get(), sampleRate, (unsigned) channels, 32, {}, 0));
        if (stagingWriter == nullptr)
            throw ToolError ("cannot stage the output for its loudness");
        stream.release();
    }

    LoudnessDelivery::~LoudnessDelivery()
    {
        stagingWriter.reset(); // closed before the staging file goes
    }

    void LoudnessDelivery::write (const juce::AudioBuffer<float>& source, int start, int count)
    {
        const float* pointers[3] {};
        for (int c = 0; c < numChannels; ++c)
            pointers[c] = source.getReadPointer (c, start);
        measured.add (pointers, count);
        if (! stagingWriter->write (reinterpret_cast<const int**> (pointers), count))
            throw ToolError ("writing the output failed (disk full?)");
        staged += count;
    }

    LoudnessDelivery::Result LoudnessDelivery::finish()
    {
        stagingWriter.reset();
        const auto& stagedFile = staging->getFile();
        if (wavNeedsRf64 (stagedFile.getSize()) && ! promoteWavToRf64 (stagedFile, staged, numChannels * 4))
            throw ToolError ("cannot complete the staged output's header");

        Result result;
        result.before = measured.figures();
        result.gain = decideLoudnessGain (result.before, target, ceiling, headroom);
        const float gain = (float) std::pow (10.0, result.gain.gainDb / 20.0);

        std::unique_ptr<juce::AudioFormatReader> reader (juce::WavAudioFormat().createReaderFor (
            new juce::FileInputStream (staging->getFile()), true));
        if (reader == nullptr)
            throw ToolError ("cannot read the staged output back");

        LoudnessMeter written (numChannels, rate);
        final->measureWith (&written);

        constexpr int chunk = 1 << 16;
        juce::AudioBuffer<float> buffer (numChannels, chunk);
        for (juce::int64 done = 0; done < reader->lengthInSamples;)
        {
            // This pass takes as long as writing any output: a signal ends it too.
            if (renderInterrupted.load())
                throw ToolError ("interrupted");
            const int n = (int) std::min<juce::int64> (chunk, reader->lengthInSamples - done);
            if (! reader->read (&buffer, 0, n, done, true, numChannels > 1))
                throw ToolError ("cannot read the staged output back");
            if (gain != 1.0f)
                buffer.applyGain (0, n, gain);
            final->write (buffer, 0, n);
            done += n;
        }

        final->commit();
        result.after = written.figures();
        return result;
    }
}
