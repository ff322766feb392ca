/*
 * Converts voice profiles between the engine's array form, their JSON text and the render tool's
 * voice JSON. readProfile walks the object once with a JsonCursor into Fields, rejecting repeated
 * keys and anything after the object. It then validates one of two shapes: a format-tagged profile
 * with bands, rate and seconds, or a "voice" list of band levels plus a frame count. Name and time
 * checks are shared by both. toJson writes only the first shape, with enough digits that every
 * number reads back unchanged.
 */
#include "VoiceProfile.h"
#include "JsonCursor.h"
#include "ProfileTime.h"
#include "VoiceNames.h"

#include <cmath>
#include <cstdio>
#include <set>

namespace lirovan::voices
{
lirovan::Engine::Voice VoiceProfile::engineVoice() const noexcept
{
    lirovan::Engine::Voice voice {};
    std::copy (bandsDb.begin(), bandsDb.end(), voice.begin());
    // The engine's array holds the band levels followed by one extra slot for the voiced frame
    // count, stored as a float.
    voice.back() = (float) voicedFrames;
    return voice;
}

VoiceProfile VoiceProfile::fromEngineVoice (const juce::String& name, const lirovan::Engine::Voice& voice, double rate,
                                            juce::Time made)
{
    VoiceProfile p;
    p.name = name;
    std::copy (voice.begin(), voice.begin() + lirovan::Engine::numBands, p.bandsDb.begin());
    p.voicedFrames = voice.back();
    p.rate = rate;
    p.made = made;
    return p;
}

namespace
{
    // Enough digits that each number reads back to the same value.
    juce::String number (double v, int digits)
    {
        char text[40];
        // "%.*g" with 9 significant digits brings back any float exactly, and 17 any double.
        std::snprintf (text, sizeof (text), "%.*g", digits, v);
        return text;
    }

    // The levels the engine's bands can hold, and the frames a voice can
    // have learned from: far beyond both is not a voice.
    constexpr double lowestLevelDb = -200.0, highestLevelDb = 100.0;

    // A NaN fails both comparisons, so it is never taken for a level.
    bool isLevel (double v) { return v >= lowestLevelDb && v <= highestLevelDb; }

    // Everything a profile's object may hold, as read.
    struct Fields
    {
        // Each field stays empty until its key is read, which is how readProfile tells a missing
        // key from a given one.
        std::optional<juce::String> format, name, made;
        std::optional<double> version, voicedSeconds, rate;
        std::optional<std::vector<double>> bands, voice;
    };

    bool readNumbers (JsonCursor& in, std::vector<double>& values)
    {
        if (! in.expect ('['))
            return false;
        // "[]" reads as an empty list, which the size checks later reject.
        if (in.take (']'))
            return true;
        do
        {
            double v = 0.0;
            if (! in.readNumber (v))
                return false;
            // A list far longer than any profile's is not read to its end.
            if (values.size() > 1000)
                return in.fail ("a list far too long");
            // The length check runs before each number is added, so reading fails once more than
            // 1000 numbers are already held.
            values.push_back (v);
        } while (in.take (','));
        return in.expect (']');
    }

    bool readFields (JsonCursor& in, Fields& f)
    {
        if (! in.expect ('{'))
            return false;
        std::set<juce::String> seen;
        // "{}" is valid here and comes back with no fields set, so readProfile reports it as
        // having no "format".
        if (in.take ('}'))
            return in.atEnd() || in.fail ("more after the object");
        do
        {
            juce::String key;
            if (! (in.readString (key) && in.expect (':')))
                return false;
            // A repeated key is refused instead of letting the later value win.
            if (! seen.insert (key).second)
                return in.fail ("\"" + key + "\" given twice");

            const auto text = [&] (std::optional<juce::String>& into) {
                juce::String s;
                // The comma expression assigns only after a string was actually read, so a failed
                // read leaves the field empty.
                return in.readString (s) && (into = s, true);
            };
            const auto value = [&] (std::optional<double>& into) {
                double v = 0.0;
                return in.readNumber (v) && (into = v, true);
            };
            const auto list = [&] (std::optional<std::vector<double>>& into) {
                std::vector<double> v;
                return readNumbers (in, v) && (into = std::move (v), true);
            };

            bool ok = true;
            if (key == "format")
                ok = text (f.format);
            else if (key == "version")
                ok = value (f.version);
            else if (key == "name")
                ok = text (f.name);
            else if (key == "made")
                ok = text (f.made);
            else if (key == "bands")
                ok = list (f.bands);
            else if (key == "voicedSeconds")
                ok = value (f.voicedSeconds);
            else if (key == "rate")
                ok = value (f.rate);
            else if (key == "voice")
                ok = list (f.voice);
            else
                ok = in.skipValue(); // a later version's, or the voice JSON's report
            if (! ok)
                return false;
        } while (in.take (','));
        if (! in.expect ('}'))
            return false;
        // Text after the closing brace makes the whole reading fail.
        return in.atEnd() || in.fail ("more after the object");
    }

    ProfileReading problem (const juce::String& text) { return { std::nullopt, text }; }

    // The checks both shapes share: the bands, and the rate when given.
    juce::String checkLevels (const std::vector<double>& levels)
    {
        // Reads only the first numBands entries. Callers check the size first, so for a 47-number
        // voice list the frame count at the end is never tested as a level.
        for (size_t i = 0; i < (size_t) lirovan::Engine::numBands; ++i)
            if (! isLevel (levels[i]))
                return "band " + juce::String ((int) i + 1) + " must be a level from -200 to 100 dB";
        return {};
    }
}

// Bands get 9 digits because they are floats; seconds and rate are doubles and get 17. The name
// goes through juce::JSON::toString, which quotes and escapes it.
juce::String toJson (const VoiceProfile& p)
{
    juce::StringArray bands;
    for (auto v : p.bandsDb)
        bands.add (number (v, 9));
    juce::String json;
    json << "{\n"
         << "  \"format\": \"" << profileFormat << "\",\n"
         << "  \"version\": " << profileVersion << ",\n"
         << "  \"name\": " << juce::JSON::toString (p.name, true) << ",\n"
         << "  \"bands\": [" << bands.joinIntoString (", ") << "],\n"
         << "  \"voicedSeconds\": " << number (p.voicedSeconds(), 17) << ",\n"
         << "  \"rate\": " << number (p.rate, 17);
    // "made" is left out when no time is known, and readProfile treats it as optional.
    if (p.made)
        json << ",\n  \"made\": \"" << timeToText (*p.made) << "\"";
    return json + "\n}\n";
}

ProfileReading readProfile (const juce::String& text, const juce::String& fallbackName)
{
    JsonCursor in (text.toStdString());
    Fields f;
    if (! readFields (in, f))
        return problem ("not JSON of a voice profile: " + in.problem());

    VoiceProfile p;
    // A "format" key decides the shape; otherwise a "voice" list is looked for.
    if (f.format)
    {
        if (*f.format != profileFormat)
            return problem ("a file of another kind (\"format\": " + juce::JSON::toString (*f.format, true) + ")");
        // Comparing with floor rejects a fraction such as 1.5 and also a NaN.
        if (! f.version || *f.version < 1 || *f.version != std::floor (*f.version))
            return problem ("its \"version\" must be a whole number from 1 on");
        // The version is capped at 1e9 before it is turned into an int, so a huge number cannot
        // overflow the cast.
        if (*f.version > profileVersion)
            return problem ("made by a newer version of the profile format (" + juce::String ((int) std::min (*f.version, 1.0e9))
                            + "); this build reads version " + juce::String (profileVersion));
        if (! f.bands || f.bands->size() != (size_t) lirovan::Engine::numBands)
            return problem ("its \"bands\" must be a list of 46 levels in dB");
        if (const auto bad = checkLevels (*f.bands); bad.isNotEmpty())
            return problem (bad);
        if (! f.rate || ! lirovan::Engine::supportsRate (*f.rate))
            return problem ("its \"rate\" must be the sample rate its frames were counted at, 8000 to 384000");
        // Written as !(> 0) so that a NaN fails as well.
        if (! f.voicedSeconds || ! (*f.voicedSeconds > 0.0) || *f.voicedSeconds > 1.0e9)
            return problem ("its \"voicedSeconds\" must be the seconds of voice it was learned from, more than 0");
        std::copy (f.bands->begin(), f.bands->end(), p.bandsDb.begin());
        p.rate = *f.rate;
        p.setVoicedSeconds (*f.voicedSeconds);
        // Seconds are turned into frames at the file's rate. A positive value that rounds to less
        // than one frame is still rejected here.
        if (p.voicedFrames < 1.0)
            return problem ("its \"voicedSeconds\" must be at least one of the engine's frames at its rate");
    }
    else if (f.voice)
    {
        // The render tool's voice JSON: 46 levels, then the frame count.
        if (f.voice->size() != (size_t) lirovan::Engine::voiceSize)
            return problem ("its \"voice\" must be a list of 47 numbers (46 band levels in dB, then the frame count)");
        // The frame count at the end is checked separately below, against 1 to 1e12.
        if (const auto bad = checkLevels (*f.voice); bad.isNotEmpty())
            return problem (bad);
        if (f.voice->back() < 1.0 || f.voice->back() > 1.0e12)
            return problem ("it was learned from no voiced frames (its count must be 1 or more)");
        std::copy (f.voice->begin(), f.voice->begin() + lirovan::Engine::numBands, p.bandsDb.begin());
        p.voicedFrames = f.voice->back();
        // Without a "rate" the profile's rate stays 0, and its frames count at whatever rate it is
        // used at.
        if (f.rate)
        {
            if (! lirovan::Engine::supportsRate (*f.rate))
                return problem ("its \"rate\" must be the sample rate its frames were counted at, 8000 to 384000");
            p.rate = *f.rate;
        }
    }
    else
    {
        return problem ("not a voice profile: it has no \"format\" (nor a \"voice\" list as the render tool's voice JSON has)");
    }

    // A name in the file wins over the one taken from the file's name. Either way it must pass the
    // same name rules as a save would apply.
    p.name = f.name ? *f.name : fallbackName;
    if (const auto bad = problemWithName (p.name); bad.isNotEmpty())
        return problem ("its name " + bad);
    if (f.made)
    {
        // A "made" that does not parse rejects the whole profile; it is not just dropped.
        p.made = timeFromText (*f.made);
        if (! p.made)
            return problem ("its \"made\" must be a time as 2026-12-17T16:08:45Z (ISO 8601)");
    }
    return { p, {} };
}
}
