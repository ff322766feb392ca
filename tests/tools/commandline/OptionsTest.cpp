/*
 * Checks the render tool's command-line parsing by feeding argument lists to parseOptions,
 * together with a base folder that relative file names are resolved against, and inspecting the
 * Options it returns. parseBlockSizing and parseNumber are also tested directly, on single values.
 * Each case builds a fresh StringArray, so no state carries from one case to the next. A refused
 * command line must throw UsageError with a one-line message that names the problem, and --help
 * must parse with no files at all.
 */
#include "OptionsParser.h"
#include "StrictNumbers.h"
#include "ToolError.h"

#include <gtest/gtest.h>

using namespace lirovan::render;

namespace
{
    // Base folder for resolving relative names. It is only compared as a path and is never touched
    // on disk. For example, "out/out.flac" becomes /work/here/out/out.flac.
    const juce::File here ("/work/here");

    // Adds the arguments in order and parses them against here. A UsageError from parseOptions
    // passes straight out and fails the test, so only command lines expected to be valid should go
    // through this helper.
    Options parse (std::initializer_list<const char*> args)
    {
        juce::StringArray a;
        for (auto* s : args)
            a.add (s);
        return parseOptions (a, here);
    }
}

TEST (RenderOptions, DefaultsAndFiles)
{
    // Two positional arguments and no options: the first is the input and the second the output,
    // and every other field must keep its default.
    const auto o = parse ({ "in.wav", "out/out.flac" });
    EXPECT_EQ (o.input, here.getChildFile ("in.wav"));
    EXPECT_EQ (o.output, juce::File ("/work/here/out/out.flac"));
    EXPECT_EQ (o.plugin, juce::File());
    EXPECT_FALSE (o.blocks.random);
    // By default blocks are fixed at 512 samples, not random.
    EXPECT_EQ (o.blocks.fixedSize, 512);
    EXPECT_EQ (o.format, SampleFormat::same);
    EXPECT_FALSE (o.keepLatency);
    // Plain files alone need no twin. The all-options line in the next test does need one.
    EXPECT_FALSE (o.needsInProcessTwin());
    // The voice report comes from the hosted plug-in's state: no twin.
    EXPECT_FALSE (parse ({ "--voice-json", "v.json", "--state-out", "s.bin", "a.wav", "b.wav" }).needsInProcessTwin());
    EXPECT_DOUBLE_EQ (o.snapshotScale, 1.0);
}

TEST (RenderOptions, EveryOptionInBothSpellings)
{
    // Mixes the "--name value" and "--name=value" forms. The lone "--" ends option parsing, so
    // "-in.wav" is read as a file name rather than an unknown option.
    const auto o = parse ({ "--plugin", "/p/x.vst3", "--set", "amount=70", "--set=inGain=-6",
                            "--automation=a.json", "--block", "random:42", "--state-in", "s.bin",
                            "--state-out", "t.bin", "--format=int24", "--keep-latency",
                            "--voice-json", "v.json", "--snapshot", "p.png", "--snapshot-scale", "1.5",
                            "--snapshot-theme=dark", "--", "-in.wav", "out.wav" });

    EXPECT_EQ (o.plugin, juce::File ("/p/x.vst3"));
    // --set entries keep command-line order. In "--set=inGain=-6" the option's own '=' comes
    // first, leaving id "inGain" and value "-6".
    ASSERT_EQ (o.settings.size(), 2u);
    EXPECT_EQ (o.settings[0].id, "amount");
    EXPECT_EQ (o.settings[0].value, "70");
    EXPECT_EQ (o.settings[1].id, "inGain");
    EXPECT_EQ (o.settings[1].value, "-6");
    EXPECT_EQ (o.automation, here.getChildFile ("a.json"));
    EXPECT_TRUE (o.blocks.random);
    EXPECT_EQ (o.blocks.seed, 42);
    // "random:42" gives random sizing with seed 42, and maximumBlockSize then reports 4096 instead
    // of the fixed 512.
    EXPECT_EQ (o.blocks.maximumBlockSize(), 4096);
    EXPECT_EQ (o.stateIn, here.getChildFile ("s.bin"));
    EXPECT_EQ (o.stateOut, here.getChildFile ("t.bin"));
    EXPECT_EQ (o.format, SampleFormat::int24);
    EXPECT_TRUE (o.keepLatency);
    EXPECT_EQ (o.voiceJson, here.getChildFile ("v.json"));
    EXPECT_EQ (o.snapshot, here.getChildFile ("p.png"));
    EXPECT_DOUBLE_EQ (o.snapshotScale, 1.5);
    ASSERT_TRUE (o.snapshotDark.has_value());
    EXPECT_TRUE (*o.snapshotDark);
    EXPECT_EQ (o.input, here.getChildFile ("-in.wav"));
    EXPECT_TRUE (o.needsInProcessTwin());
}

TEST (RenderOptions, DeliveryLearningAndReportOptions)
{
    const auto o = parse ({ "--dither=off", "--loudness", "-16", "--true-peak-ceiling", "-2", "--learn-first",
                            "--learn-from", "a.flac", "--learn-from=b.flac", "--report", "r.json", "--quiet",
                            "in.wav", "out.wav" });
    // "-16" and "-2" are read as the values of the options just before them, not as options, even
    // though they begin with a dash.
    EXPECT_FALSE (o.dither);
    EXPECT_EQ (o.loudness, -16.0);
    EXPECT_DOUBLE_EQ (o.truePeakCeiling, -2.0);
    EXPECT_TRUE (o.learnFirst);
    // --learn-from may be given more than once; each use appends a file in order, whichever
    // spelling it uses.
    ASSERT_EQ (o.learnFrom.size(), 2u);
    EXPECT_EQ (o.learnFrom[1], here.getChildFile ("b.flac"));
    EXPECT_EQ (o.report, here.getChildFile ("r.json"));
    EXPECT_TRUE (o.quiet);
    EXPECT_FALSE (o.analyzeOnly);

    // Analysing learns the input, takes no OUTPUT and keeps --set for the
    // learning's input gain.
    const auto a = parse ({ "--analyze-only", "--set", "inGain=-6", "--voice-json", "v.json", "in.wav" });
    // --analyze-only switches learnFirst on by itself and takes its single positional argument as
    // the input, leaving output empty.
    EXPECT_TRUE (a.analyzeOnly);
    EXPECT_TRUE (a.learnFirst);
    EXPECT_EQ (a.input, here.getChildFile ("in.wav"));
    EXPECT_EQ (a.output, juce::File());
}

TEST (RenderOptions, ABatchForwardsEveryOptionButItsOwn)
{
    // --out-dir makes this a batch, so every positional argument ("in" and "x.wav") becomes a
    // batch input, with no output position.
    const auto o = parse ({ "--out-dir", "out", "--jobs=3", "--suffix", "-ev", "--overwrite", "--report", "r.jsonl",
                            "--quiet", "--set", "amount=40", "--learn-first", "--format=int24", "in", "x.wav" });
    EXPECT_TRUE (o.isBatch());
    EXPECT_EQ (o.outDir, here.getChildFile ("out"));
    EXPECT_EQ (o.jobs, 3);
    EXPECT_EQ (o.suffix, "-ev");
    EXPECT_TRUE (o.overwrite);
    ASSERT_EQ (o.batchInputs.size(), 2u);
    EXPECT_EQ (o.batchInputs[1], here.getChildFile ("x.wav"));
    // --overwrite lets each job replace a write-protected output too.
    EXPECT_EQ (o.forwarded, juce::StringArray ({ "--overwrite", "--set=amount=40", "--learn-first", "--format=int24" }));
    // --skip-existing is set but never forwarded. It is also accepted outside a batch, when two
    // positionals give one input and one output.
    EXPECT_TRUE (parse ({ "--out-dir", "out", "--skip-existing", "in" }).skipExisting);
    EXPECT_TRUE (parse ({ "--out-dir", "out", "--skip-existing", "in" }).forwarded.isEmpty());
    EXPECT_TRUE (parse ({ "--skip-existing", "a.wav", "b.wav" }).skipExisting);
}

TEST (RenderOptions, BlockSizes)
{
    // Fixed sizes run from 1 to 32768 inclusive, and a seed of 0 is valid.
    EXPECT_EQ (parseBlockSizing ("1").fixedSize, 1);
    EXPECT_EQ (parseBlockSizing ("32768").fixedSize, 32768);
    EXPECT_EQ (parseBlockSizing ("random:0").seed, 0);
    // Refused: the values just outside that range, negatives, fractions, hex, leading spaces, and
    // seeds that are empty, negative or not a number.
    for (auto* bad : { "0", "32769", "-4", "12.5", "0x10", " 64", "random:", "random:-1", "random:x", "many" })
        EXPECT_THROW (parseBlockSizing (bad), UsageError) << bad;
}

TEST (RenderOptions, NumbersAreStrict)
{
    // Accepts signed decimals and exponent forms; a failure comes back as an empty optional, not
    // an exception.
    EXPECT_EQ (parseNumber ("-6"), -6.0);
    EXPECT_EQ (parseNumber ("1e2"), 100.0);
    EXPECT_EQ (parseNumber ("0.25"), 0.25);
    // Refuses empty text, spaces on either side, nan and infinities, hex floats, values that
    // overflow a double such as 1e999, and trailing units.
    for (auto* bad : { "", " 1", "1 ", "nan", "inf", "-inf", "0x1p3", "1e999", "7dB", "abc" })
        EXPECT_FALSE (parseNumber (bad).has_value()) << bad;
}

TEST (RenderOptions, RefusesBadCommandLines)
{
    // Each case pairs an argument list with a fragment that the UsageError message must contain.
    struct Case { std::vector<const char*> args; const char* mentions; };
    const std::vector<Case> cases {
        { {}, "INPUT and an OUTPUT" },
        { { "in.wav" }, "INPUT and an OUTPUT" },
        { { "a.wav", "b.wav", "c.wav" }, "too many" },
        { { "--frobnicate", "a.wav", "b.wav" }, "unknown option --frobnicate" },
        { { "a.wav", "b.wav", "--set" }, "--set needs a value" },
        { { "--set", "amount", "a.wav", "b.wav" }, "ID=VALUE" },
        { { "--set", "=3", "a.wav", "b.wav" }, "ID=VALUE" },
        { { "--set", "amount=", "a.wav", "b.wav" }, "ID=VALUE" },
        { { "--format", "mp3", "a.wav", "b.wav" }, "--format" },
        { { "--block", "0", "a.wav", "b.wav" }, "--block" },
        { { "--format", "int16", "--format", "int24", "a.wav", "b.wav" }, "more than once" },
        { { "--keep-latency=yes", "a.wav", "b.wav" }, "takes no value" },
        { { "--snapshot-scale", "3", "--snapshot", "p.png", "a.wav", "b.wav" }, "0.7 to 2.5" },
        { { "--snapshot-theme", "blue", "--snapshot", "p.png", "a.wav", "b.wav" }, "dark or light" },
        { { "--snapshot-scale", "2", "a.wav", "b.wav" }, "need --snapshot" },
        { { "--state-in", "", "a.wav", "b.wav" }, "needs a file name" },
        { { "--dither", "maybe", "a.wav", "b.wav" }, "on or off" },
        { { "--loudness", "5", "a.wav", "b.wav" }, "-70 to 0 LUFS" },
        { { "--true-peak-ceiling", "-1", "a.wav", "b.wav" }, "needs --loudness" },
        { { "--loudness", "-16", "--true-peak-ceiling", "-30", "a.wav", "b.wav" }, "-20 to 0 dBTP" },
        { { "--limiter", "a.wav", "b.wav" }, "--limiter needs --loudness" },
        { { "--out-dir", "out", "--limiter", "a.wav" }, "--limiter needs --loudness" },
        { { "--analyze-only", "--report", "r.json", "--limiter", "a.wav" }, "--limiter does not go" },
        { { "--voice-in", "v.json", "--learn-first", "a.wav", "b.wav" }, "cannot be combined" },
        { { "--analyze-only", "--report", "r.json" }, "needs an INPUT" },
        { { "--analyze-only", "a.wav" }, "needs --report, --voice-json or --save-voice" },
        { { "--analyze-only", "--report", "r.json", "a.wav", "b.wav" }, "writes no audio" },
        { { "--analyze-only", "--report", "r.json", "--state-out", "s.bin", "a.wav" }, "--state-out does not go" },
        { { "--quiet", "--quiet", "a.wav", "b.wav" }, "more than once" },
        { { "--jobs", "4", "a.wav", "b.wav" }, "is for a batch" },
        { { "--out-dir", "out", "--skip-existing", "--overwrite", "a.wav" }, "give one" },
        { { "--skip-existing", "--overwrite", "a.wav", "b.wav" }, "give one" },
        { { "--analyze-only", "--report", "r.json", "--skip-existing", "a.wav" }, "--skip-existing does not go" },
        { { "a.wav", "b.mp3" }, "output format" },
        { { "--format", "float32", "a.wav", "b.aiff" }, "AIFF cannot hold float32" },
        { { "--out-dir", "out" }, "needs INPUT files or folders" },
        { { "--out-dir", "out", "--jobs", "0", "a.wav" }, "1 to 1024" },
        { { "--out-dir", "out", "--suffix", "x/y", "a.wav" }, "cannot hold a folder" },
        { { "--out-dir", "out", "--voice-json", "v.json", "a.wav" }, "not for a batch" },
        { { "--out-dir", "out", "--save-voice", "Host", "a.wav" }, "not for a batch" },
        { { "--save-voice", "", "a.wav", "b.wav" }, "needs a voice's name, and \"\" is empty" },
        { { "--save-voice", " Host", "a.wav", "b.wav" }, "begins or ends with a space" },
        { { "--save-voice", "two\nlines", "a.wav", "b.wav" }, "holds a control character" },
        { { "--voice-in", "Host", "--learn-from", "c.wav", "a.wav", "b.wav" }, "cannot be combined" },
        { { "--list-voices", "a.wav" }, "takes nothing else" },
        { { "--list-voices", "--set", "amount=50" }, "takes nothing else" },
    };

    for (const auto& c : cases)
    {
        juce::StringArray a;
        for (auto* s : c.args)
            a.add (s);
        // Every case must throw UsageError. Reaching ADD_FAILURE means the line was accepted, and
        // any other exception type escapes and fails the test.
        try
        {
            parseOptions (a, here);
            ADD_FAILURE() << "accepted: " << a.joinIntoString (" ");
        }
        catch (const UsageError& e)
        {
            EXPECT_NE (std::string (e.what()).find (c.mentions), std::string::npos)
                << a.joinIntoString (" ") << " -> " << e.what();
            // Messages must fit on one line, with no newline anywhere.
            EXPECT_EQ (std::string (e.what()).find ('\n'), std::string::npos);
        }
    }
}

TEST (RenderOptions, HelpNeedsNoFiles)
{
    // --help alone is accepted, although the first refused case shows that an empty line without
    // it needs an INPUT and an OUTPUT.
    EXPECT_TRUE (parse ({ "--help" }).showHelp);
    const auto text = usageText();
    // usageText must contain each listed string. An option added to the parser but missing from
    // the help is caught only if it is listed here.
    for (auto* option : { "--plugin", "--set", "--automation", "--block", "--state-in", "--state-out",
                          "--format", "--keep-latency", "--voice-json", "--snapshot", "--snapshot-scale", "--snapshot-theme",
                          "--dither", "--loudness", "--true-peak-ceiling", "--learn-first", "--learn-from", "--voice-in",
                          "--report", "--analyze-only", "--quiet", "130", "--out-dir", "--jobs", "--suffix",
                          "--overwrite", "--limiter", "--save-voice", "--list-voices", "dorvale-audio/lirovan/voices" })
        EXPECT_TRUE (text.contains (option)) << option;
}
