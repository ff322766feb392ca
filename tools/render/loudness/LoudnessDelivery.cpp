#include "LoudnessDelivery.h"
#include "Interruption.h"
#include "StopRequests.h"
#include "ToolError.h"
#include "TruePeak16x.h"
#include "WavSize.h"

#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <limits>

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

        float levelOf (double db)
        {
            return (float) std::pow (10.0, db / 20.0);
        }

        // The gain found lands this close to the target (well inside what a
        // warning is worth); the passes it may take.
        constexpr double landingLu = 0.02;
        constexpr int largestPasses = 10;
        // The limiter aims a little under the ceiling: its gain moves inside a
        // transient, which spreads the transient's spectrum towards half the
        // sample rate, where meters with other interpolation filters than
        // ours read the points between the samples up to 0.2 dB higher.
        constexpr double limiterMarginDb = 0.25;
    }

    LoudnessDelivery::LoudnessDelivery (const juce::File& targetFile, SampleFormat format, double sampleRate, int channels,
                                        bool dither, double targetLufs, double ceilingDbtp, bool limiter)
        : rate (sampleRate), numChannels (channels), target (targetLufs), ceiling (ceilingDbtp),
          headroom (conversionHeadroomDb (format, ceilingDbtp)), limiting (limiter),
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
        if (wavNeedsRf64 (stagedFile.getSize()) && ! isRf64 (stagedFile) && ! promoteWavToRf64 (stagedFile, staged, numChannels * 4))
            throw ToolError ("cannot complete the staged output's header");

        Result result;
        result.before = measured.figures();
        result.gain = decideLoudnessGain (result.before, target, ceiling, headroom);

        // Without the limiter, or where the gain alone keeps under the
        // ceiling, the output is the staged samples times one gain.
        std::optional<float> limiterCeiling;
        if (limiting)
        {
            result.limiter = TruePeakLimiter::Figures {};
            if (result.gain.limitedByCeiling)
            {
                const auto [gainDb, level] = findLimitedGain (target - result.before.integratedLufs, levelOf (ceiling - headroom));
                result.gain.gainDb = gainDb;
                result.gain.limitedByCeiling = false;
                limiterCeiling = level;
            }
        }

        LoudnessMeter written (numChannels, rate);
        final->measureWith (&written);
        const auto pass = applyTo (levelOf (result.gain.gainDb), limiterCeiling,
                                   [&] (const juce::AudioBuffer<float>& block, int n) { final->write (block, 0, n); });
        final->commit();
        result.after = written.figures();
        if (limiterCeiling)
        {
            result.limiter = pass.limiter;
            result.gain.reachedLufs = result.after.integratedLufs;
            result.gain.truePeakDbtp = result.after.highestTruePeakDbtp();
        }
        return result;
    }

    std::pair<double, float> LoudnessDelivery::findLimitedGain (double gainAloneDb, float highest)
    {
        // The limiter takes loudness away as it takes peaks down: more gain
        // makes up for it. The limited loudness grows with the gain, at most
        // as fast: secant steps from the gain alone get there in a few passes.
        float level = highest * levelOf (-limiterMarginDb);
        double gainDb = gainAloneDb, previousGain = 0.0, previousLufs = 0.0;
        bool havePrevious = false;
        std::pair<double, float> best { gainAloneDb, level };
        double bestMiss = std::numeric_limits<double>::infinity();

        for (int passes = 0; passes < largestPasses; ++passes)
        {
            const auto pass = applyTo (levelOf (gainDb), level, nullptr);
            if (pass.peak > highest)
            {
                level *= highest / pass.peak * levelOf (-0.01);
                continue;
            }
            const double miss = target - pass.lufs;
            if (std::abs (miss) < bestMiss)
            {
                bestMiss = std::abs (miss);
                best = { gainDb, level };
            }
            if (std::abs (miss) <= landingLu)
                break;

            double slope = 1.0;
            if (havePrevious && gainDb != previousGain)
                slope = std::clamp ((pass.lufs - previousLufs) / (gainDb - previousGain), 0.1, 1.0);
            previousGain = gainDb;
            previousLufs = pass.lufs;
            havePrevious = true;
            gainDb = std::min (gainDb + miss / slope, gainAloneDb + 20.0);
        }
        return best;
    }

    LoudnessDelivery::Pass LoudnessDelivery::applyTo (float gain, std::optional<float> limiterCeiling,
                                                      const std::function<void (const juce::AudioBuffer<float>&, int)>& sink)
    {
        std::unique_ptr<juce::AudioFormatReader> reader (juce::WavAudioFormat().createReaderFor (
            new juce::FileInputStream (staging->getFile()), true));
        if (reader == nullptr)
            throw ToolError ("cannot read the staged output back");

        // A pass that writes nothing measures what it would write.
        const bool measuring = sink == nullptr;
        std::unique_ptr<ebur128_state, void (*) (ebur128_state*)> loudness (
            measuring ? ebur128_init ((unsigned) numChannels, (unsigned long) std::lround (rate), EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK)
                      : nullptr,
            [] (ebur128_state* s) { ebur128_destroy (&s); });
        if (measuring && loudness == nullptr)
            throw ToolError ("the loudness meter ran out of memory");
        std::vector<TruePeak16xMeter> peaks (measuring ? (size_t) numChannels : 0);
        std::vector<float> interleaved;

        constexpr int chunk = 1 << 16;
        juce::AudioBuffer<float> buffer (numChannels, chunk), limited (numChannels, chunk);
        std::optional<TruePeakLimiter> limiter;
        if (limiterCeiling)
            limiter.emplace (numChannels, rate, *limiterCeiling);

        const auto deliver = [&] (const juce::AudioBuffer<float>& block, int n) {
            if (n <= 0)
                return;
            if (! measuring)
            {
                sink (block, n);
                return;
            }
            interleaved.resize ((size_t) n * (size_t) numChannels);
            for (int c = 0; c < numChannels; ++c)
            {
                const float* samples = block.getReadPointer (c);
                peaks[(size_t) c].add (samples, n);
                for (int i = 0; i < n; ++i)
                    interleaved[(size_t) i * (size_t) numChannels + (size_t) c] = samples[i];
            }
            if (ebur128_add_frames_float (loudness.get(), interleaved.data(), (size_t) n) != EBUR128_SUCCESS)
                throw ToolError ("the loudness meter ran out of memory");
        };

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
            if (limiter)
                deliver (limited, limiter->process (buffer.getArrayOfReadPointers(), n, limited.getArrayOfWritePointers()));
            else
                deliver (buffer, n);
            if (done == 0 && ! measuring)
                pauseIfAsked ("delivering", {});
            done += n;
        }
        if (limiter)
            deliver (limited, limiter->finish (limited.getArrayOfWritePointers()));

        Pass pass;
        if (limiter)
            pass.limiter = limiter->figures();
        if (measuring)
        {
            double lufs = 0.0;
            pass.lufs = ebur128_loudness_global (loudness.get(), &lufs) == EBUR128_SUCCESS && std::isfinite (lufs)
                ? lufs
                : -std::numeric_limits<double>::infinity();
            // The 4x reading too, which its interpolation takes above ours
            // at low rates: it is the figure the report gives beside ours.
            for (int c = 0; c < numChannels; ++c)
            {
                double fourTimes = 0.0;
                if (ebur128_true_peak (loudness.get(), (unsigned) c, &fourTimes) == EBUR128_SUCCESS)
                    pass.peak = std::max (pass.peak, (float) fourTimes);
                pass.peak = std::max (pass.peak, peaks[(size_t) c].peak());
            }
        }
        return pass;
    }
}
