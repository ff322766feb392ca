/*
 * Tests the loudness meter, the gain decision built on its figures, and file output and delivery,
 * then the render tool's loudness options end to end. Signals of known loudness go to
 * LoudnessMeter in random block sizes and are checked against figures worked out by hand.
 * decideLoudnessGain is checked case by case. OutputFile, LoudnessDelivery and the tool are
 * checked by measuring the files they wrote. The reported figures must therefore be those of the
 * file as stored, after rounding, dither and clipping.
 */
#include "AudioFileIO.h"
#include "Loudness.h"
#include "LoudnessDelivery.h"

#include "ReferencePeak.h"
#include "RenderToolSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>

using namespace lirovan::render;

namespace
{
    // All meters and generated signals here run at 48 kHz, except the speech-with-bursts files at
    // 44.1 kHz, which are measured at their own rate.
    constexpr double rate = 48000.0;
    constexpr double pi = 3.14159265358979323846;

    // Feeds `seconds` of signal(channel, index) in blocks of varying size.
    LoudnessFigures measure (int channels, double seconds, const std::function<float (int, int64_t)>& signal,
                             unsigned blockSeed = 1)
    {
        LoudnessMeter meter (channels, rate);
        // Seeded, so a given seed always splits the signal the same way, and another seed splits
        // the same signal differently.
        std::mt19937 blocks (blockSeed);
        const auto total = (int64_t) (seconds * rate);
        // One 8192-frame buffer per channel, reused; no block is longer, since the size is at most
        // 8192.
        std::vector<std::vector<float>> buffer ((size_t) channels, std::vector<float> (8192));
        for (int64_t done = 0; done < total;)
        {
            // Each block is 1 to 8192 frames, cut down to what remains, so the last block ends
            // exactly at total.
            const int n = (int) std::min<int64_t> (total - done, 1 + (int) (blocks() % 8192));
            // The meter takes one pointer per channel, each to the block's first frame.
            std::vector<const float*> pointers;
            for (int c = 0; c < channels; ++c)
            {
                for (int i = 0; i < n; ++i)
                    buffer[(size_t) c][(size_t) i] = signal (c, done + i);
                pointers.push_back (buffer[(size_t) c].data());
            }
            meter.add (pointers.data(), n);
            done += n;
        }
        return meter.figures();
    }

    // Amplitude is 10^(peakDb/20), e.g. -20 dB gives 0.1; phase is in radians and shifts every
    // sample's position on the wave.
    float sine (double frequency, double peakDb, int64_t i, double phase = 0.0)
    {
        return (float) (std::pow (10.0, peakDb / 20.0) * std::sin (2.0 * pi * frequency * (double) i / rate + phase));
    }
}

TEST (RenderLoudness, MeasuresSignalsOfKnownLoudness)
{
    // BS.1770's -0.691 dB offset cancels the K-weighting's gain near 1 kHz,
    // so a stereo sine there reads its peak level in dBFS as LUFS; mono has
    // half the energy: 3.01 dB less.
    const auto stereo = measure (2, 20.0, [] (int, int64_t i) { return sine (1000.0, -20.0, i); });
    EXPECT_NEAR (stereo.integratedLufs, -20.0, 0.1);
    EXPECT_NEAR (stereo.samplePeakDbfs, -20.0, 0.01);
    EXPECT_NEAR (stereo.truePeakDbtp, -20.0, 0.1);
    // A steady tone has next to no loudness range.
    EXPECT_LT (stereo.rangeLu, 0.1);

    const auto mono = measure (1, 20.0, [] (int, int64_t i) { return sine (1000.0, -20.0, i); });
    EXPECT_NEAR (mono.integratedLufs, -23.01, 0.1);

    // Loudness range: 20 s at -20 dBFS, then 20 s at -30 dBFS: 10 LU. Both
    // halves pass the relative gate, so the integrated loudness is their mean
    // energy: 10 log10 ((10^-2 + 10^-3) / 2) = -22.60.
    const auto steps = measure (2, 40.0, [] (int, int64_t i) { return sine (1000.0, i < 20 * 48000 ? -20.0 : -30.0, i); });
    // Range is judged within 1 LU; integrated loudness is judged within 0.1 LU.
    EXPECT_NEAR (steps.rangeLu, 10.0, 1.0);
    EXPECT_NEAR (steps.integratedLufs, -22.60, 0.1);

    // A sine at a quarter of the sample rate, sampled 45 degrees off its
    // crests: the samples reach 3 dB below the true peak.
    const auto quarter = measure (2, 5.0, [] (int, int64_t i) { return sine (12000.0, -6.0, i, pi / 4.0); });
    // sin 45° = 0.707, which is -3.01 dB, so with a -6 dB peak the samples top out at -9.01 dBFS;
    // the true-peak reading must land within a few tenths of -6.
    EXPECT_NEAR (quarter.samplePeakDbfs, -9.01, 0.01);
    EXPECT_GT (quarter.truePeakDbtp, -6.4);
    EXPECT_LT (quarter.truePeakDbtp, -5.8);

    const auto silence = measure (2, 5.0, [] (int, int64_t) { return 0.0f; });
    // Silence has no loudness: the integrated figure is minus infinity, not a large negative
    // number.
    EXPECT_TRUE (std::isinf (silence.integratedLufs) && silence.integratedLufs < 0);
}

TEST (RenderLoudness, BlockSizesDoNotChangeTheFigures)
{
    // A fast sine under a slow envelope, so gating and range see changing loudness.
    const auto noise = [] (int c, int64_t i) { return (float) (0.2 * std::sin ((double) i * 0.37 + c) * std::sin ((double) i * 0.0001)); };
    // Seeds 1 and 99 cut the same 12 s into different blocks; every figure must match exactly, so
    // no result may depend on where blocks start.
    const auto a = measure (2, 12.0, noise, 1);
    const auto b = measure (2, 12.0, noise, 99);
    EXPECT_EQ (a.integratedLufs, b.integratedLufs);
    EXPECT_EQ (a.rangeLu, b.rangeLu);
    EXPECT_EQ (a.truePeakDbtp, b.truePeakDbtp);
    EXPECT_EQ (a.samplePeakDbfs, b.samplePeakDbfs);
}

TEST (RenderLoudness, GainReachesTheTargetUnlessTheCeilingHoldsItBack)
{
    const double inf = std::numeric_limits<double>::infinity();
    struct Case
    {
        double lufs, truePeak, target, ceiling;
        double gain;
        bool limited;
        double reached;
        double headroom = 0.0;
    };
    // The gain is target minus loudness (-16 - -30 = 14). If the true peak plus that gain would
    // pass ceiling minus headroom, the gain becomes ceiling - headroom - true peak: -1 - -10 = 9,
    // reaching -30 + 9 = -21. Landing exactly on the ceiling is allowed. With 0.25 headroom the
    // fourth row gets -1.25 - -15 = 13.75. The last row is -2 - 0.5 = -2.5.
    const Case cases[] {
        { -30.0, -20.0, -16.0, -1.0, 14.0, false, -16.0 },        // room enough
        { -30.0, -10.0, -16.0, -1.0, 9.0, true, -21.0 },          // the peak would pass -1 dBTP
        { -30.0, -15.0, -16.0, -1.0, 14.0, false, -16.0 },        // lands exactly on the ceiling
        { -30.0, -15.0, -16.0, -1.0, 13.75, true, -16.25, 0.25 }, // ...but not under it with the headroom kept
        { -10.0, -0.5, -23.0, -1.0, -13.0, false, -23.0 },        // turning down
        { -12.0, 0.5, -14.0, -1.0, -2.0, false, -14.0 },
        { -12.0, 0.5, -14.0, -2.0, -2.5, true, -14.5 }, // even turned down, held back further
    };
    for (const auto& c : cases)
    {
        LoudnessFigures f;
        f.integratedLufs = c.lufs;
        f.truePeakDbtp = c.truePeak;
        const auto g = decideLoudnessGain (f, c.target, c.ceiling, c.headroom);
        EXPECT_DOUBLE_EQ (g.gainDb, c.gain) << c.lufs << " " << c.truePeak;
        EXPECT_EQ (g.limitedByCeiling, c.limited) << c.lufs << " " << c.truePeak;
        EXPECT_DOUBLE_EQ (g.reachedLufs, c.reached) << c.lufs << " " << c.truePeak;
        // The peak after gain stays at or under ceiling minus headroom, allowing 1e-12 for
        // floating-point rounding.
        EXPECT_LE (g.truePeakDbtp, c.ceiling - c.headroom + 1e-12);
        EXPECT_FALSE (g.silent);
    }

    LoudnessFigures silence;
    silence.integratedLufs = -inf;
    silence.truePeakDbtp = -inf;
    // With -inf loudness and peak, the decision is marked silent and its gain is 0 dB; this call
    // uses the default headroom.
    const auto g = decideLoudnessGain (silence, -16.0, -1.0);
    EXPECT_TRUE (g.silent);
    EXPECT_EQ (g.gainDb, 0.0);
}

TEST (RenderLoudness, AnOutputFileMeasuresWhatItWrites)
{
    // Measured while written, and measured from the finished file read back
    // (integers at 1/32768 or 1/8388608 per step): the same figures, so the
    // meter hears the dither, rounding and clipping of the output format.
    rendertest::ScratchFolder scratch;
    const int length = 3 * 48000;
    // Peaks reach 1.2, past full scale, so both integer formats must clip; the last term adds a
    // small offset repeating every 7 samples.
    juce::AudioBuffer<float> signal (2, length);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < length; ++i)
            signal.setSample (c, i, (float) (1.2 * std::sin (0.05 * i + c) * std::sin (0.0001 * i)) + 1.0e-5f * (float) (i % 7));

    struct Case
    {
        const char* name;
        SampleFormat format;
        int bits;
    };
    for (const auto& c : { Case { "a.wav", SampleFormat::int16, 16 }, Case { "b.flac", SampleFormat::int24, 24 },
                           Case { "c.wav", SampleFormat::float32, 32 } })
    {
        // Declared outside the inner block so it outlives out and can give its figures after the
        // file is closed.
        LoudnessMeter whileWriting (2, rate);
        {
            OutputFile out (scratch.file (c.name), c.format, rate, 2);
            out.measureWith (&whileWriting);
            // 144000 frames in pieces of 10000, the last one 4000, so the meter sees several write
            // calls.
            for (int i = 0; i < length; i += 10000)
                out.write (signal, i, std::min (10000, length - i));
            out.commit();
            // Float holds what integers clip.
            EXPECT_EQ (out.clipping().clipped > 0, c.bits != 32) << c.name;
        }

        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (scratch.file (c.name)));
        ASSERT_NE (reader, nullptr);
        ASSERT_EQ (reader->lengthInSamples, length);
        std::vector<int> left ((size_t) length), right ((size_t) length);
        int* pointers[] { left.data(), right.data(), nullptr };
        ASSERT_TRUE (reader->read (pointers, 2, 0, length, false));

        std::vector<float> l ((size_t) length), r ((size_t) length);
        for (size_t i = 0; i < (size_t) length; ++i)
        {
            // For float files the reader returns the float bits in the int slots, so they are
            // copied back unchanged. Integer samples arrive left-aligned in 32 bits, so they are
            // shifted right by 32 - bits and scaled by 2^-(bits-1); for 16 bits that is a shift of
            // 16 and steps of 1/32768.
            if (c.bits == 32)
            {
                std::memcpy (&l[i], &left[i], 4);
                std::memcpy (&r[i], &right[i], 4);
            }
            else
            {
                const float step = 1.0f / (float) (1 << (c.bits - 1));
                l[i] = (float) (left[i] >> (32 - c.bits)) * step;
                r[i] = (float) (right[i] >> (32 - c.bits)) * step;
            }
        }
        LoudnessMeter fromFile (2, rate);
        const float* channels[] { l.data(), r.data() };
        fromFile.add (channels, length);

        // Exact equality: the meter attached to OutputFile must see the samples as quantised and
        // clipped, not the floats handed to write.
        const auto a = whileWriting.figures(), b = fromFile.figures();
        EXPECT_EQ (a.integratedLufs, b.integratedLufs) << c.name;
        EXPECT_EQ (a.truePeakDbtp, b.truePeakDbtp) << c.name;
        EXPECT_EQ (a.samplePeakDbfs, b.samplePeakDbfs) << c.name;
        EXPECT_EQ (a.rangeLu, b.rangeLu) << c.name;
        if (c.bits != 32)
        {
            EXPECT_NEAR (a.samplePeakDbfs, 0.0, 0.001) << c.name; // clipped at full scale
        }
    }
}

namespace
{
    // Reads a whole file and measures it in a single block, at the file's own rate and channel
    // count.
    LoudnessFigures measureFile (const juce::File& file)
    {
        const auto audio = rendertest::readAudio (file);
        LoudnessMeter meter (audio.samples.getNumChannels(), audio.sampleRate);
        meter.add (audio.samples.getArrayOfReadPointers(), audio.samples.getNumSamples());
        return meter.figures();
    }
}

TEST (RenderLoudness, DeliveryReachesTheTargetOrSaysWhatHeldItBack)
{
    // A stereo 1 kHz sine at -30 dBFS reads -30 LUFS with its true peak at
    // -30 dBTP: -16 LUFS is within reach; -0.5 LUFS would put the peak above
    // a -1 dBTP ceiling, which holds the gain to about +29 dB.
    rendertest::ScratchFolder scratch;
    const int length = 10 * 48000;
    juce::AudioBuffer<float> signal (2, length);
    // 10 s of a 1 kHz sine at -30 dBFS on both channels.
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < length; ++i)
            signal.setSample (c, i, sine (1000.0, -30.0, i));

    struct Case
    {
        const char* name;
        SampleFormat format;
        double target;
        bool limited;
        double reached;
    };
    for (const auto& c : { Case { "a.wav", SampleFormat::int24, -16.0, false, -16.0 },
                           Case { "b.flac", SampleFormat::int16, -0.5, true, -1.0 },
                           Case { "c.wav", SampleFormat::float32, -0.5, true, -1.0 },
                           Case { "d.aiff", SampleFormat::int24, -0.5, true, -1.0 } })
    {
        // The last argument is the -1 dBTP ceiling; each case writes a different format.
        LoudnessDelivery delivery (scratch.file (c.name), c.format, rate, 2, true, c.target, -1.0);
        for (int i = 0; i < length; i += 4000)
            delivery.write (signal, i, std::min (4000, length - i));
        const auto result = delivery.finish();

        // For -0.5 LUFS the needed gain of +29.5 dB would lift the -30 dBTP peak to -0.5, so the
        // ceiling holds the gain near +29 and the loudness near -1.0.
        EXPECT_NEAR (result.before.integratedLufs, -30.0, 0.1) << c.name;
        EXPECT_EQ (result.gain.limitedByCeiling, c.limited) << c.name;
        EXPECT_NEAR (result.after.integratedLufs, c.reached, 0.1) << c.name;
        // At or under the ceiling as written: rounding and dither included.
        EXPECT_LE (result.after.truePeakDbtp, -1.0) << c.name;

        // What the file holds, measured on its own, is what was reported.
        const auto fromFile = measureFile (scratch.file (c.name));
        // Measuring the finished file again must give what the delivery reported, to 1e-6 LU.
        EXPECT_NEAR (fromFile.integratedLufs, result.after.integratedLufs, 1e-6) << c.name;
        // Every input frame is written, none added or lost.
        EXPECT_EQ (delivery.output().samplesWritten(), length);
    }
    // Nothing staged is left beside the outputs.
    EXPECT_EQ (scratch.listing(), juce::StringArray ({ "a.wav", "b.flac", "c.wav", "d.aiff" }));
}

TEST (RenderLoudness, TheToolDeliversATargetAndWarnsWhenTheCeilingHolds)
{
    rendertest::ScratchFolder scratch;
    rendertest::writeAudio (scratch.file ("in.wav"), 2, 8 * 48000, 24,
                            [] (int c, int i) { return 0.3f * rendertest::voiceLike (c, i); });
    const auto in = scratch.file ("in.wav").getFullPathName().toStdString();
    const auto out = scratch.file ("out.wav").getFullPathName().toStdString();

    // The tool runs as a separate process: its result line goes to standard output, and standard
    // error stays empty when the target is met.
    auto result = rendertest::runTool ({ "--loudness", "-16", in, out });
    ASSERT_EQ (result.exitCode, 0) << result.err;
    EXPECT_NE (result.out.find (": -16.0 LUFS"), std::string::npos) << result.out;
    EXPECT_EQ (result.err, "");
    EXPECT_NEAR (measureFile (scratch.file ("out.wav")).integratedLufs, -16.0, 0.05);

    // -3 LUFS cannot be reached under a -2 dBTP ceiling; the run still exits 0 and warns, and the
    // file stays under the ceiling and below -4 LUFS.
    result = rendertest::runTool ({ "--loudness", "-3", "--true-peak-ceiling", "-2", in, out });
    ASSERT_EQ (result.exitCode, 0) << result.err;
    EXPECT_NE (result.err.find ("warning: the true-peak ceiling of -2.0 dBTP held the gain"), std::string::npos) << result.err;
    const auto held = measureFile (scratch.file ("out.wav"));
    EXPECT_LE (held.truePeakDbtp, -2.0);
    EXPECT_LT (held.integratedLufs, -4.0);
}

namespace
{
    // Speech-like sound at 44.1 kHz with 10 ms bursts of full-band noise
    // every 1.5 s: the samples of a burst stay well under its true peak.
    void writeSpeechWithBursts (const juce::File& file, float burstLevel = 0.5f)
    {
        // A fixed seed makes the bursts the same on every run.
        std::mt19937 random (5);
        std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
        // Interleaved stereo: 8 s at 44100 Hz, with the sample at index 2 × frame + channel.
        std::vector<float> bursts (2 * 8 * 44100);
        for (size_t i = 0; i < bursts.size(); ++i)
            bursts[i] = (i / 2) % 66150 < 441 ? burstLevel * noise (random) : 0.0f;
        rendertest::writeAudio (
            file, 2, 8 * 44100, 24,
            [&] (int c, int i) { return 0.3f * rendertest::voiceLike (c, i, 44100.0) + bursts[(size_t) (2 * i + c)]; },
            44100.0);
    }

    // The --report file parsed as JSON, with fields looked up by name.
    juce::var readJson (const juce::File& file)
    {
        return juce::JSON::parse (file.loadFileAsString());
    }
}

TEST (RenderLoudness, TheCeilingHoldsForSharpTransientsAsAnotherMeterReadsThem)
{
    // The gain alone, held back by the ceiling: what is written stays under
    // it by a finer reading than BS.1770's 4x, and by another resampler's.
    rendertest::ScratchFolder scratch;
    writeSpeechWithBursts (scratch.file ("in.wav"));
    const auto result = rendertest::runTool ({ "--loudness", "-16", "--report", scratch.file ("r.json").getFullPathName().toStdString(),
                                               scratch.file ("in.wav").getFullPathName().toStdString(),
                                               scratch.file ("out.wav").getFullPathName().toStdString() });
    ASSERT_EQ (result.exitCode, 0) << result.err;

    // Two readings of the written file: the test's reference true-peak meter and the 16x reading
    // the tool put in its report.
    EXPECT_LE (rendertest::referenceTruePeakDb (rendertest::readAudio (scratch.file ("out.wav")).samples), -1.0);
    const auto written = readJson (scratch.file ("r.json"))["outputLoudness"];
    EXPECT_LE ((double) written["truePeak16xDbtp"], -1.0);
    EXPECT_LE ((double) written["truePeakDbtp"], (double) written["truePeak16xDbtp"] + 0.5); // the 4x reading, beside it
    // Without --limiter the gain alone is held back, and the warning points to the limiter as the
    // way to reach the target.
    EXPECT_NE (result.err.find ("(--limiter reaches it)"), std::string::npos) << result.err;
}

TEST (RenderLoudness, TheLimiterLandsOnTheTargetUnderTheCeiling)
{
    rendertest::ScratchFolder scratch;
    writeSpeechWithBursts (scratch.file ("in.wav"));
    const auto report = scratch.file ("r.json");
    // With --limiter the target is reached with no warning, and the report describes how much the
    // limiter worked.
    const auto result = rendertest::runTool ({ "--loudness", "-16", "--limiter", "--report", report.getFullPathName().toStdString(),
                                               scratch.file ("in.wav").getFullPathName().toStdString(),
                                               scratch.file ("out.wav").getFullPathName().toStdString() });
    ASSERT_EQ (result.exitCode, 0) << result.err;
    EXPECT_EQ (result.err, "");

    const auto out = scratch.file ("out.wav");
    EXPECT_NEAR (measureFile (out).integratedLufs, -16.0, 0.2);
    EXPECT_LE (rendertest::referenceTruePeakDb (rendertest::readAudio (out).samples), -1.0);
    EXPECT_LE (measureFile (out).highestTruePeakDbtp(), -1.0);

    const auto gain = readJson (report)["loudnessGain"];
    EXPECT_FALSE ((bool) gain["limitedByCeiling"]);
    const auto limiter = gain["limiter"];
    // At the bursts the reduction exceeds 3 dB, the mean is smaller, and reduction above 1 dB
    // lasts for part of the 8 s, not all of it.
    EXPECT_GT ((double) limiter["largestReductionDb"], 3.0);
    EXPECT_GT ((double) limiter["meanReductionDb"], 0.0);
    EXPECT_LT ((double) limiter["meanReductionDb"], (double) limiter["largestReductionDb"]);
    EXPECT_GT ((double) limiter["secondsAbove1Db"], 0.0);
    EXPECT_LT ((double) limiter["secondsAbove1Db"], 8.0);
    EXPECT_NE (result.out.find ("limiter down"), std::string::npos) << result.out;
}

TEST (RenderLoudness, WhatNeedsNoLimitingGetsTheGainAloneBitForBit)
{
    rendertest::ScratchFolder scratch;
    // Quiet bursts and a -23 LUFS target leave nothing to limit.
    writeSpeechWithBursts (scratch.file ("in.wav"), 0.05f);
    const auto in = scratch.file ("in.wav").getFullPathName().toStdString();
    const auto report = scratch.file ("r.json").getFullPathName().toStdString();
    for (const auto* format : { "int16", "float32" })
    {
        const auto plain = rendertest::runTool ({ "--loudness", "-23", "--format", format, in, scratch.file ("plain.wav").getFullPathName().toStdString() });
        const auto limited = rendertest::runTool ({ "--loudness", "-23", "--limiter", "--format", format, "--report", report, in,
                                                    scratch.file ("limited.wav").getFullPathName().toStdString() });
        ASSERT_EQ (plain.exitCode, 0) << plain.err;
        ASSERT_EQ (limited.exitCode, 0) << limited.err;
        juce::MemoryBlock a, b;
        scratch.file ("plain.wav").loadFileAsData (a);
        scratch.file ("limited.wav").loadFileAsData (b);
        // With nothing to limit, --limiter must change no byte of the output in either format, and
        // it must report zero reduction.
        EXPECT_TRUE (a == b) << format;

        const auto limiter = readJson (scratch.file ("r.json"))["loudnessGain"]["limiter"];
        ASSERT_TRUE (limiter.isObject()) << format;
        EXPECT_EQ ((double) limiter["largestReductionDb"], 0.0) << format;
        EXPECT_EQ ((double) limiter["secondsAbove1Db"], 0.0) << format;
    }
}

TEST (RenderLoudness, OnlyAShortfallOfAtLeastFiveHundredthsOfALuIsWorthAWarning)
{
    // First the figures before the gain, from a render far under the ceiling;
    // then targets just past where the ceiling starts to hold.
    rendertest::ScratchFolder scratch;
    rendertest::writeAudio (scratch.file ("in.wav"), 2, 6 * 48000, 24, [] (int c, int i) { return 0.3f * rendertest::voiceLike (c, i); });
    const auto in = scratch.file ("in.wav").getFullPathName().toStdString();
    const auto out = scratch.file ("out.wav").getFullPathName().toStdString();
    const auto report = scratch.file ("r.json").getFullPathName().toStdString();

    // A -40 LUFS target keeps the peak far below the ceiling. Subtracting the reported gain from
    // the output figures then gives the render's own loudness and peak.
    ASSERT_EQ (rendertest::runTool ({ "--loudness", "-40", "--report", report, in, out }).exitCode, 0);
    const auto first = readJson (scratch.file ("r.json"));
    const double gain = first["loudnessGain"]["gainDb"];
    const auto after = first["outputLoudness"];
    const double lufs = (double) after["integratedLufs"] - gain;
    // The higher of the 4x reading and the 16x reading, when the report has one, taken back by the
    // gain.
    const double peak = std::max ((double) after["truePeakDbtp"], after["truePeak16xDbtp"].isVoid() ? -1000.0 : (double) after["truePeak16xDbtp"]) - gain;
    // E.g. a render at -25 LUFS with its peak at -8 dBTP can reach -25 + 7 = -18 LUFS.
    const double reachable = lufs + (-1.0 - peak); // the loudness at which the peak meets -1 dBTP

    struct Case
    {
        double pastReach;
        bool warned;
    };
    // Targets just past the reach fall short by about that much: 0.02 and 0.04 LU give no warning,
    // while 0.3 LU does.
    for (const auto& c : { Case { 0.02, false }, Case { 0.04, false }, Case { 0.3, true } })
    {
        // The target is passed as text with three decimals.
        const auto target = juce::String (reachable + c.pastReach, 3).toStdString();
        const auto result = rendertest::runTool ({ "--loudness", target, in, out });
        ASSERT_EQ (result.exitCode, 0) << result.err;
        // The warning must open standard error, right after the tool's name prefix.
        EXPECT_EQ (result.err.find ("warning: the true-peak ceiling"), c.warned ? 0u + std::string ("lirovan-render: ").size() : std::string::npos)
            << target << ": " << result.err;
    }
}
