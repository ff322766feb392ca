/*
 * Parses the render tool's command line into an Options value and supplies its help text.
 * parseOptions walks the arguments once through ArgumentReader, taking "--name value" or
 * "--name=value". It collects the positional INPUT and OUTPUT, refuses repeats of single-use
 * options and throws UsageError for any mistake. Number text goes through parseWholeNumber and
 * parseNumber, which accept plain decimal forms only; parseBlockSizing and parseSampleFormat build
 * on them. Paths resolve against the given working directory, and a help request skips the checks
 * that would otherwise need file names.
 */
#include "Options.h"
#include "ToolError.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace lirovan::render
{
    // A raw string literal, so its line breaks and indentation appear in the help output exactly
    // as written here.
    juce::String usageText()
    {
        return
R"(usage: lirovan-render [options] INPUT OUTPUT

Renders an audio file (WAV, AIFF or FLAC; mono or stereo) through the DA Lirovan
VST3 plug-in, hosted the way a DAW hosts it.

  --plugin PATH          VST3 bundle to host (default: the one built with this tool)
  --set ID=VALUE         parameter in its own units, by ID; repeatable. IDs:
                           amount (0..100 %), highpass (20..400 Hz), listen (0/1),
                           inGain, outGain (-24..24 dB), gainMatch (0/1), bypass (0/1),
                           live (0/1: live mode, no delay)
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
                         AIFF hold integers only)
  --keep-latency         keep the plug-in's delay (4096 samples; none in live mode):
                         the output starts with the delay and is that much
                         longer. By default the
                         delay is compensated like a DAW does: the first output
                         samples (as many as the plug-in reports) are dropped and
                         the input is followed by silence, so the output lines up
                         with the input and has its length
  --voice-json FILE      after the render, write what the engine learned as JSON:
                         "voice" (47 values: 46 band levels in dB, then the
                         learned frame count, also as "learnedFrames"), "gains"
                         and "deviations" (46 each, dB), "weight" (the correction
                         weight, 0..1) and "level" (the last frame's level, dB)
  --snapshot FILE.png    after the render, open the editor window off screen, let
                         its timers run for a (simulated) second and paint it
                         into a PNG
  --snapshot-scale S     window scale for the picture, 0.7..2.5 (default 1)
  --snapshot-theme dark|light
                         theme for the picture (default: the plug-in's own)
  --help                 show this text

--voice-json and --snapshot read the engine from inside this program: an
in-process twin of the plug-in gets the same state, settings, automation and
blocks as the hosted one and its output is checked against the hosted output
sample for sample, so its values are exactly those of the hosted plug-in (the
render fails if they ever differ, e.g. with a bundle from another build). The
picture is painted with settings of its own (window scale, help) so that it does
not depend on, or change, the user's stored preferences.

Errors go to standard error as one line, with a non-zero exit status; outputs
are written under temporary names and appear only when everything succeeded.
)";
    }

    // parseSampleFormat matches text against these names, so the accepted spellings and the names
    // in messages always agree.
    juce::String sampleFormatName (SampleFormat f)
    {
        switch (f)
        {
            case SampleFormat::same:    return "same";
            case SampleFormat::int16:   return "int16";
            case SampleFormat::int24:   return "int24";
            case SampleFormat::float32: return "float32";
        }
        // Reached only for a value outside the enumerators; it gives an empty string.
        return {};
    }

    // Accepts digits only, at most 18 of them, so the value stays below 10^18 and fits int64.
    // Signs, spaces and empty text are refused. "0042" gives 42; "-1" and "+1" give nothing.
    std::optional<int64_t> parseWholeNumber (const juce::String& text)
    {
        if (text.isEmpty() || text.length() > 18 || ! text.containsOnly ("0123456789"))
            return std::nullopt;
        return (int64_t) text.getLargeIntValue();
    }

    std::optional<double> parseNumber (const juce::String& text)
    {
        const auto s = text.toStdString();
        // strtod would skip leading whitespace, so it is refused here; trailing whitespace fails
        // the end check below.
        if (s.empty() || std::isspace ((unsigned char) s.front()))
            return std::nullopt;

        errno = 0;
        char* end = nullptr;
        const double value = std::strtod (s.c_str(), &end);
        // strtod also reads "inf", "nan" and hex floats; none of them is a
        // value anybody means for a parameter.
        if (end != s.c_str() + s.size() || errno == ERANGE || ! std::isfinite (value)
            || s.find_first_of ("xXnN") != std::string::npos)
            return std::nullopt;
        return value;
    }

    // "random:" takes any whole-number seed, 0 included; anything else must be a fixed size from 1
    // to largestFixedBlock. "random:" with nothing after it, and "random:-5", are refused.
    BlockSizing parseBlockSizing (const juce::String& text)
    {
        BlockSizing sizing;

        if (text.startsWith ("random:"))
        {
            // Takes the text after the first colon, so "random:1:2" fails the digits-only check.
            const auto seed = parseWholeNumber (text.fromFirstOccurrenceOf (":", false, false));
            if (! seed)
                throw UsageError ("--block random:SEED needs a whole number SEED, not \"" + text.toStdString() + "\"");
            sizing.random = true;
            sizing.seed = *seed;
            return sizing;
        }

        const auto size = parseWholeNumber (text);
        if (! size || *size < 1 || *size > BlockSizing::largestFixedBlock)
            throw UsageError ("--block needs a size from 1 to " + std::to_string (BlockSizing::largestFixedBlock)
                              + " or random:SEED, not \"" + text.toStdString() + "\"");
        sizing.fixedSize = (int) *size;
        return sizing;
    }

    namespace
    {
        // The match is exact and case-sensitive: "Int16" is refused.
        SampleFormat parseSampleFormat (const juce::String& text)
        {
            for (auto f : { SampleFormat::same, SampleFormat::int16, SampleFormat::int24, SampleFormat::float32 })
                if (text == sampleFormatName (f))
                    return f;
            throw UsageError ("--format must be same, int16, int24 or float32, not \"" + text.toStdString() + "\"");
        }

        // Walks the argument list; accepts "--name value" and "--name=value".
        class ArgumentReader
        {
        public:
            // Holds a reference, so the argument list must outlive the reader; here both live in
            // parseOptions.
            explicit ArgumentReader (const juce::StringArray& a) : args (a) {}

            bool atEnd() const { return index >= args.size(); }
            juce::String peek() const { return args[index]; }
            juce::String take() { return args[index++]; }

            // An inline value is used first and then cleared, so the check after dispatch can tell
            // whether an option that takes none was given one. Otherwise the next argument is
            // taken whatever it looks like: "--plugin --help" uses "--help" as the path.
            juce::String valueFor (const juce::String& name, std::optional<juce::String>& inlineValue)
            {
                if (inlineValue)
                {
                    auto v = *inlineValue;
                    inlineValue.reset();
                    return v;
                }
                if (atEnd())
                    throw UsageError (name.toStdString() + " needs a value");
                return take();
            }

        private:
            const juce::StringArray& args;
            int index = 0;
        };
    }

    Options parseOptions (const juce::StringArray& arguments, const juce::File& workingDirectory)
    {
        Options options;
        juce::StringArray positional;
        juce::StringArray seen;
        ArgumentReader reader (arguments);
        bool optionsEnded = false;

        // An empty path, as in "--plugin=", is refused; relative paths resolve against
        // workingDirectory, and absolute ones stand as given.
        const auto fileFrom = [&] (const juce::String& name, const juce::String& path)
        {
            if (path.isEmpty())
                throw UsageError (name.toStdString() + " needs a file name");
            return workingDirectory.getChildFile (path);
        };

        // seen records every single-use option given; the snapshot check after the loop reads it
        // as well.
        const auto once = [&] (const juce::String& name)
        {
            if (seen.contains (name))
                throw UsageError (name.toStdString() + " is given more than once");
            seen.add (name);
        };

        while (! reader.atEnd())
        {
            auto arg = reader.take();

            // Arguments not starting with "-", a lone "-", and everything after "--" are
            // positional; "-" becomes a file of that name in the working directory.
            if (optionsEnded || ! arg.startsWith ("-") || arg == "-")
            {
                positional.add (arg);
                continue;
            }

            // The "--" marker itself is dropped.
            if (arg == "--")
            {
                optionsEnded = true;
                continue;
            }

            std::optional<juce::String> inlineValue;
            // Only long options are split at "=": "-h=1" stays whole and is reported as unknown.
            if (arg.startsWith ("--") && arg.containsChar ('='))
            {
                // The split is at the first "=", so "--set=amount=50" keeps "amount=50" as the
                // value.
                inlineValue = arg.fromFirstOccurrenceOf ("=", false, false);
                arg = arg.upToFirstOccurrenceOf ("=", false, false);
            }

            // Evaluated only by options that take a value, so a flag never consumes the next
            // argument.
            const auto value = [&] { return reader.valueFor (arg, inlineValue); };

            if (arg == "--help" || arg == "-h")
            {
                // --help and -h skip once(), so they may be repeated.
                options.showHelp = true;
            }
            else if (arg == "--plugin")
            {
                once (arg);
                options.plugin = fileFrom (arg, value());
            }
            else if (arg == "--set")
            {
                // --set may repeat, and settings are kept in the order given. Both sides are
                // trimmed, so "amount = 50" works, while "amount=" and "=50" are refused.
                const auto setting = value();
                const auto id = setting.upToFirstOccurrenceOf ("=", false, false).trim();
                const auto v = setting.fromFirstOccurrenceOf ("=", false, false).trim();
                if (! setting.containsChar ('=') || id.isEmpty() || v.isEmpty())
                    throw UsageError ("--set needs ID=VALUE, not \"" + setting.toStdString() + "\"");
                options.settings.push_back ({ id, v });
            }
            else if (arg == "--automation")
            {
                once (arg);
                options.automation = fileFrom (arg, value());
            }
            else if (arg == "--block")
            {
                once (arg);
                options.blocks = parseBlockSizing (value());
            }
            else if (arg == "--state-in")
            {
                once (arg);
                options.stateIn = fileFrom (arg, value());
            }
            else if (arg == "--state-out")
            {
                once (arg);
                options.stateOut = fileFrom (arg, value());
            }
            else if (arg == "--format")
            {
                once (arg);
                options.format = parseSampleFormat (value());
            }
            else if (arg == "--keep-latency")
            {
                once (arg);
                options.keepLatency = true;
            }
            else if (arg == "--voice-json")
            {
                once (arg);
                options.voiceJson = fileFrom (arg, value());
            }
            else if (arg == "--snapshot")
            {
                once (arg);
                options.snapshot = fileFrom (arg, value());
            }
            else if (arg == "--snapshot-scale")
            {
                once (arg);
                const auto text = value();
                const auto scale = parseNumber (text);
                // The range is inclusive: 0.7 and 2.5 are accepted.
                if (! scale || *scale < 0.7 || *scale > 2.5)
                    throw UsageError ("--snapshot-scale must be a number from 0.7 to 2.5, not \"" + text.toStdString() + "\"");
                options.snapshotScale = *scale;
            }
            else if (arg == "--snapshot-theme")
            {
                once (arg);
                const auto text = value();
                if (text != "dark" && text != "light")
                    throw UsageError ("--snapshot-theme must be dark or light, not \"" + text.toStdString() + "\"");
                // Left unset when the option is absent, so the picture then keeps the plug-in's
                // own theme.
                options.snapshotDark = (text == "dark");
            }
            else
            {
                throw UsageError ("unknown option " + arg.toStdString() + " (see --help)");
            }

            // An inline value still present means the option takes none, as in "--keep-latency=1"
            // or "--help=x".
            if (inlineValue)
                throw UsageError (arg.toStdString() + " takes no value");
        }

        // Help returns before the file-name checks, so "--help" alone succeeds; an unknown option
        // earlier in the list has already thrown.
        if (options.showHelp)
            return options;

        // The message reports either too few names, or the third name when there are too many.
        if (positional.size() != 2)
            throw UsageError (positional.size() < 2 ? "needs an INPUT and an OUTPUT file (see --help)"
                                                    : "too many file names: \"" + positional[2].toStdString() + "\" (see --help)");

        // Checked after the loop because options may come in any order; a scale or theme without
        // --snapshot is refused.
        if (options.snapshot == juce::File() && (seen.contains ("--snapshot-scale") || seen.contains ("--snapshot-theme")))
            throw UsageError ("--snapshot-scale and --snapshot-theme need --snapshot");

        // Both file names resolve against the working directory, as option paths do.
        options.input = workingDirectory.getChildFile (positional[0]);
        options.output = workingDirectory.getChildFile (positional[1]);
        return options;
    }
}
