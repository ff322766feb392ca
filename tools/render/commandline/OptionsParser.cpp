/*
 * Turns the command line into Options. parseOptions walks the arguments once. Plain words, and
 * everything after "--", become file names. Each option goes through readOption, which finds its
 * row in the rules table, refuses a second use of a one-time option, runs the row's value handler
 * or flag, and records the option text in Options::forwarded for the children of a batch. Once all
 * arguments are read, checkComplete picks the mode (a batch, --analyze-only or one render) and
 * checks the file names and the options that depend on each other. Every problem is thrown as a
 * UsageError naming the option and the text given.
 */
#include "OptionsParser.h"
#include "StrictNumbers.h"
#include "ToolError.h"
#include "VoiceLibrary.h"
#include "VoiceNames.h"

#include <string>

namespace lirovan::render
{
    juce::String usageText()
    {
        // clang-format off
        return
R"(usage: lirovan-render [options] INPUT OUTPUT
       lirovan-render --analyze-only [options] INPUT
       lirovan-render [options] --out-dir DIR INPUT...
       lirovan-render --list-voices

Renders an audio file (WAV with PCM, float, A-law or mu-law samples, AIFF, FLAC,
Ogg Vorbis or MP3, told by content; mono or stereo) through the DA Lirovan VST3 plug-in, hosted the way a DAW hosts it.
Output is WAV (RF64 past 4 GiB), AIFF or FLAC, by the OUTPUT name.

  --plugin PATH          VST3 bundle to host (default: the one built with this tool)
  --set ID=VALUE         parameter in its own units, by ID; repeatable. IDs:
                           amount     0..100 %, default 70
                           highpass   20..400 Hz, default 20
                           listen     0/1, default 0
                           inGain     -24..24 dB, default 0
                           outGain    -24..24 dB, default 0
                           gainMatch  0/1, default 0
                           bypass     0/1, default 0
                           live       0/1, default 0 (1: live mode, no delay)
                           tone       -6..6 dB, default 0 (a tilt around 1 kHz:
                                      below 0 darker, above brighter)
                         Switches (0/1) also take on/off and true/false.
                         Values are in force from the plug-in's preparation on.
  --automation FILE      JSON list of [sample_index, "id", value] events; each is
                         in force from the block that starts at that input sample
                         (blocks are split there). Switches that act on what the
                         plug-in puts out (listen, bypass, outGain, gainMatch) act
                         at once, so with the delay compensated they show 4096
                         samples earlier
  --block N              host block size, 1..32768 (default 512)
  --block random:SEED    block sizes drawn from 1..4096, repeatable by SEED
  --state-in FILE        restore this saved state (the plug-in's own state bytes)
                         before processing
  --state-out FILE       write the plug-in's state after processing
  --format same|int16|int24|float32
                         output sample format (default: same as the input;
                         32-bit integer input is written as float32; FLAC and
                         AIFF hold integers only, so float input goes to them
                         as int24)
  --dither on|off        TPDF dither on 16-bit output, from a fixed seed so that
                         renders repeat (default on; samples already on the
                         16-bit grid, such as silence, pass unchanged)
  --loudness LUFS        after the evening, one constant gain brings the output's
                         integrated loudness (BS.1770 / EBU R128) to LUFS, e.g.
                         -16 podcasts, -23 broadcast, -14 streaming; lowered
                         where needed to keep the true peak at or below the
                         ceiling (without --limiter the target is then missed,
                         and a warning says so with the loudness reached, from
                         0.05 LU short). Measured as written, after conversion
                         to the format. The ceiling holds for the true peak
                         read at 16x oversampling (sharp transients reach
                         higher than the 4x reading of BS.1770's meter)
  --true-peak-ceiling DBTP
                         the ceiling for --loudness, -20..0 (default -1)
  --limiter              with --loudness, where the gain alone would pass the
                         ceiling: a true-peak limiter after the gain (3 ms
                         lookahead, peaks read at 16x, 100 ms release, one
                         gain for both channels), with the gain raised so the
                         limited output lands on the target (within 0.02 LU).
                         A signal that needs no limiting gets the gain alone,
                         bit for bit
  --keep-latency         keep the plug-in's delay (4096 samples; none in live mode):
                         the output starts with the delay and is that much
                         longer. By default the
                         delay is compensated like a DAW does: the first output
                         samples (as many as the plug-in reports) are dropped and
                         the input is followed by silence, so the output lines up
                         with the input and has its length
  --voice-json FILE      after the render, write what the plug-in learned, from its
                         saved state, as JSON: "voice" (47 values: 46 band levels
                         in dB, then the learned frame count, also as
                         "learnedFrames"), "rate" (the sample rate those frames
                         were counted at), "deviations" (46, dB: each band against
                         the voice's smooth line), "gains" (46, dB: the correction
                         the plug-in settles on: the voice's correction times the
                         weight and the amount; its gains glide there at 1.5 dB a
                         second, so they may still be on their way when a render
                         ends soon after the voice changed) and "weight" (the
                         correction weight, 0..1, which grows with the learned
                         frames)
  --learn-first          learn the voice from the whole input before rendering it,
                         every voiced frame alike, and render from the first
                         sample with that voice in force (the plug-in keeps
                         learning during the render, as it always does)
  --learn-from FILE      learn the voice from this recording of the same voice
                         (repeatable; with --learn-first, the input too)
  --voice-in FILE|NAME   start with the voice in FILE, a voice profile or a JSON
                         file as --voice-json writes it (only its "voice" list
                         and "rate", if given, are read), or with the voice
                         saved in the voice library as NAME (when no file has
                         that name). At another rate its voice counts as the
                         same seconds of voice
  --save-voice NAME      after the render, save the voice learned in the voice
                         library as NAME, replacing a voice of that name: the
                         voice learned ahead (--learn-first, --learn-from), else
                         the one the plug-in ends with (as --voice-json). Names
                         are 1 to 100 characters, no control characters, no
                         space at either end (docs/voice-profile.md)
  --list-voices          list the voice library, one voice a line: its name,
                         seconds of voice, rate and when it was saved, split
                         by tabs; files in the folder that are not voice
                         profiles are named on standard error and passed over
  --snapshot FILE.png    after the render, open the editor window off screen, let
                         its timers run for a (simulated) second and paint it
                         into a PNG
  --snapshot-scale S     window scale for the picture, 0.7..2.5 (default 1)
  --snapshot-theme dark|light
                         theme for the picture (default: the plug-in's own)
  --report FILE.json     after the render, write a report as one line of JSON:
                         "input"/"output" (files), "inputLoudness" and
                         "outputLoudness" ({"integratedLufs", "rangeLu",
                         "truePeakDbtp" (BS.1770's 4x), "truePeak16xDbtp",
                         "samplePeakDbfs"}; null where not
                         measured, and an integrated loudness of silence is
                         null), "clippedSamples", "learnedVoice" ({"bands": 46
                         dB, "voicedSeconds", "learnedAhead"}: the voice learned
                         ahead, else the one the plug-in learned while
                         rendering, whose running average holds at most the
                         last 12 s of voice; null when none was heard),
                         "correction" (46 dB: the gains the plug-in's state
                         leads to at the end, as in --voice-json), "loudnessGain"
                         ({"gainDb", "limitedByCeiling", "targetLufs",
                         "ceilingDbtp", "limiter"} with --loudness, else null;
                         "limiter" is null without --limiter, else
                         {"largestReductionDb", "meanReductionDb" (over the
                         whole output), "secondsAbove1Db"}), "seconds"
                         and "speed" (times real time), "warnings" (list)
  --analyze-only         learn the voice from the whole input (and --learn-from
                         files), measure the input's loudness and write only the
                         report, --voice-json and --save-voice; no OUTPUT is named
                         and no audio is written. The correction is the one the plug-in
                         starts with: its state, --state-in or --set values and
                         the voice learned
  --quiet                print no summary line and no progress bar (errors and
                         warnings still go to standard error)
  --out-dir DIR          a batch: render every INPUT (a file, or a folder searched
                         for WAV, AIFF, FLAC, Ogg and MP3 files) into DIR, each
                         with its own plug-in instance in a process of its own,
                         keeping names and the folders below a given folder
                         (Ogg and MP3 come out as WAV). A file that fails
                         never stops the others; one line per file at the end,
                         exit status 1 when any failed (named by their path
                         below the folder given). A file reached twice (named
                         again, inside a folder given, through a link) is
                         rendered once. --report writes JSON Lines, one object
                         per file as it finishes (failed ones with "error"), so
                         a batch stopped half-way still tells what it did.
                         --state-out, --voice-json and --snapshot name one file
                         and are not for a batch; Ctrl-C stops every job and
                         leaves no partial output (a second Ctrl-C, or a job
                         still running 5 s after the first, is killed)
  --jobs N               renders at once in a batch (default: one per core)
  --suffix TEXT          added to each output name in a batch ("a.wav" ->
                         "a-TEXT.wav" for --suffix -TEXT)
  --overwrite            let a batch replace existing outputs and its report, and
                         any render a write-protected output (never an input;
                         files are compared by what they are on disk, links
                         followed)
  --skip-existing        leave an OUTPUT that exists as it is and say so (exit
                         0, nothing written); a batch lists such outputs as
                         skipped and carries on an existing --report: a
                         batch stopped half-way, or a job started again by a
                         batch runner, resumes where it stopped
  --help                 show this text

A voice is a voice profile: --state-out saves it with the settings (the plug-in's
own state, for --state-in), --voice-json as JSON that people and scripts can read
and edit (for --voice-in), --save-voice as a profile in the voice library, the
folder the plug-in shares: $XDG_DATA_HOME/dorvale-audio/lirovan/voices (by
default ~/.local/share/dorvale-audio/lirovan/voices), one NAME.json per voice
(docs/voice-profile.md). A learned or given voice replaces the one in --state-in.
Learning ahead uses the engine's own analysis (frames, band levels and voice
gate) and, unlike the plug-in's learning in real time, which keeps about the
last twelve seconds of voice, weighs every voiced frame of every file alike; with
less than twelve seconds of voice the two learn the same voice, bit for bit.
Learning hears the input after the input gain the render starts with.

Parameter IDs, ranges and units are those of the hosted plug-in. --snapshot
paints the editor of an in-process twin of the plug-in: it gets the same state,
settings, automation and blocks as the hosted one and its output is checked
against the hosted output sample for sample (the render fails if they ever
differ, e.g. with a bundle from another build). The picture is painted with
settings of its own (window scale, help) so that it does not depend on, or
change, the user's stored preferences.

Errors go to standard error as one line. Exit status: 0 done, 1 error, 2 bad
command line (a --set the plug-in refuses too), 130 interrupted (SIGINT,
SIGTERM or SIGHUP). Outputs are written under temporary names and appear only
when everything succeeded: an interruption by SIGINT, SIGTERM or SIGHUP at any
point before they are put in place leaves nothing behind. An existing output
is replaced unless it is an input (by what it is on disk, links followed) or
write-protected (then only with --overwrite). An input cut short, a FLAC file
with damaged frames, an Ogg file with damaged pages or an MP3 whose frames
lose their sync is an error. MP3 is decoded gapless: the encoder's delay and
padding that its tag gives are taken off. Warnings (a length read from the
file's size, an MP3 without a length tag that ends inside a frame, NaN input
read as silence, clipping in integer output with its count and peak) go to
standard error after the summary line.
)";
        // clang-format on
    }

    // Takes two forms. "random:SEED" sets random and the seed, with no range check on the seed
    // here; for example "random:7" gives seed 7. Otherwise the text is a fixed size from 1 to
    // largestFixedBlock, so "512" sets fixedSize 512. Anything else is a UsageError that quotes
    // the text.
    BlockSizing parseBlockSizing (const juce::String& text)
    {
        BlockSizing sizing;

        if (text.startsWith ("random:"))
        {
            // Everything after the first colon is the seed.
            const auto seed = parseWholeNumber (text.fromFirstOccurrenceOf (":", false, false));
            if (! seed)
                throw UsageError ("--block random:SEED needs a whole number SEED, not \"" + text.toStdString() + "\"");
            sizing.random = true;
            sizing.seed = *seed;
            return sizing;
        }

        const auto size = parseWholeNumber (text);
        // The range is checked before the cast to int, so a number too large for int is refused
        // instead of being cut down.
        if (! size || *size < 1 || *size > BlockSizing::largestFixedBlock)
            throw UsageError ("--block needs a size from 1 to " + std::to_string (BlockSizing::largestFixedBlock)
                              + " or random:SEED, not \"" + text.toStdString() + "\"");
        sizing.fixedSize = (int) *size;
        return sizing;
    }

    namespace
    {
        SampleFormat parseSampleFormat (const juce::String& text)
        {
            // The accepted words are exactly what sampleFormatName returns for the four formats,
            // so the parser and the summary line share one set of names.
            for (auto f : { SampleFormat::same, SampleFormat::int16, SampleFormat::int24, SampleFormat::float32 })
                if (text == sampleFormatName (f))
                    return f;
            throw UsageError ("--format must be same, int16, int24 or float32, not \"" + text.toStdString() + "\"");
        }

        // Splits at the first '=', so the value may hold further '=' signs, and both sides are
        // trimmed: " amount = 70 " gives ID "amount" and value "70". Neither side is checked
        // against the plug-in here. containsChar is tested because, with no '=',
        // upToFirstOccurrenceOf returns the whole text as the ID.
        ParameterSetting parseSetting (const juce::String& text)
        {
            const auto id = text.upToFirstOccurrenceOf ("=", false, false).trim();
            const auto value = text.fromFirstOccurrenceOf ("=", false, false).trim();
            if (! text.containsChar ('=') || id.isEmpty() || value.isEmpty())
                throw UsageError ("--set needs ID=VALUE, not \"" + text.toStdString() + "\"");
            return { id, value };
        }

        double parseSnapshotScale (const juce::String& text)
        {
            // Both ends of the range are inclusive, so 0.7 and 2.5 are accepted.
            const auto scale = parseNumber (text);
            if (! scale || *scale < 0.7 || *scale > 2.5)
                throw UsageError ("--snapshot-scale must be a number from 0.7 to 2.5, not \"" + text.toStdString() + "\"");
            return *scale;
        }

        bool parseDither (const juce::String& text)
        {
            // Only these exact lowercase words are accepted; "ON" is refused.
            if (text != "on" && text != "off")
                throw UsageError ("--dither must be on or off, not \"" + text.toStdString() + "\"");
            return text == "on";
        }

        double parseLoudness (const juce::String& text)
        {
            const auto lufs = parseNumber (text);
            // Inclusive range: -16 and 0 pass, while 3 and -80 are refused.
            if (! lufs || *lufs < -70.0 || *lufs > 0.0)
                throw UsageError ("--loudness needs a target from -70 to 0 LUFS, not \"" + text.toStdString() + "\"");
            return *lufs;
        }

        double parseTruePeakCeiling (const juce::String& text)
        {
            const auto dbtp = parseNumber (text);
            // Inclusive range, -20 to 0 dBTP.
            if (! dbtp || *dbtp < -20.0 || *dbtp > 0.0)
                throw UsageError ("--true-peak-ceiling needs a level from -20 to 0 dBTP, not \"" + text.toStdString() + "\"");
            return *dbtp;
        }

        int parseJobs (const juce::String& text)
        {
            const auto n = parseWholeNumber (text);
            // Between 1 and 1024 children at once; 0 is refused.
            if (! n || *n < 1 || *n > 1024)
                throw UsageError ("--jobs needs a number from 1 to 1024, not \"" + text.toStdString() + "\"");
            return (int) *n;
        }

        juce::String parseSuffix (const juce::String& text)
        {
            // The suffix is placed inside a file name in each output path, so a slash or backslash
            // is refused. An empty suffix is accepted.
            if (text.containsAnyOf ("/\\"))
                throw UsageError ("--suffix is added to a file name and cannot hold a folder: \"" + text.toStdString() + "\"");
            return text;
        }

        bool parseSnapshotTheme (const juce::String& text)
        {
            if (text != "dark" && text != "light")
                throw UsageError ("--snapshot-theme must be dark or light, not \"" + text.toStdString() + "\"");
            // true means dark.
            return text == "dark";
        }

        // The command line as it is read: the options so far, the file
        // names, and the options already given (most may appear once).
        struct Parse
        {
            Options options;
            // The arguments that are not options, in order: INPUT and OUTPUT, or a batch's inputs.
            juce::StringArray positional;
            // Names of the one-time options given so far. Repeatable options are never added, so
            // the checks below can only look up one-time options here.
            juce::StringArray seen;
            // The base for every relative file name.
            juce::File workingDirectory;
            bool batchOnly = false; // the option being read is the batch's own

            // Resolves a file option against the working directory; an absolute path stays as
            // given. An empty value is refused, since it would resolve to the working directory
            // itself.
            juce::File file (const juce::String& name, const juce::String& path) const
            {
                if (path.isEmpty())
                    throw UsageError (name.toStdString() + " needs a file name");
                return workingDirectory.getChildFile (path);
            }
        };

        // One option: its name, whether it may be repeated, and what it does
        // with its value (nullptr: it takes none, and `flag` does the work).
        struct OptionRule
        {
            const char* name;
            bool repeatable;
            // Every row of the rules table sets exactly one of these two pointers.
            void (*withValue) (Parse&, const juce::String& name, const juce::String& value);
            void (*flag) (Parse&);
        };

        // One instance per file member of Options. Each file option's row thus names its field and
        // shares the empty-name check of Parse::file.
        template <juce::File Options::*member>
        void setFile (Parse& p, const juce::String& name, const juce::String& value)
        {
            p.options.*member = p.file (name, value);
        }

        using Value = const juce::String&;

        // problemWithName returns an empty string for an acceptable name and a reason otherwise.
        // An acceptable name is returned unchanged.
        juce::String parseVoiceName (const char* option, const juce::String& name)
        {
            if (const auto bad = lirovan::voices::problemWithName (name); bad.isNotEmpty())
                // Quoted as JSON quotes it, so a control character shows as an escape.
                throw UsageError (std::string (option) + " needs a voice's name, and " + juce::JSON::toString (name).toStdString() + " "
                                  + bad.toStdString());
            return name;
        }

        // A file when there is one by that name, else a voice's name in the
        // library (looked up when the render plans its start).
        void setVoiceIn (Parse& p, Value name, Value value)
        {
            // voiceIn is always set to the resolved path. voiceInName is also set when no file of
            // that name exists and the text is a valid voice name. So "--voice-in Alto" with no
            // file "Alto" in the working directory sets both, while with such a file it sets only
            // voiceIn.
            p.options.voiceIn = p.file (name, value);
            if (! p.options.voiceIn.exists() && lirovan::voices::problemWithName (value).isEmpty())
                p.options.voiceInName = value;
        }

        // clang-format off
        const OptionRule rules[] {
            { "--help",           true,  nullptr, [] (Parse& p) { p.options.showHelp = true; } },
            { "-h",               true,  nullptr, [] (Parse& p) { p.options.showHelp = true; } },
            { "--plugin",         false, setFile<&Options::plugin>, nullptr },
            { "--set",            true,  [] (Parse& p, Value, Value v) { p.options.settings.push_back (parseSetting (v)); }, nullptr },
            { "--automation",     false, setFile<&Options::automation>, nullptr },
            { "--block",          false, [] (Parse& p, Value, Value v) { p.options.blocks = parseBlockSizing (v); }, nullptr },
            { "--state-in",       false, setFile<&Options::stateIn>, nullptr },
            { "--state-out",      false, setFile<&Options::stateOut>, nullptr },
            { "--format",         false, [] (Parse& p, Value, Value v) { p.options.format = parseSampleFormat (v); }, nullptr },
            { "--keep-latency",   false, nullptr, [] (Parse& p) { p.options.keepLatency = true; } },
            { "--dither",         false, [] (Parse& p, Value, Value v) { p.options.dither = parseDither (v); }, nullptr },
            { "--loudness",       false, [] (Parse& p, Value, Value v) { p.options.loudness = parseLoudness (v); }, nullptr },
            { "--true-peak-ceiling", false, [] (Parse& p, Value, Value v) { p.options.truePeakCeiling = parseTruePeakCeiling (v); }, nullptr },
            { "--limiter",        false, nullptr, [] (Parse& p) { p.options.limiter = true; } },
            { "--voice-json",     false, setFile<&Options::voiceJson>, nullptr },
            { "--learn-first",    false, nullptr, [] (Parse& p) { p.options.learnFirst = true; } },
            { "--learn-from",     true,  [] (Parse& p, Value n, Value v) { p.options.learnFrom.push_back (p.file (n, v)); }, nullptr },
            { "--voice-in",       false, setVoiceIn, nullptr },
            { "--save-voice",     false, [] (Parse& p, Value, Value v) { p.options.saveVoice = parseVoiceName ("--save-voice", v); }, nullptr },
            { "--list-voices",    false, nullptr, [] (Parse& p) { p.options.listVoices = true; } },
            { "--snapshot",       false, setFile<&Options::snapshot>, nullptr },
            { "--report",         false, setFile<&Options::report>, nullptr },
            { "--analyze-only",   false, nullptr, [] (Parse& p) { p.options.analyzeOnly = true; } },
            { "--quiet",          false, nullptr, [] (Parse& p) { p.options.quiet = true; } },
            { "--out-dir",        false, [] (Parse& p, Value n, Value v) { p.options.outDir = p.file (n, v); p.batchOnly = true; }, nullptr },
            { "--jobs",           false, [] (Parse& p, Value, Value v) { p.options.jobs = parseJobs (v); p.batchOnly = true; }, nullptr },
            { "--suffix",         false, [] (Parse& p, Value, Value v) { p.options.suffix = parseSuffix (v); p.batchOnly = true; }, nullptr },
            { "--overwrite",      false, nullptr, [] (Parse& p) { p.options.overwrite = true; } },
            { "--skip-existing",  false, nullptr, [] (Parse& p) { p.options.skipExisting = true; p.batchOnly = true; } },
            { "--snapshot-scale", false, [] (Parse& p, Value, Value v) { p.options.snapshotScale = parseSnapshotScale (v); }, nullptr },
            { "--snapshot-theme", false, [] (Parse& p, Value, Value v) { p.options.snapshotDark = parseSnapshotTheme (v); }, nullptr },
        };
        // clang-format on

        const OptionRule& ruleFor (const juce::String& name)
        {
            // A linear search of the table by exact name. "-h" is the only short name, so any
            // other text starting with "-" that matches no row ends in the error below.
            for (const auto& rule : rules)
                if (name == rule.name)
                    return rule;
            throw UsageError ("unknown option " + name.toStdString() + " (see --help)");
        }

        // Reads one option: "--name value" or "--name=value", taking the
        // value from the arguments after it when it is not inline.
        void readOption (Parse& parse, juce::String arg, const juce::StringArray& arguments, int& next)
        {
            // Only an argument starting with "--" may carry its value after '='. It is split at
            // the first '=', so "--set=amount=70" gives option "--set" and value "amount=70".
            // "-h=1" stays whole and is unknown.
            std::optional<juce::String> inlineValue;
            if (arg.startsWith ("--") && arg.containsChar ('='))
            {
                inlineValue = arg.fromFirstOccurrenceOf ("=", false, false);
                arg = arg.upToFirstOccurrenceOf ("=", false, false);
            }

            const auto& rule = ruleFor (arg);
            // Checked before the handler runs, so a second "--block" is refused even when both
            // values are valid.
            if (! rule.repeatable)
            {
                if (parse.seen.contains (arg))
                    throw UsageError (arg.toStdString() + " is given more than once");
                parse.seen.add (arg);
            }

            // What each file of a batch is rendered with: every option but
            // the batch's own, the report (kept by the batch) and --quiet.
            parse.batchOnly = (arg == "--report" || arg == "--quiet");

            // A flag runs its handler first; a flag given a value, such as "--quiet=1", is then
            // refused.
            if (rule.withValue == nullptr)
            {
                rule.flag (parse);
                if (inlineValue)
                    throw UsageError (arg.toStdString() + " takes no value");
                // The handlers of --out-dir, --jobs, --suffix and --skip-existing set batchOnly
                // again after the reset above. Together with --report and --quiet, they are
                // therefore left out of forwarded.
                if (! parse.batchOnly)
                    parse.options.forwarded.add (arg);
                return;
            }

            // A value in the next argument is taken whatever it looks like, so "--loudness -16"
            // reads -16 as the value rather than as an option.
            if (! inlineValue && next >= arguments.size())
                throw UsageError (arg.toStdString() + " needs a value");
            const auto value = inlineValue ? *inlineValue : arguments[next++];
            rule.withValue (parse, arg, value);
            // Forwarded in the "name=value" form even when given as two arguments. The child then
            // reads every value inline, so a value starting with "-" cannot be taken for an
            // option.
            if (! parse.batchOnly)
                parse.options.forwarded.add (arg + "=" + value);
        }

        // --analyze-only writes no audio: one file name, and nothing that
        // only a render would make.
        void checkAnalyzeOnly (Parse& parse)
        {
            const auto& positional = parse.positional;
            // Exactly one file name is allowed; with more, the error quotes the second one.
            if (positional.size() != 1)
                throw UsageError (positional.isEmpty() ? "--analyze-only needs an INPUT file (see --help)"
                                                       : "--analyze-only takes one INPUT file and writes no audio, not \""
                                          + positional[1].toStdString() + "\"");

            // Each of these changes only the audio written or the render itself, and each is a
            // one-time option, so seen tells whether it was given.
            for (const auto* renderOnly : { "--automation", "--state-out", "--format", "--dither", "--loudness",
                                            "--true-peak-ceiling", "--limiter", "--keep-latency", "--snapshot", "--snapshot-scale",
                                            "--snapshot-theme", "--voice-in", "--skip-existing" })
                if (parse.seen.contains (renderOnly))
                    throw UsageError (std::string (renderOnly) + " does not go with --analyze-only, which renders nothing");

            // At least one of these must be given, since analysis writes no audio and would
            // otherwise leave no result.
            if (parse.options.report == juce::File() && parse.options.voiceJson == juce::File() && parse.options.saveVoice.isEmpty())
                throw UsageError ("--analyze-only needs --report, --voice-json or --save-voice to write what it finds");

            // Analysis always learns the voice ahead from the whole input, and output stays unset.
            parse.options.learnFirst = true;
            parse.options.input = parse.workingDirectory.getChildFile (positional[0]);
        }

        // A batch: its inputs, and no option that names a single file.
        void checkBatch (Parse& parse)
        {
            // Each name is a file or a folder; the outputs come later, from planBatch.
            if (parse.positional.isEmpty())
                throw UsageError ("--out-dir needs INPUT files or folders (see --help)");

            // These options are for one render of one file, and --analyze-only has no place in a
            // batch either.
            for (const auto* single : { "--state-out", "--voice-json", "--save-voice", "--snapshot", "--snapshot-scale",
                                        "--snapshot-theme", "--analyze-only" })
                if (parse.seen.contains (single))
                    throw UsageError (std::string (single) + " is for one file, not for a batch (--out-dir)");

            // The same pairings as for one render, checked here because checkComplete returns
            // before reaching its own.
            if (parse.seen.contains ("--true-peak-ceiling") && ! parse.options.loudness)
                throw UsageError ("--true-peak-ceiling needs --loudness");
            if (parse.options.limiter && ! parse.options.loudness)
                throw UsageError ("--limiter needs --loudness");
            if (parse.options.voiceIn != juce::File() && parse.options.learnsAhead())
                throw UsageError ("--voice-in gives the voice; it cannot be combined with --learn-first or --learn-from");

            // Resolved against the working directory now; whether each exists is found out only
            // when the batch is planned.
            for (const auto& p : parse.positional)
                parse.options.batchInputs.push_back (parse.workingDirectory.getChildFile (p));
        }

        // The output's container is told by its name, and float samples
        // go to WAV only: both are known before any file is read.
        void checkOutputName (const Options& options)
        {
            const auto& output = options.output;
            // Decided by the name alone, so "out.mp3" is refused even though MP3 can be read as
            // input.
            if (! output.hasFileExtension ("wav;wave;aif;aiff;flac"))
                throw UsageError ("cannot tell the output format of " + quoted (output) + ": use a .wav, .aif, .aiff or .flac name");
            // For example, "out.flac" with --format float32 is refused as a FLAC that cannot hold
            // float32 samples. "same" passes here, since the input's format is not known yet.
            if (options.format == SampleFormat::float32 && ! output.hasFileExtension ("wav;wave"))
                throw UsageError ((output.hasFileExtension ("flac") ? "FLAC" : "AIFF") + std::string (" cannot hold float32 samples: ")
                                  + "choose --format int16 or int24, or a .wav output");
        }

        // The two file names, and the options that only make sense together.
        void checkComplete (Parse& parse)
        {
            const auto& positional = parse.positional;
            // Checked first, so this pairing is refused in every mode.
            if (parse.options.skipExisting && parse.options.overwrite)
                throw UsageError ("--skip-existing keeps existing outputs and --overwrite replaces them: give one");

            if (parse.options.isBatch())
            {
                checkBatch (parse);
                return;
            }

            // Outside a batch, --jobs and --suffix are refused; batch mode returned above, before
            // reaching this check.
            for (const auto* batchOnly : { "--jobs", "--suffix" })
                if (parse.seen.contains (batchOnly))
                    throw UsageError (std::string (batchOnly) + " is for a batch (--out-dir)");

            if (parse.options.analyzeOnly)
            {
                checkAnalyzeOnly (parse);
                return;
            }

            // Only two names are allowed; with three or more, the error quotes the third.
            if (positional.size() != 2)
                throw UsageError (positional.size() < 2 ? "needs an INPUT and an OUTPUT file (see --help)"
                                                        : "too many file names: \"" + positional[2].toStdString() + "\" (see --help)");

            // The scale and theme are refused only when --snapshot itself is absent.
            if (parse.options.snapshot == juce::File()
                && (parse.seen.contains ("--snapshot-scale") || parse.seen.contains ("--snapshot-theme")))
                throw UsageError ("--snapshot-scale and --snapshot-theme need --snapshot");

            if (parse.seen.contains ("--true-peak-ceiling") && ! parse.options.loudness)
                throw UsageError ("--true-peak-ceiling needs --loudness");
            if (parse.options.limiter && ! parse.options.loudness)
                throw UsageError ("--limiter needs --loudness");

            if (parse.options.voiceIn != juce::File() && parse.options.learnsAhead())
                throw UsageError ("--voice-in gives the voice; it cannot be combined with --learn-first or --learn-from");

            // With exactly two names, the first is the INPUT and the second the OUTPUT, whichever
            // options came between them.
            parse.options.input = parse.workingDirectory.getChildFile (positional[0]);
            parse.options.output = parse.workingDirectory.getChildFile (positional[1]);
            checkOutputName (parse.options);
        }
    }

    // The arguments are read left to right, once. next moves forward here for each argument, and
    // again inside readOption when an option takes its value from the argument after it. Options
    // and file names may be mixed in any order.
    Options parseOptions (const juce::StringArray& arguments, const juce::File& workingDirectory)
    {
        Parse parse;
        parse.workingDirectory = workingDirectory;
        bool optionsEnded = false;

        for (int next = 0; next < arguments.size();)
        {
            const auto arg = arguments[next++];

            // A lone "-" counts as a file name, and after "--" every argument does, so a file
            // named "-x" can be passed as "-- -x".
            if (optionsEnded || ! arg.startsWith ("-") || arg == "-")
                parse.positional.add (arg);
            else if (arg == "--")
                optionsEnded = true;
            else
                readOption (parse, arg, arguments, next);
        }

        // --list-voices must be the only argument, so "--list-voices --quiet" is refused. When
        // --help is given anywhere, no check runs at all and main prints the help.
        if (parse.options.listVoices && ! parse.options.showHelp)
        {
            if (arguments.size() != 1)
                throw UsageError ("--list-voices lists the voice library and takes nothing else");
        }
        else if (! parse.options.showHelp)
        {
            // Not reached for help or for the voice listing.
            checkComplete (parse);
        }
        // input and output are set here only for one render or analysis; a batch's files are in
        // batchInputs instead.
        return parse.options;
    }
}
