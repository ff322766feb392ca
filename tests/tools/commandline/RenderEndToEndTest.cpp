// End-to-end tests: the built lirovan-render on the built VST3 bundle.

#include "RenderToolSupport.h"
#include "VoiceReport.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_data_structures/juce_data_structures.h>
#include <juce_graphics/juce_graphics.h>

#include <gtest/gtest.h>

#include <cmath>

using namespace rendertest;

namespace
{
    // Delay, in samples, that the plug-in reports outside live mode. It is compensated away by
    // default, and with --keep-latency outputs grow by exactly this many samples.
    constexpr int latency = 4096;

    // Each test gets its own scratch folder. File names repeat across loop iterations, so each
    // case overwrites the previous case's files.
    struct RenderTool : ::testing::Test
    {
        ScratchFolder scratch;

        std::string path (const char* name) const { return scratch.file (name).getFullPathName().toStdString(); }

        // Writes a voice-like file; returns its path.
        std::string input (const char* name, int channels, int length, int bits = 32)
        {
            writeAudio (scratch.file (name), channels, length, bits, [] (int c, int i) { return voiceLike (c, i); });
            return path (name);
        }

        // Runs the built tool and records a non-zero exit as a failure that shows stderr. It still
        // returns the result, so callers can go on to inspect stdout and stderr.
        RunResult run (std::vector<std::string> args)
        {
            auto result = runTool (args);
            EXPECT_EQ (result.exitCode, 0) << result.err;
            return result;
        }
    };
}

TEST_F (RenderTool, AmountZeroGivesTheInputBackForAnyBlocks)
{
    struct Case
    {
        int channels;
        int length;
        const char* block;
        bool live = false;
    };
    // Covers mono and stereo, lengths that are not multiples of the block size, the default block
    // size, random sizes with different seeds, one-sample blocks and 4097-sample blocks. Two cases
    // are repeated with live mode on.
    const Case cases[] {
        { 2, 48000, nullptr },
        { 1, 48000, nullptr },
        { 2, 48000, "random:7" },
        { 1, 30000, "random:99" },
        { 2, 9000, "1" },
        { 1, 5000, "4097" },
        { 2, 48000, "random:7", true },
        { 1, 5000, "4097", true },
    };

    for (const auto& c : cases)
    {
        const auto in = input ("in.wav", c.channels, c.length);
        // amount=0 must leave the audio unchanged. Extra options are inserted at the front, so the
        // input and output paths stay last.
        std::vector<std::string> args { "--set", "amount=0", in, path ("out.wav") };
        if (c.block != nullptr)
            args.insert (args.begin(), { "--block", c.block });
        if (c.live)
            args.insert (args.begin(), { "--set", "live=1" });
        run (args);

        const auto original = readAudio (scratch.file ("in.wav"));
        const auto rendered = readAudio (scratch.file ("out.wav"));
        const auto label = std::to_string (c.channels) + " ch, block " + (c.block ? c.block : "default") + (c.live ? ", live" : "");

        // The output keeps the input's channel count, its exact length (compensated, so no tail)
        // and the 48000 Hz rate. It is float because the 32-bit input is float and the format is
        // "same".
        ASSERT_EQ (rendered.samples.getNumChannels(), c.channels) << label;
        ASSERT_EQ (rendered.samples.getNumSamples(), c.length) << label;
        EXPECT_TRUE (rendered.isFloat) << label;
        EXPECT_EQ (rendered.sampleRate, 48000.0) << label;
        for (int ch = 0; ch < c.channels; ++ch)
        {
            // Guards against a near-silent input, which would let the difference check pass
            // against a silent output.
            EXPECT_GT (maxMagnitude (original.samples, ch, 0, c.length), 0.1f);
            EXPECT_LT (maxDifference (original.samples, rendered.samples, ch, 0, c.length), 1.0e-6f) << label;
        }
    }
}

TEST_F (RenderTool, KeepLatencyKeepsTheDelayAndTheTail)
{
    const int length = 20000;
    run ({ "--keep-latency", "--set", "amount=0", input ("in.wav", 2, length), path ("out.wav") });

    const auto original = readAudio (scratch.file ("in.wav"));
    const auto rendered = readAudio (scratch.file ("out.wav"));
    // With the delay kept, the output is length + latency samples: silence at the start, then the
    // tail that flushes out the last input.
    ASSERT_EQ (rendered.samples.getNumSamples(), length + latency);

    for (int ch = 0; ch < 2; ++ch)
    {
        // The first latency samples are silent, signal appears within 100 samples after them, and
        // then rendered[t + latency] equals original[t]. The final argument of maxDifference
        // shifts the second buffer.
        EXPECT_LT (maxMagnitude (rendered.samples, ch, 0, latency), 1.0e-6f);
        EXPECT_GT (maxMagnitude (rendered.samples, ch, latency, 100), 1.0e-3f);
        EXPECT_LT (maxDifference (original.samples, rendered.samples, ch, 0, length, latency), 1.0e-6f);
    }

    // Live mode reports no delay: nothing to keep.
    run ({ "--keep-latency", "--set", "live=1", "--set", "amount=0", input ("in.wav", 2, length), path ("live.wav") });
    const auto live = readAudio (scratch.file ("live.wav"));
    ASSERT_EQ (live.samples.getNumSamples(), length);
    EXPECT_LT (maxDifference (original.samples, live.samples, 0, 0, length), 1.0e-6f);
}

TEST_F (RenderTool, SampleFormatsRoundTripExactly)
{
    // Bypassed from the start, the plug-in plays its input delayed by exactly
    // its latency: compensated, every sample must come back bit for bit.
    struct Case { const char* in; int bits; const char* format; const char* out; int outBits; bool outFloat; };
    const Case cases[] {
        { "a.wav", 16, "same", "a-out.wav", 16, false },
        { "b.wav", 24, "same", "b-out.wav", 24, false },
        { "c.wav", 32, "same", "c-out.wav", 32, true },
        { "d.flac", 24, "same", "d-out.flac", 24, false },
        { "e.aiff", 16, "same", "e-out.aiff", 16, false },
        { "f.wav", 24, "float32", "f-out.wav", 32, true },
        { "g.flac", 16, "int24", "g-out.wav", 24, false },
    };

    for (const auto& c : cases)
    {
        const int length = 12000;
        const auto in = input (c.in, 2, length, c.bits);
        // Bypassed and compensated, the output must equal the input exactly. For that, each target
        // format must be able to hold every input value: 16 to 16 bits, 24-bit to float, and
        // 16-bit FLAC to 24-bit WAV.
        run ({ "--set", "bypass=1", "--format", c.format, in, path (c.out) });

        const auto original = readAudio (scratch.file (c.in));
        const auto rendered = readAudio (scratch.file (c.out));
        ASSERT_EQ (rendered.samples.getNumSamples(), length) << c.out;
        EXPECT_EQ (rendered.bitsPerSample, c.outBits) << c.out;
        EXPECT_EQ (rendered.isFloat, c.outFloat) << c.out;
        for (int ch = 0; ch < 2; ++ch)
            EXPECT_EQ (maxDifference (original.samples, rendered.samples, ch, 0, length), 0.0f) << c.out;
    }

    // Float to 16 bits without dither rounds to the nearest step.
    const auto in = input ("h.wav", 1, 4000, 32);
    run ({ "--set", "bypass=1", "--format", "int16", "--dither", "off", in, path ("h-out.wav") });
    const auto original = readAudio (scratch.file ("h.wav"));
    const auto rendered = readAudio (scratch.file ("h-out.wav"));
    EXPECT_EQ (rendered.bitsPerSample, 16);
    float worst = 0.0f;
    for (int i = 0; i < 4000; ++i)
        worst = std::max (worst, std::abs (rendered.samples.getSample (0, i)
                                           - std::nearbyint (original.samples.getSample (0, i) * 32768.0f) / 32768.0f));
    EXPECT_EQ (worst, 0.0f);
}

TEST_F (RenderTool, AutomationLandsOnItsExactSample)
{
    // Listening with the correction at zero plays what the correction
    // removes: nothing. Listen acts on what the plug-in puts out at that
    // moment, so with the delay kept the output is the delayed input up to
    // the switch and silence from it on, wherever the host's blocks would
    // have ended; switched back, the delayed input returns at once.
    const int length = 30000, on = 12345, off = 20001;
    const auto in = input ("in.wav", 2, length);
    // Events are [sample, id, value] and are written "off" first. The checks below hold only if
    // they take effect in time order.
    scratch.file ("auto.json").replaceWithText ("[[" + juce::String (off) + ", \"listen\", 0], ["
                                                + juce::String (on) + ", \"listen\", 1]]");

    for (const char* block : { "512", "random:5", "4096" })
    {
        run ({ "--keep-latency", "--set", "amount=0", "--automation", path ("auto.json"), "--block", block, in, path ("out.wav") });

        const auto original = readAudio (scratch.file ("in.wav"));
        const auto rendered = readAudio (scratch.file ("out.wav"));
        ASSERT_EQ (rendered.samples.getNumSamples(), length + latency);
        for (int ch = 0; ch < 2; ++ch)
        {
            // rendered[t] is original[t - latency] outside the listening span.
            EXPECT_LT (maxDifference (rendered.samples, original.samples, ch, latency, on - latency, -latency), 1.0e-6f) << block;
            // Signal in the 32 samples before `on` and silence from `on` to `off` together pin the
            // switch to sample `on` exactly.
            EXPECT_GT (maxMagnitude (rendered.samples, ch, on - 32, 32), 1.0e-2f) << block;
            EXPECT_LT (maxMagnitude (rendered.samples, ch, on, off - on), 1.0e-6f) << block;
            EXPECT_GT (maxMagnitude (rendered.samples, ch, off, 32), 1.0e-2f) << block;
            // From `off` to the end of the kept tail, the delayed input is back with no fade.
            EXPECT_LT (maxDifference (rendered.samples, original.samples, ch, off, length + latency - off, -latency), 1.0e-6f) << block;
        }
    }
}

TEST_F (RenderTool, SavedStateRestoresBeforeTheFirstSample)
{
    const int length = 20000;
    const auto in = input ("in.wav", 2, length);

    run ({ "--set", "amount=0", "--set", "inGain=-12", "--set", "outGain=3", "--state-out", path ("state.bin"), in, path ("a.wav") });

    const auto state = scratch.file ("state.bin");
    juce::MemoryBlock bytes;
    ASSERT_TRUE (state.loadFileAsData (bytes));
    // getXmlFromBinary reads the plug-in's state in JUCE's binary XML layout, whose root tag must
    // be STATE.
    const auto xml = juce::AudioProcessor::getXmlFromBinary (bytes.getData(), (int) bytes.getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "STATE");
    // The 4-byte little-endian field at offset 4 is read as the text length. Adding 9 bytes must
    // give the whole file, so nothing follows the plug-in's own state.
    EXPECT_EQ (bytes.getSize(), (size_t) juce::ByteOrder::littleEndianInt (static_cast<const char*> (bytes.getData()) + 4) + 9)
        << "the file holds exactly the plug-in's own state";

    // Finds the PARAM child with the given id and returns its value attribute. A missing id
    // returns -999, which fails every comparison below.
    const auto valueOf = [] (const juce::XmlElement& doc, const char* id)
    {
        for (auto* p : doc.getChildWithTagNameIterator ("PARAM"))
            if (p->getStringAttribute ("id") == id)
                return p->getDoubleAttribute ("value");
        return -999.0;
    };
    EXPECT_NEAR (valueOf (*xml, "amount"), 0.0, 1e-6);
    EXPECT_NEAR (valueOf (*xml, "inGain"), -12.0, 1e-4);
    EXPECT_NEAR (valueOf (*xml, "outGain"), 3.0, 1e-4);

    // Restored with no --set at all: the gains are in force from the first
    // sample (no ramp from 0 dB), and saving again gives the same values.
    run ({ "--state-in", state.getFullPathName().toStdString(), "--state-out", path ("again.bin"), in, path ("b.wav") });
    juce::MemoryBlock again;
    ASSERT_TRUE (scratch.file ("again.bin").loadFileAsData (again));
    const auto xmlAgain = juce::AudioProcessor::getXmlFromBinary (again.getData(), (int) again.getSize());
    ASSERT_NE (xmlAgain, nullptr);
    // Each listed parameter must come out of save, load and save unchanged.
    for (auto* id : { "amount", "highpass", "listen", "inGain", "outGain", "gainMatch", "bypass", "live", "tone" })
        EXPECT_EQ (valueOf (*xml, id), valueOf (*xmlAgain, id)) << id;

    const auto rendered = readAudio (scratch.file ("b.wav"));
    const auto plain = readAudio (scratch.file ("a.wav"));
    // Channel 0 of the restored render must match the --set render bit for bit.
    EXPECT_EQ (maxDifference (plain.samples, rendered.samples, 0, 0, length), 0.0f);
    // -12 dB then +3 dB gives about 0.2512 × 1.4125 ≈ 0.355, that is -9 dB; with amount 0 this
    // gain is the only change to the signal.
    const float gain = juce::Decibels::decibelsToGain (-12.0f) * juce::Decibels::decibelsToGain (3.0f);
    const auto original = readAudio (scratch.file ("in.wav"));
    float worst = 0.0f;
    // The check covers every sample from the first, where a ramp from 0 dB would show up as a
    // large error.
    for (int i = 0; i < length; ++i)
        worst = std::max (worst, std::abs (rendered.samples.getSample (0, i) - gain * original.samples.getSample (0, i)));
    EXPECT_LT (worst, 1.0e-6f);
}

TEST_F (RenderTool, VoiceJsonShowsWhatWasLearned)
{
    const auto readJson = [this] (const char* name)
    {
        const auto parsed = juce::JSON::parse (scratch.file (name));
        EXPECT_TRUE (parsed.isObject()) << name;
        return parsed;
    };

    // One second of voice-like input, and then three seconds rendered in random blocks that also
    // saves its state, so the two reports can be compared.
    run ({ "--voice-json", path ("short.json"), input ("short.wav", 2, 48000), path ("a.wav") });
    run ({ "--voice-json", path ("long.json"), "--state-out", path ("long.state"), "--block", "random:3",
           input ("long.wav", 2, 3 * 48000), path ("b.wav") });

    // The report is the hosted plug-in's saved state, read.
    juce::MemoryBlock state;
    ASSERT_TRUE (scratch.file ("long.state").loadFileAsData (state));
    // The written JSON must equal, byte for byte, the report rebuilt from the saved state at 48000
    // Hz.
    EXPECT_EQ (scratch.file ("long.json").loadFileAsString(),
               lirovan::render::toJson (lirovan::render::voiceReportFromState (state, 48000.0)));

    const auto shortRun = readJson ("short.json");
    const auto longRun = readJson ("long.json");
    for (const auto& v : { shortRun, longRun })
    {
        // The array sizes are fixed by the report's format, and the last voice entry must equal
        // learnedFrames.
        ASSERT_EQ (v["voice"].size(), 47);
        ASSERT_EQ (v["gains"].size(), 46);
        ASSERT_EQ (v["deviations"].size(), 46);
        EXPECT_TRUE (v["weight"].isDouble() || v["weight"].isInt());
        EXPECT_EQ ((double) v["learnedFrames"], (double) v["voice"][46]);

        juce::StringArray keys;
        for (const auto& property : v.getDynamicObject()->getProperties())
            keys.add (property.name.toString());
        // Joining the key names checks their order as well as the names themselves.
        EXPECT_EQ (keys.joinIntoString (","), "voice,learnedFrames,rate,gains,deviations,weight");
        EXPECT_EQ ((double) v["rate"], 48000.0);
    }

    // Depends on the engine's voice learning: a voiced signal is learned,
    // and longer voice means more learned frames.
    const double learnedShort = shortRun["learnedFrames"], learnedLong = longRun["learnedFrames"];
    EXPECT_GT (learnedShort, 10.0);
    EXPECT_GT (learnedLong, learnedShort + 50.0);
    EXPECT_GT ((double) longRun["weight"], (double) shortRun["weight"]);
}

TEST_F (RenderTool, SnapshotPaintsTheEditorAtTheScale)
{
    const auto in = input ("in.wav", 1, 2 * 48000);
    run ({ "--snapshot", path ("light.png"), "--snapshot-theme", "light", in, path ("a.wav") });
    run ({ "--snapshot", path ("dark.png"), "--snapshot-scale", "1.5", "--snapshot-theme", "dark", in, path ("b.wav") });

    const auto light = juce::ImageFileFormat::loadFrom (scratch.file ("light.png"));
    const auto dark = juce::ImageFileFormat::loadFrom (scratch.file ("dark.png"));
    ASSERT_TRUE (light.isValid());
    ASSERT_TRUE (dark.isValid());

    // The window's design size, and one and a half times it.
    EXPECT_EQ (light.getWidth(), 688);
    EXPECT_EQ (light.getHeight(), 478);
    EXPECT_EQ (dark.getWidth(), 1032);
    EXPECT_EQ (dark.getHeight(), 717);

    // Averages perceived brightness over every seventh pixel in each direction. The divisor counts
    // those pixels: a width of 688 gives 688/7 + 1 = 99 columns, x = 0, 7, …, 686.
    const auto brightness = [] (const juce::Image& image)
    {
        double sum = 0.0;
        for (int y = 0; y < image.getHeight(); y += 7)
            for (int x = 0; x < image.getWidth(); x += 7)
                sum += image.getPixelAt (x, y).getPerceivedBrightness();
        return sum / ((image.getHeight() / 7 + 1) * (image.getWidth() / 7 + 1));
    };
    EXPECT_GT (brightness (light), 0.7);
    EXPECT_LT (brightness (dark), 0.3);

    // The window shows what the render did (the learned curves, the meters'
    // peaks, all in the orange accent); after silence it shows none of it.
    writeAudio (scratch.file ("silence.wav"), 1, 2 * 48000, 32, [] (int, int) { return 0.0f; });
    run ({ "--snapshot", path ("silent.png"), "--snapshot-theme", "light", path ("silence.wav"), path ("c.wav") });
    const auto silent = juce::ImageFileFormat::loadFrom (scratch.file ("silent.png"));
    ASSERT_TRUE (silent.isValid());

    // Counts pixels inside a loose orange box: strong red, middling green and low blue.
    const auto orange = [] (const juce::Image& image)
    {
        int count = 0;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
            {
                const auto c = image.getPixelAt (x, y);
                count += (c.getRed() > 200 && c.getGreen() > 80 && c.getGreen() < 190 && c.getBlue() < 140) ? 1 : 0;
            }
        return count;
    };
    // Rendering voice must paint at least 1000 more orange pixels than rendering silence.
    EXPECT_GT (orange (light), orange (silent) + 1000);
}

TEST_F (RenderTool, SnapshotNeitherReadsNorChangesTheUsersSettings)
{
    // A user whose window is stored at twice the size: the picture still
    // has the size asked for, and the stored size stays as it was.
    const auto config = scratch.file ("config");
    // A stored scale of 2.0 sits in a settings file under the folder that the run below receives
    // as XDG_CONFIG_HOME.
    const auto settings = config.getChildFile ("Tolskaren").getChildFile ("Plugins.settings");
    ASSERT_TRUE (settings.getParentDirectory().createDirectory());
    {
        juce::PropertiesFile::Options options;
        juce::PropertiesFile file (settings, options);
        file.setValue ("scale", 2.0);
        ASSERT_TRUE (file.save());
    }
    const auto before = settings.loadFileAsString();

    // The second argument adds an environment variable for the tool's process, pointing its
    // per-user config at the scratch folder.
    const auto result = runTool ({ "--snapshot", path ("p.png"), input ("in.wav", 1, 4800), path ("out.wav") },
                                 { "XDG_CONFIG_HOME=" + config.getFullPathName().toStdString() });
    ASSERT_EQ (result.exitCode, 0) << result.err;

    const auto picture = juce::ImageFileFormat::loadFrom (scratch.file ("p.png"));
    EXPECT_EQ (picture.getWidth(), 688);
    EXPECT_EQ (picture.getHeight(), 478);
    EXPECT_EQ (settings.loadFileAsString(), before);
    // Searching recursively must find exactly the subfolder and the settings file, so the run
    // created nothing else there.
    EXPECT_EQ (config.findChildFiles (juce::File::findFilesAndDirectories, true).size(), 2); // folder and file
}

TEST_F (RenderTool, PrintsASummaryAndHelp)
{
    // Options placed after the file names are still parsed as options.
    const auto result = run ({ input ("in.wav", 2, 48000), path ("out.flac"), "--format", "int16" });
    // 48000 samples at 48000 Hz appear as "1.000 s". The summary must be a single stdout line,
    // which also holds the real-time figure.
    EXPECT_NE (result.out.find ("out.flac: 1.000 s, stereo, 48000 Hz, int16"), std::string::npos) << result.out;
    EXPECT_NE (result.out.find ("real time"), std::string::npos);
    EXPECT_EQ (std::count (result.out.begin(), result.out.end(), '\n'), 1);
    // stderr is not a terminal here, so no progress output should appear there.
    EXPECT_TRUE (result.err.empty()) << "no progress bar when stderr is no terminal: " << result.err;

    const auto help = run ({ "--help" });
    EXPECT_NE (help.out.find ("usage: lirovan-render"), std::string::npos);
}
