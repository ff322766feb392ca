// --report, --analyze-only, --quiet and the exit statuses, through the built
// tool and the hosted plug-in.

#include "RenderToolSupport.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace rendertest;

namespace
{
    // Fixture for the report tests: a scratch folder plus helpers that parse the one-line JSON
    // report and the --voice-json profile into plain numbers.
    struct Report : ::testing::Test
    {
        ScratchFolder scratch;
        std::string path (const char* name) const { return scratch.file (name).getFullPathName().toStdString(); }

        // The EXPECT records a failure but still returns the parsed report, so the other checks
        // run too; trimEnd lets a single trailing newline pass.
        juce::var reportIn (const char* name) const
        {
            const auto text = scratch.file (name).loadFileAsString();
            EXPECT_EQ (text.trimEnd().indexOfChar ('\n'), -1) << "a report is one line of JSON";
            return juce::JSON::parse (text);
        }

        // A value that is not an array, such as the void of a missing key, yields an empty vector,
        // so the size checks below fail without crashing.
        static std::vector<double> numbers (const juce::var& list)
        {
            std::vector<double> values;
            if (const auto* a = list.getArray())
                for (const auto& v : *a)
                    values.push_back ((double) v);
            return values;
        }

        // The 47 numbers of a --voice-json profile's "voice": bands, then frames.
        std::vector<double> profileIn (const char* name) const
        {
            return numbers (juce::JSON::parse (scratch.file (name).loadFileAsString())["voice"]);
        }

        // The report's learned voice is the profile, to the float.
        static void expectVoiceIsProfile (const juce::var& report, const std::vector<double>& profile)
        {
            // Both sides are cast to float before comparing, so the values must agree to float
            // precision, whatever digits the JSON text carries.
            const auto bands = numbers (report["learnedVoice"]["bands"]);
            // ASSERT, not EXPECT: stops before profile[b] or bands[b] could be read out of range.
            ASSERT_EQ (bands.size(), 46u);
            ASSERT_EQ (profile.size(), 47u);
            for (size_t b = 0; b < bands.size(); ++b)
                EXPECT_EQ ((float) bands[b], (float) profile[b]) << "band " << b;
        }
    };

    // A 997 Hz tone at -20 dBFS: BS.1770 reads a full-scale one as -3.01 LUFS.
    float tone (int, int i) { return 0.1f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 997.0 * i / 48000.0); }
}

// Renders 10 s of tone with --report and --voice-json, then checks the loudness fields, that no
// gain object is present, and that the report's voice equals the profile.
TEST_F (Report, ARenderReportsLoudnessCorrectionAndTime)
{
    // Mono, 10 × 48000 = 480000 samples of the tone, so the whole file is the stretch the voice is
    // learned from.
    writeAudio (scratch.file ("tone.wav"), 1, 10 * 48000, 32, tone);
    const auto result = runTool ({ "--report", path ("r.json"), "--voice-json", path ("v.json"), path ("tone.wav"),
                                   path ("out.wav") });
    ASSERT_EQ (result.exitCode, 0) << result.err;

    const auto r = reportIn ("r.json");
    EXPECT_EQ (r["input"].toString(), scratch.file ("tone.wav").getFullPathName());
    EXPECT_EQ (r["output"].toString(), scratch.file ("out.wav").getFullPathName());
    // Per the tone's comment, full scale reads −3.01 LUFS; at amplitude 0.1 (−20 dB) that becomes
    // −23.01, within 0.1 LU.
    EXPECT_NEAR ((double) r["inputLoudness"]["integratedLufs"], -23.01, 0.1);
    // A sine peaking at 0.1 has a sample peak of 20·log10(0.1) = −20 dBFS.
    EXPECT_NEAR ((double) r["inputLoudness"]["samplePeakDbfs"], -20.0, 0.01);
    // The true peak looks between samples as well, so it can only equal or exceed the sample peak.
    EXPECT_GE ((double) r["inputLoudness"]["truePeakDbtp"], (double) r["inputLoudness"]["samplePeakDbfs"]);
    EXPECT_TRUE (r["outputLoudness"].isObject());
    EXPECT_TRUE (r["outputLoudness"]["rangeLu"].isDouble());
    EXPECT_EQ ((int) r["clippedSamples"], 0);
    // No --loudness was given, so the report carries no gain object.
    EXPECT_TRUE (r["loudnessGain"].isVoid());

    // Nothing learned ahead: the voice is the one the plug-in learned while
    // rendering, as its saved state holds it, from the last 10 s of tone.
    const auto profile = profileIn ("v.json");
    ASSERT_NO_FATAL_FAILURE (expectVoiceIsProfile (r, profile));
    EXPECT_FALSE ((bool) r["learnedVoice"]["learnedAhead"]);
    // The profile's 47th number, at 1024 samples each and 48000 Hz, must give the reported
    // seconds; 469 would give 10.005 s.
    EXPECT_NEAR ((double) r["learnedVoice"]["voicedSeconds"], profile[46] * 1024.0 / 48000.0, 1e-6);
    EXPECT_NEAR ((double) r["learnedVoice"]["voicedSeconds"], 10.0, 0.2);
    EXPECT_EQ (numbers (r["correction"]).size(), 46u);
    EXPECT_GT ((double) r["seconds"], 0.0);
    EXPECT_GT ((double) r["speed"], 0.0);
    EXPECT_TRUE (r["warnings"].isArray());
}

TEST_F (Report, LoudnessGainClippingAndWarningsReachTheReport)
{
    // A quiet tone pushed towards -14 LUFS under a -20 dBTP ceiling: held back.
    writeAudio (scratch.file ("quiet.wav"), 1, 6 * 48000, 32, [] (int c, int i) { return 0.1f * tone (c, i); });
    // The tone at 0.01 peaks at −40 dBFS, about −43 LUFS; reaching −14 needs about 29 dB, but the
    // −20 dBTP ceiling allows about 20, so the gain exceeds 10 dB while the output stays near −23
    // LUFS, below −14.5.
    auto result = runTool ({ "--report", path ("r.json"), "--loudness", "-14", "--true-peak-ceiling", "-20",
                             path ("quiet.wav"), path ("out.wav") });
    ASSERT_EQ (result.exitCode, 0) << result.err;

    auto r = reportIn ("r.json");
    const auto& gain = r["loudnessGain"];
    ASSERT_TRUE (gain.isObject());
    EXPECT_TRUE ((bool) gain["limitedByCeiling"]);
    EXPECT_DOUBLE_EQ ((double) gain["targetLufs"], -14.0);
    EXPECT_DOUBLE_EQ ((double) gain["ceilingDbtp"], -20.0);
    EXPECT_GT ((double) gain["gainDb"], 10.0);
    // The output true peak may exceed the ceiling by at most 0.05 dB.
    EXPECT_LE ((double) r["outputLoudness"]["truePeakDbtp"], -20.0 + 0.05);
    EXPECT_LT ((double) r["outputLoudness"]["integratedLufs"], -14.5);
    EXPECT_EQ (r["warnings"].size(), 1);

    // Far past full scale into 16 bits: clipped, counted and warned about.
    writeAudio (scratch.file ("loud.wav"), 1, 2 * 48000, 32, [] (int c, int i) { return 40.0f * tone (c, i); });
    // 40 × 0.1 = 4, about +12 dBFS, so every peak of the 96000-sample sine passes int16 full
    // scale, far more than 1000 samples.
    result = runTool ({ "--report", path ("r.json"), "--format", "int16", path ("loud.wav"), path ("out.wav") });
    ASSERT_EQ (result.exitCode, 0) << result.err;

    r = reportIn ("r.json");
    EXPECT_GT ((int) r["clippedSamples"], 1000);
    // The second run overwrote r.json; without --loudness its gain object is gone.
    EXPECT_TRUE (r["loudnessGain"].isVoid());
    ASSERT_EQ (r["warnings"].size(), 1);
    EXPECT_TRUE (r["warnings"][0].toString().contains ("clipped")) << r["warnings"][0].toString();
}

// --analyze-only with no output path learns the voice ahead and writes only the report and the
// profile.
TEST_F (Report, AnalyzeOnlyLearnsAndReportsWithoutWritingAudio)
{
    writeAudio (scratch.file ("in.wav"), 2, 8 * 48000, 24, [] (int c, int i) { return voiceLike (c, i); });
    const auto before = scratch.listing();

    const auto result = runTool ({ "--analyze-only", "--report", path ("r.json"), "--voice-json", path ("v.json"),
                                   path ("in.wav") });
    ASSERT_EQ (result.exitCode, 0) << result.err;

    // The expected listing is the old one plus the two new names, sorted case-sensitively before
    // it is compared with the listing.
    auto expected = before;
    expected.addArray ({ "r.json", "v.json" });
    expected.sort (false);
    EXPECT_EQ (scratch.listing(), expected);

    const auto r = reportIn ("r.json");
    // No output file, so the report has no output or output-loudness fields.
    EXPECT_TRUE (r["output"].isVoid());
    EXPECT_TRUE (r["outputLoudness"].isVoid());
    EXPECT_TRUE (r["inputLoudness"]["integratedLufs"].isDouble());

    // The report's voice is the profile --voice-json writes, to the float.
    const auto profile = profileIn ("v.json");
    ASSERT_NO_FATAL_FAILURE (expectVoiceIsProfile (r, profile));
    EXPECT_GT ((double) r["learnedVoice"]["voicedSeconds"], 4.0);
    // Here the voice was learned ahead, unlike the plain render in the first test.
    EXPECT_TRUE ((bool) r["learnedVoice"]["learnedAhead"]);
    EXPECT_GT (profile[46], 0.0);

    // With a voice in force, the correction is no longer flat.
    double largest = 0.0;
    // Largest absolute value over the correction's bands; a flat correction has every band at 0.
    for (auto g : numbers (r["correction"]))
        largest = std::max (largest, std::abs (g));
    EXPECT_GT (largest, 0.1);
}

// On success --quiet leaves stdout and stderr empty but still writes the output.
TEST_F (Report, QuietPrintsNothingButStillWrites)
{
    writeAudio (scratch.file ("in.wav"), 1, 48000, 24, tone);
    const auto result = runTool ({ "--quiet", path ("in.wav"), path ("out.wav") });
    ASSERT_EQ (result.exitCode, 0) << result.err;
    EXPECT_EQ (result.out, "");
    EXPECT_EQ (result.err, "");
    EXPECT_TRUE (scratch.file ("out.wav").existsAsFile());
}

// Status 2 is expected for command-line misuse: an unknown option, a missing output, or an option
// or operand that conflicts with --analyze-only. Status 1 is expected for files that cannot be
// read or written. After each case, neither out.wav nor r.json may exist.
TEST_F (Report, ExitStatusSaysWhatKindOfFailure)
{
    writeAudio (scratch.file ("in.wav"), 1, 48000, 24, tone);
    scratch.file ("junk.wav").replaceWithText ("not audio at all");

    const struct
    {
        std::vector<std::string> args;
        int status;
    } cases[] {
        { { "--no-such-option", path ("in.wav"), path ("out.wav") }, 2 },
        { { path ("in.wav") }, 2 },
        { { "--analyze-only", "--report", path ("r.json"), path ("in.wav"), path ("out.wav") }, 2 },
        { { "--analyze-only", "--loudness", "-16", "--report", path ("r.json"), path ("in.wav") }, 2 },
        { { "--analyze-only", path ("in.wav") }, 2 },
        { { path ("missing.wav"), path ("out.wav") }, 1 },
        { { path ("junk.wav"), path ("out.wav") }, 1 },
        { { "--analyze-only", "--report", path ("r.json"), path ("junk.wav") }, 1 },
        { { "--report", path ("in.wav"), path ("in.wav"), path ("out.wav") }, 1 },
    };

    for (const auto& c : cases)
    {
        const auto result = runTool (c.args);
        // The first and last arguments are enough to tell the cases apart in a failure message.
        EXPECT_EQ (result.exitCode, c.status) << c.args[0] << " " << c.args.back() << ": " << result.err;
        // Checked after every case, including those that also name a report.
        EXPECT_FALSE (scratch.file ("out.wav").exists());
        EXPECT_FALSE (scratch.file ("r.json").exists());
    }
}
