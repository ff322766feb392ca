// The saved state: stable bytes, faithful round trips through the host, and
// ten thousand damaged, truncated, absurd and oversized blobs that must
// change nothing they should not and never crash.

#include "HostedPlayer.h"
#include "PluginProcessor.h"
#include "SavedState.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <thread>
#include <chrono>
#include <atomic>

using namespace torture;
using namespace testsupport;

namespace
{
    using VoiceArray = lirovan::Engine::Voice;

    bool sameBits (const VoiceArray& a, const VoiceArray& b)
    {
        return std::memcmp (a.data(), b.data(), sizeof (float) * a.size()) == 0;
    }

    juce::MemoryBlock saveOf (juce::AudioProcessor& p)
    {
        juce::MemoryBlock block;
        p.getStateInformation (block);
        return block;
    }

    // Feeds a Talker of the given seed through the processor in stereo 1024-sample blocks with an
    // empty MIDI buffer. The same buffer is refilled before each block because processBlock works
    // on it in place.
    void playVoice (juce::AudioProcessor& p, double seconds, std::uint32_t seed)
    {
        Talker voice (48000.0, seed);
        juce::AudioBuffer<float> buffer (2, 1024);
        juce::MidiBuffer midi;
        // The block count is truncated. For 6 seconds it is 6 * 48000 / 1024 = 281.25, so 281
        // blocks run, slightly under 6 s of audio.
        for (int n = 0; n < (int) (seconds * 48000.0 / 1024.0); ++n)
        {
            voice.fill (buffer, 0, 1024);
            p.processBlock (buffer, midi);
        }
    }

    // What a host reloading the saved bytes gets: the parameters of `saved`
    // restored into `other` must be finite, in range and those of `p`.
    juce::String reloadDiffers (LirovanAudioProcessor& p, const juce::MemoryBlock& saved, LirovanAudioProcessor& other)
    {
        // Loads the bytes into the second processor, so the check covers what a host reopening the
        // project would get, not the processor that made the save.
        other.setStateInformation (saved.getData(), (int) saved.getSize());
        if (const auto what = firstParameterOutOfRange (other); what.isNotEmpty())
            return "reloaded " + what;
        // The empty string returned at the end means every parameter in the table matched.
        for (const auto& info : parameterTable())
        {
            const float mine = p.parameters.getRawParameterValue (info.id)->load();
            const float theirs = other.parameters.getRawParameterValue (info.id)->load();
            // The tolerance is relative above magnitude 1 and absolute below it: 0.00425 for 42.5,
            // 0.0001 for 0.3. Writing the test as the negation of <= makes a NaN on either side
            // count as a difference, since any comparison with NaN is false.
            if (! (std::abs (mine - theirs) <= 1.0e-4f * std::max (1.0f, std::abs (mine))))
                return "reloaded " + juce::String (info.id) + " = " + juce::String (theirs) + " instead of " + juce::String (mine);
        }
        return {};
    }

    // Returns the byte length the "voice" attribute decodes to. It returns nothing when the
    // attribute is absent or is not valid Base64. Only the length matters to the caller, not the
    // decoded values.
    std::optional<size_t> decodedVoiceSize (const juce::XmlElement& xml)
    {
        if (! xml.hasAttribute ("voice"))
            return std::nullopt;
        juce::MemoryOutputStream decoded;
        if (! juce::Base64::convertFromBase64 (decoded, xml.getStringAttribute ("voice")))
            return std::nullopt;
        return decoded.getDataSize();
    }

    // Wraps a document with copyXmlToBinary, the same framing the tests undo with getXmlFromBinary
    // when they read saves.
    juce::MemoryBlock binaryOf (const juce::XmlElement& xml)
    {
        juce::MemoryBlock block;
        juce::AudioProcessor::copyXmlToBinary (xml, block);
        return block;
    }

    juce::String base64Of (const void* data, size_t size) { return juce::Base64::toBase64 (data, size); }

    //==========================================================================
    // Makes the ten thousand blobs from a saved state with a learned voice.
    class BlobMaker
    {
    public:
        // validState is copied and is the base of every mutation. The seed makes the whole set of
        // blobs the same on every run, so any finding can be reproduced.
        explicit BlobMaker (const juce::MemoryBlock& validState, std::uint32_t seed)
            : valid (validState), random (seed) {}

        // kind always points at a string literal naming the generator, used to group findings and
        // timings.
        struct Blob
        {
            const char* kind;
            juce::MemoryBlock bytes;
        };

        // Builds the blobs in a fixed order from one random stream, so changing any generator's
        // count or order changes every blob after it. The fixed counts add up to 9500, and the
        // truncation loop adds the valid size plus one. The caller's demand for at least 10000
        // blobs therefore holds only when the valid state has at least 499 bytes.
        std::vector<Blob> all()
        {
            std::vector<Blob> blobs;
            const auto add = [&] (const char* kind, juce::MemoryBlock b) { blobs.push_back ({ kind, std::move (b) }); };

            for (int i = 0; i < 800; ++i) add ("random bytes", randomBytes (size (0, 2000)));
            // Passing -1 writes the true body length, so the header looks well formed and only the
            // body is garbage.
            for (int i = 0; i < 800; ++i) add ("random after a valid header", withHeader (randomBytes (size (0, 2000)), -1));
            // Runs from the empty blob up to the complete valid state, so the last "truncated"
            // blob is undamaged.
            for (size_t n = 0; n <= valid.getSize(); ++n) add ("truncated", juce::MemoryBlock (valid.getData(), n));
            for (int i = 0; i < 2900; ++i) add ("bit flips", bitFlipped());
            for (int i = 0; i < 800; ++i) add ("cut and spliced", spliced());
            for (int i = 0; i < 400; ++i) add ("oversized", oversized());
            for (int i = 0; i < 2000; ++i) add ("absurd or missing values", binaryOf (*absurdDocument()));
            for (int i = 0; i < 800; ++i) add ("voice of a wrong length", binaryOf (*withVoiceText (wrongLengthVoice())));
            for (int i = 0; i < 1000; ++i) add ("non-finite or absurd voice", binaryOf (*withVoiceText (absurdVoice())));
            return blobs;
        }

        // Parses the stored state afresh on each call, so callers may edit the returned document
        // without affecting later blobs.
        std::unique_ptr<juce::XmlElement> validDocument() const
        {
            return juce::AudioProcessor::getXmlFromBinary (valid.getData(), (int) valid.getSize());
        }

    private:
        // Both bounds are inclusive: size (0, 255) can give 0 and 255.
        int size (int low, int high) { return std::uniform_int_distribution<int> (low, high) (random); }
        float unit() { return std::uniform_real_distribution<float> (0.0f, 1.0f) (random); }
        // Draws an index in [0, size - 1]; the vector must not be empty.
        template <typename T> const T& pick (const std::vector<T>& v) { return v[(size_t) size (0, (int) v.size() - 1)]; }

        juce::MemoryBlock randomBytes (int n)
        {
            juce::MemoryBlock b ((size_t) n);
            for (int i = 0; i < n; ++i)
                b[i] = (char) size (0, 255);
            return b;
        }

        // "VC2!" and a length field (the true one when length < 0) before the body.
        static juce::MemoryBlock withHeader (const juce::MemoryBlock& body, juce::int64 length)
        {
            juce::MemoryOutputStream out;
            // The magic value and the length take 8 bytes before the body, which is why oversized
            // skips the first 8 bytes of the valid state to get its body.
            out.writeInt (0x21324356);
            out.writeInt ((int) (length < 0 ? (juce::int64) body.getSize() : length));
            out.write (body.getData(), body.getSize());
            return out.getMemoryBlock();
        }

        // Flips 1 to 8 single bits at random positions of a copy. One position can be drawn twice
        // and flip back, so a blob can occasionally equal the valid state.
        juce::MemoryBlock bitFlipped()
        {
            auto b = valid;
            const int flips = size (1, 8);
            for (int i = 0; i < flips; ++i)
            {
                const int at = size (0, (int) b.getSize() - 1);
                // XOR with a one-bit mask changes exactly one bit of the chosen byte; for example,
                // 0x41 with bit 1 becomes 0x43.
                b[at] = (char) (b[at] ^ (1 << size (0, 7)));
            }
            return b;
        }

        // Makes one of four equally likely edits at a random offset: remove up to 64 bytes, insert
        // up to 64 random bytes, insert a slice of the state into itself, or cut the state there
        // and append a whole second copy.
        juce::MemoryBlock spliced()
        {
            auto b = valid;
            const int at = size (0, (int) b.getSize() - 1);
            const int length = size (1, 64);
            switch (size (0, 3))
            {
                case 0: b.removeSection ((size_t) at, (size_t) length); break;
                case 1: { const auto junk = randomBytes (length); b.insert (junk.getData(), junk.getSize(), (size_t) at); break; }
                // The slice comes from a separate copy because inserting into b can move its
                // storage, which would leave a pointer into b dangling.
                case 2: { juce::MemoryBlock copy (b); const int from = size (0, (int) copy.getSize() - 1);
                          // The slice is capped at what remains after from. With from 10 bytes
                          // before the end and length 64, only those 10 bytes are copied.
                          b.insert (copy.begin() + from, (size_t) std::min (length, (int) copy.getSize() - from), (size_t) at); break; }
                default: b.removeSection ((size_t) at, b.getSize()); b.append (valid.getData(), valid.getSize()); break;
            }
            return b;
        }

        // Picks one of three equally likely ways to make a blob too big: trailing junk of up to 64
        // KiB, a header claiming 1 to 0x7fffff00 more bytes than follow, or a parseable document
        // bloated with unknown content.
        juce::MemoryBlock oversized()
        {
            switch (size (0, 2))
            {
                case 0: { auto b = valid; const auto junk = randomBytes (size (1, 65536)); b.append (junk.getData(), junk.getSize()); return b; }
                case 1: { // length field beyond the data
                    juce::MemoryBlock body ((char*) valid.getData() + 8, valid.getSize() - 8);
                    return withHeader (body, (juce::int64) body.getSize() + size (1, 0x7fffff00)); }
                default: { // a valid document with a huge unknown attribute and many unknown children
                    auto xml = validDocument();
                    xml->setAttribute ("padding", juce::String::repeatedString ("x", size (1, 200000)));
                    // Counts i down from n - 1 to 0. This adds n, between 0 and 500, PARAM
                    // children whose ids match no parameter.
                    for (int i = size (0, 500); --i >= 0;)
                        xml->createNewChildElement ("PARAM")->setAttribute ("id", "unknown" + juce::String (i));
                    return binaryOf (*xml); }
            }
        }

        // Builds a document from scratch rather than from the valid state. It has a root tag that
        // may or may not be STATE and optional darkMode and voice attributes. Each known parameter
        // gets zero, one or two PARAM children, with values mixing plain numbers, out-of-range
        // numbers, non-numbers and empty text.
        std::unique_ptr<juce::XmlElement> absurdDocument()
        {
            static const std::vector<juce::String> values {
                "abc", "", " ", "1e30", "-1e30", "1e400", "-1e400", "nan", "NaN", "-nan", "inf", "-inf", "Infinity",
                "1e-45", "-0", "0x7f", "5,5", "12abc", "99999999999999999999999999", "0", "1", "0.5", "50", "-24",
                "24", "400", "20", "100", "3.4028235e38", "-3.4028235e38", "true", "false" };
            static const std::vector<juce::String> roots { "STATE", "STATE", "STATE", "state", "State", "STATES", "PARAM", "" };
            static const std::vector<juce::String> darkModes { "1", "0", "true", "nan", "abc", "1e30", "" };

            // When the first pick is the empty name, the tag becomes "x", since an element needs a
            // name. Otherwise a second, independent pick supplies the tag, with STATE weighted
            // three times over the others.
            auto xml = std::make_unique<juce::XmlElement> (pick (roots).isEmpty() ? juce::String ("x") : pick (roots));
            if (unit() < 0.3f)
                xml->setAttribute ("darkMode", pick (darkModes));
            if (unit() < 0.3f)
                xml->setAttribute ("voice", validDocument()->getStringAttribute ("voice"));

            for (const auto& info : parameterTable())
            {
                // With separate draws, the chances are 0.15 for no child, 0.85 * 0.1 = 0.085 for
                // two children and 0.765 for one.
                const int copies = unit() < 0.15f ? 0 : (unit() < 0.1f ? 2 : 1); // missing, twice, once
                for (int c = 0; c < copies; ++c)
                {
                    // Rare near misses of the expected shape: a lowercase tag (5%), no id (5%), no
                    // value (10%), the value under another attribute name (5% of values) and a
                    // nested PARAM holding nan (5%).
                    auto* child = xml->createNewChildElement (unit() < 0.05f ? "param" : "PARAM");
                    if (unit() > 0.05f)
                        child->setAttribute ("id", info.id);
                    if (unit() > 0.1f)
                        child->setAttribute (unit() < 0.05f ? "base64:value" : "value", pick (values));
                    if (unit() < 0.05f)
                        child->createNewChildElement ("PARAM")->setAttribute ("value", "nan");
                }
            }
            // Adds an id that matches no parameter and is not plain ASCII.
            if (unit() < 0.2f)
                xml->createNewChildElement ("PARAM")->setAttribute ("id", "amount\u00e9");
            return xml;
        }

        // Keeps every parameter of the valid state and replaces only the voice text.
        std::unique_ptr<juce::XmlElement> withVoiceText (const juce::String& text)
        {
            auto xml = validDocument();
            xml->setAttribute ("voice", text);
            return xml;
        }

        // Produces voice text of a length other than the stored one. 60% of the time it is valid
        // Base64 of 0 to 400 random bytes. Otherwise it is up to 300 characters drawn either from
        // the Base64 alphabet or from a set outside it.
        juce::String wrongLengthVoice()
        {
            if (unit() < 0.6f)
            {
                int n = size (0, 400);
                // The length 188 is moved to 189, so the encoded data never has that byte count.
                if (n == 188)
                    n = 189;
                return base64Of (randomBytes (n).getData(), (size_t) n);
            }
            // Raw text: the right alphabet at a wrong length, or characters
            // Base64 does not have.
            static const juce::String alphabet ("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=");
            static const juce::String other (" !#$%&*,-.:;<>?@[]^_`{|}~\u00e9\u00ff");
            const auto& chars = unit() < 0.5f ? alphabet : other;
            juce::String text;
            for (int i = size (0, 300); --i >= 0;)
                text += chars[size (0, chars.length() - 1)];
            return text;
        }

        // Produces a voice of the stored byte length but with bad values, in one of four equally
        // likely modes. Since the length is right, only the values themselves can reveal the
        // damage.
        juce::String absurdVoice()
        {
            static const std::vector<float> specials {
                std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::quiet_NaN(),
                std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                std::numeric_limits<float>::max(), std::numeric_limits<float>::lowest(),
                std::numeric_limits<float>::denorm_min(), -std::numeric_limits<float>::denorm_min(),
                1.0e30f, -1.0e30f, 0.0f, -0.0f, -1.0f, 1.0f, 0.5f, 1.0e9f, 562.5f, -200.0f, 200.0f };

            VoiceArray v {};
            const auto mode = size (0, 3);
            for (size_t i = 0; i < v.size(); ++i)
            {
                if (mode == 0)
                    v[i] = pick (specials);                                      // every value absurd
                else if (mode == 1)
                    v[i] = unit() < 0.2f ? pick (specials) : -40.0f + 30.0f * unit(); // a few
                else if (mode == 2)
                {
                    // size (0, 0x7fffffff) gives 31 random bits. Doubling them and adding a random
                    // low bit covers every pattern from 0 to 0x7fffffff * 2 + 1 = 0xffffffff, NaN
                    // and infinity encodings included.
                    juce::uint32 bits = (juce::uint32) size (0, 0x7fffffff) * 2u + (juce::uint32) size (0, 1);
                    // memcpy puts the bit pattern into the float without any numeric conversion.
                    std::memcpy (&v[i], &bits, 4);                               // any bit pattern
                }
                else
                    v[i] = unit() < 0.5f ? std::numeric_limits<float>::max() : std::numeric_limits<float>::lowest();
            }
            if (unit() < 0.5f)
                v.back() = pick (specials);                                      // the count itself
            // The block holds sizeof (float) * v.size() bytes, exactly the length of a real voice.
            juce::MemoryBlock bytes (v.data(), sizeof (float) * v.size());
            return base64Of (bytes.getData(), bytes.getSize());
        }

        juce::MemoryBlock valid;
        std::mt19937 random;
    };

    //==========================================================================
    // One processor with a learned voice and parameters away from their
    // defaults, put back into that state before every blob.
    class StateTorture : public testing::Test
    {
    protected:
        // Prepares at 48 kHz with 1024-sample blocks, learns 6 seconds of voice from seed 21 and
        // moves five parameters off their defaults. It saves that as the baseline every blob
        // starts from. someVoice uses seed 22, so the audio played after a restore differs from
        // the audio the voice was learned from.
        void SetUp() override
        {
            processor.prepareToPlay (48000.0, 1024);
            playVoice (processor, 6.0, 21);
            setPlain (processor, "amount", 42.5f);
            setPlain (processor, "highpass", 90.0f);
            setPlain (processor, "inGain", -3.2f);
            setPlain (processor, "outGain", 4.1f);
            setPlain (processor, "gainMatch", 1.0f);
            baseline = saveOf (processor);
            Talker voice (48000.0, 22);
            voice.fill (someVoice, 0, someVoice.getNumSamples());
            // Requires the last entry of the published voice, which the voice generators treat as
            // the count, to exceed 0.5. A fatal failure in SetUp keeps the test body from running.
            ASSERT_GT (publishedVoiceOf (processor).back(), 0.5f) << "the voice must have been learned";
        }

        // Restores the baseline bytes and then runs one block of silence, so each blob starts from
        // a processor that has restored and processed the same state.
        void backToBaseline()
        {
            processor.setStateInformation (baseline.getData(), (int) baseline.getSize());
            // The buffer is cleared each time because processBlock writes its output into it.
            silence.clear();
            processor.processBlock (silence, midi);
        }

        // Processes four frames of voice; returns the number of non-finite
        // output samples.
        std::int64_t playAfter()
        {
            // A fresh OutputCheck per call, so the count covers these four frames only.
            OutputCheck check;
            for (int i = 0; i < 4; ++i)
            {
                for (int c = 0; c < 2; ++c)
                    block.copyFrom (c, 0, someVoice, c, i * 1024, 1024);
                processor.processBlock (block, midi);
                check.scan (block, 2, 1024, i * 1024);
            }
            return check.nonFinite;
        }

        // One processor serves every blob in a test, so backToBaseline must run before each blob
        // to keep one blob's effects from reaching the next.
        LirovanAudioProcessor processor;
        juce::MemoryBlock baseline;
        juce::AudioBuffer<float> silence { 2, 1024 }, block { 2, 1024 };
        juce::MidiBuffer midi;
        juce::AudioBuffer<float> someVoice { 2, 4096 };
    };

    // Counts findings by description and blob kind and keeps the first blob of each key as an
    // example, so thousands of failures still give a short report.
    struct Findings
    {
        std::map<std::string, int> count;
        std::map<std::string, std::string> example;

        void add (const std::string& what, const char* kind, const juce::MemoryBlock& blob)
        {
            const auto key = what + " (" + kind + ")";
            // The post-increment stores the example only when the count was still zero, that is,
            // for the first blob with this key.
            if (count[key]++ == 0)
            {
                // Blobs flagged by parserTrap are not parsed here. These, and blobs that fail to
                // parse, show as hex of at most their first 64 bytes; parsed ones show up to 600
                // characters of single-line XML.
                const auto xml = parserTrap (blob) ? nullptr : juce::AudioProcessor::getXmlFromBinary (blob.getData(), (int) blob.getSize());
                example[key] = xml != nullptr ? xml->toString (juce::XmlElement::TextFormat().singleLine()).substring (0, 600).toStdString()
                                              : "bytes: " + juce::String::toHexString (blob.getData(), (int) std::min<size_t> (blob.getSize(), 64)).toStdString();
            }
        }

        std::string report() const
        {
            std::string s;
            // std::map yields the keys in sorted order, so the report order does not depend on
            // when findings arrived.
            for (const auto& [key, n] : count)
                s += "\n  " + std::to_string (n) + " x " + key + "\n    first: " + example.at (key);
            return s;
        }
    };
}

//==============================================================================
TEST_F (StateTorture, TenThousandDamagedBlobsChangeOnlyWhatTheyMay)
{
    BlobMaker maker (baseline, 7);
    const auto blobs = maker.all();
    // With the fixed generator counts, fewer than 10000 blobs would mean a valid state under 499
    // bytes.
    ASSERT_GE (blobs.size(), 10000u);

    Findings findings;
    // One reloader is reused across blobs; reloadDiffers loads a complete state into it each time.
    LirovanAudioProcessor reloader;
    std::map<std::string, double> timeByKind;
    for (const auto& [kind, bytes] : blobs)
    {
        backToBaseline();
        // before is taken from a fresh save rather than reused from baseline, so the comparison is
        // against what this processor actually saves in the baseline state.
        const auto before = saveOf (processor);
        const auto voiceBefore = publishedVoiceOf (processor);

        // Only setStateInformation is timed; the totals per kind are printed at the end and never
        // fail the test.
        const auto started = juce::Time::getMillisecondCounterHiRes();
        try
        {
            processor.setStateInformation (bytes.getData(), (int) bytes.getSize());
        }
        catch (const std::exception& e)
        {
            // Across the plug-in's C interface an exception ends the host.
            findings.add (std::string ("exception out of setStateInformation: ") + e.what(), kind, bytes);
            // A blob that throws skips every other check and is left out of the timing.
            continue;
        }
        timeByKind[kind] += juce::Time::getMillisecondCounterHiRes() - started;

        // Judges from the blob alone whether the processor should take it. parserTrap blobs stay
        // unclassified; the others count as accepted when they parse with a root tag STATE in any
        // letter case.
        const bool classified = ! parserTrap (bytes);
        const auto xml = classified ? juce::AudioProcessor::getXmlFromBinary (bytes.getData(), (int) bytes.getSize()) : nullptr;
        const bool accepted = xml != nullptr && xml->getTagName().equalsIgnoreCase ("STATE");

        // Unclassified blobs get no check on the saved state, only the checks after this chain.
        if (! classified)
        {
        }
        else if (! accepted)
        {
            // A rejected blob must leave the save byte for byte as it was, voice included.
            if (saveOf (processor) != before)
                findings.add ("an unreadable state changed the saved state", kind, bytes);
        }
        else
        {
            if (firstParameterOutOfRange (processor).isNotEmpty())
                findings.add ("a parameter became " + firstParameterOutOfRange (processor).toStdString(), kind, bytes);
            // A voice that is missing or undecodable (value_or gives 0), or decodes to another
            // length, must leave the learned voice bit for bit unchanged. For example, with N
            // floats, 4N + 1 bytes must change nothing.
            if (decodedVoiceSize (*xml).value_or (0) != sizeof (float) * voiceBefore.size()
                && ! sameBits (publishedVoiceOf (processor), voiceBefore))
                findings.add ("a damaged voice replaced the learned one", kind, bytes);
        }

        // These three checks run for every blob that did not throw, whatever its classification.
        if (playAfter() != 0)
            findings.add ("non-finite output", kind, bytes);
        if (const auto what = firstNonFiniteEngineValue (processor.engine); what.isNotEmpty())
            findings.add ("non-finite engine value " + what.toStdString(), kind, bytes);
        // The processor's own save after the blob must reload into the second processor with the
        // same parameters.
        if (const auto what = reloadDiffers (processor, saveOf (processor), reloader); what.isNotEmpty())
            findings.add (what.toStdString(), kind, bytes);
    }

    for (const auto& [kind, ms] : timeByKind)
        std::printf ("restoring %s: %.0f ms in all\n", kind.c_str(), ms);
    // Passes only when no finding of any kind was recorded.
    EXPECT_TRUE (findings.count.empty()) << "out of " << blobs.size() << " blobs:" << findings.report();
}

// Valid documents whose values are absurd: each parameter must end up finite
// and inside its range (clamped, or its default when the value is no number
// at all), never poisoned.
TEST_F (StateTorture, AbsurdParameterValuesEndUpInRange)
{
    // Non-numbers, infinities, exponents no float can hold and a number followed by junk.
    const char* absurd[] = { "nan", "-nan", "NaN", "inf", "-inf", "1e30", "-1e30", "abc", "", "1e400", "1e3099885551", "-1e-99999999999", " +12.5x" };
    for (const char* text : absurd)
    {
        for (const auto& info : parameterTable())
        {
            // Each case starts from the baseline, so a value left behind by one case cannot hide a
            // failure in the next.
            backToBaseline();
            // Only validDocument of this BlobMaker is used, so its seed does not matter.
            auto xml = BlobMaker (baseline, 1).validDocument();
            // Every PARAM child with the id gets the text, so a duplicate child cannot carry the
            // old value.
            for (auto* child : xml->getChildWithTagNameIterator ("PARAM"))
                if (child->getStringAttribute ("id") == info.id)
                    child->setAttribute ("value", text);
            const auto blob = binaryOf (*xml);
            processor.setStateInformation (blob.getData(), (int) blob.getSize());

            const float v = processor.parameters.getRawParameterValue (info.id)->load();
            EXPECT_TRUE (std::isfinite (v) && v >= info.low && v <= info.high)
                << info.id << " restored from value=\"" << text << "\" is " << v;
            // A fresh processor per case, so each reload starts from defaults.
            LirovanAudioProcessor reloader;
            EXPECT_EQ (reloadDiffers (processor, saveOf (processor), reloader), juce::String()) << info.id << " = " << text;
        }
    }
}

// JUCE 7.0.5's XML reader never returns from a processing instruction
// followed by text inside an element, and recurses once per nesting level:
// a damaged project must neither hang the host nor overflow its stack.
namespace
{
    // Restores on another thread and gives up on a hang after ten seconds
    // (the thread cannot be stopped, so the whole program ends then).
    void restoreWithin10Seconds (LirovanAudioProcessor& p, const juce::MemoryBlock& blob, const char* what)
    {
        // done is atomic because the restoring thread writes it while this thread polls it.
        std::atomic<bool> done { false };
        // The lambda captures by reference, which needs this function to stay until the thread is
        // done: it either joins or ends the program.
        std::thread restore ([&] { p.setStateInformation (blob.getData(), (int) blob.getSize()); done = true; });
        // Polls at most 1000 times at 10 ms, about ten seconds, so a quick restore costs at most
        // 10 ms of waiting.
        for (int i = 0; i < 1000 && ! done; ++i)
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        if (! done)
        {
            std::fprintf (stderr, "FAILED: restoring %s never returns\n", what);
            std::fflush (stderr);
            // std::_Exit ends the process without running destructors, so the still-joinable
            // thread object is never destroyed, which would call std::terminate.
            std::_Exit (1);
        }
        // The join is needed before returning, because destroying a joinable std::thread calls
        // std::terminate.
        restore.join();
    }
}

TEST_F (StateTorture, AProcessingInstructionInsideTheStateDoesNotHang)
{
    backToBaseline();
    const auto before = saveOf (processor);
    restoreWithin10Seconds (processor, testsupport::framedState ("<?xml version=\"1.0\"?> <STATE><?x?>y</STATE>"), "a processing instruction");
    // Returning is not enough: the document must also change nothing in the save.
    EXPECT_EQ (saveOf (processor), before);
}

TEST_F (StateTorture, ADeeplyNestedStateDoesNotOverflowTheStack)
{
    backToBaseline();
    const auto before = saveOf (processor);
    // 300000 opening tags without closing tags inside STATE. Here only in-range parameters and
    // finite output are required, not an unchanged save.
    restoreWithin10Seconds (processor, testsupport::framedState ("<?xml version=\"1.0\"?> <STATE>" + juce::String::repeatedString ("<a>", 300000) + "</STATE>"),
                            "300000 nested elements");
    EXPECT_EQ (firstParameterOutOfRange (processor), juce::String());
    EXPECT_EQ (playAfter(), 0);
}

// A missing PARAM child leaves that parameter as it is (JUCE 7.0.5's rule
// when a state lacks a parameter); the others are restored. A PARAM without
// a value gives the default.
TEST_F (StateTorture, AMissingParameterKeepsItsValue)
{
    backToBaseline();
    // amount is set to 42 after the baseline, which holds 42.5, so a kept value can be told apart
    // from the baseline being put back.
    auto* amount = processor.parameters.getParameter ("amount");
    // setValueNotifyingHost takes a normalised value, hence the conversion from the plain 42.
    amount->setValueNotifyingHost (amount->convertTo0to1 (42.0f));

    auto xml = BlobMaker (baseline, 1).validDocument();
    for (auto* child : xml->getChildWithTagNameIterator ("PARAM"))
    {
        if (child->getStringAttribute ("id") == "amount")
        {
            // Passing true deletes the child. The break leaves the loop before the iterator moves
            // on from the deleted element.
            xml->removeChildElement (child, true);
            break;
        }
    }
    // highpass keeps its PARAM child but loses the value attribute, which must give its default.
    for (auto* child : xml->getChildWithTagNameIterator ("PARAM"))
        if (child->getStringAttribute ("id") == "highpass")
            child->removeAttribute ("value");

    const auto blob = binaryOf (*xml);
    processor.setStateInformation (blob.getData(), (int) blob.getSize());
    // Compared exactly, since the missing parameter must not have been touched at all.
    EXPECT_EQ (processor.parameters.getRawParameterValue ("amount")->load(), 42.0f);
    // The test takes 20 as highpass's default; the baseline held 90.
    EXPECT_EQ (processor.parameters.getRawParameterValue ("highpass")->load(), 20.0f);
    // outGain, untouched in the document, comes back as the baseline's 4.1 within 1e-4.
    EXPECT_NEAR (processor.parameters.getRawParameterValue ("outGain")->load(), 4.1f, 1.0e-4f);

    // And it saves as it plays: reloading gives the same parameters.
    LirovanAudioProcessor reloader;
    EXPECT_EQ (reloadDiffers (processor, saveOf (processor), reloader), juce::String());
}

// 100 MB: random bytes change nothing; a valid document carrying a 100 MB
// "voice" restores the parameters and leaves the voice alone.
TEST_F (StateTorture, HundredMegabyteBlobs)
{
    // 100 * 1024 * 1024 = 104857600 bytes. That is a multiple of 4, as the fill loop needs, and
    // within the int range the size is cast to.
    constexpr size_t hundredMegabytes = 100u * 1024u * 1024u;
    backToBaseline();
    const auto before = saveOf (processor);
    const auto voiceBefore = publishedVoiceOf (processor);

    {
        juce::MemoryBlock junk (hundredMegabytes);
        juce::Random random (5);
        // Writes four random bytes at a time; since the size divides by 4, the last write ends
        // exactly at the end of the block.
        for (size_t i = 0; i < hundredMegabytes; i += 4)
            *(juce::uint32*) ((char*) junk.getData() + i) = (juce::uint32) random.nextInt();
        const auto started = juce::Time::getMillisecondCounterHiRes();
        processor.setStateInformation (junk.getData(), (int) junk.getSize());
        std::printf ("100 MB of random bytes: %.0f ms\n", juce::Time::getMillisecondCounterHiRes() - started);
        EXPECT_EQ (saveOf (processor), before);
    }
    {
        auto xml = BlobMaker (baseline, 1).validDocument();
        for (auto* child : xml->getChildWithTagNameIterator ("PARAM"))
            if (child->getStringAttribute ("id") == "amount")
                child->setAttribute ("value", 12.5);
        // 26214400 copies of a four-character string make 104857600 characters, far beyond a real
        // voice's length.
        xml->setAttribute ("voice", juce::String::repeatedString ("QUFB", (int) (hundredMegabytes / 4)));
        const auto blob = binaryOf (*xml);
        // Makes sure the blob really exceeds 100 MB after framing.
        ASSERT_GT (blob.getSize(), hundredMegabytes);
        const auto started = juce::Time::getMillisecondCounterHiRes();
        processor.setStateInformation (blob.getData(), (int) blob.getSize());
        std::printf ("a valid state with a 100 MB voice: %.0f ms\n", juce::Time::getMillisecondCounterHiRes() - started);
        EXPECT_EQ (processor.parameters.getRawParameterValue ("amount")->load(), 12.5f);
        // The oversized voice must be passed over bit for bit while amount from the same document
        // is taken.
        EXPECT_TRUE (sameBits (publishedVoiceOf (processor), voiceBefore));
    }
    EXPECT_EQ (playAfter(), 0);
}

//==============================================================================
// Through the host, as a DAW saves and reopens a project.
TEST (HostedState, SavingTwiceGivesIdenticalBytes)
{
    Hosted host;
    // Each call asks the hosted processor for a new save, so comparing two calls checks that
    // saving is deterministic.
    const auto hostBytes = [&] { juce::MemoryBlock b; host->getStateInformation (b); return b; };

    // Compared before prepareToPlay and before any audio.
    EXPECT_EQ (hostBytes(), hostBytes()) << "fresh";

    host->prepareToPlay (48000, 1024);
    host.set ("amount", 33.3f);
    host.set ("highpass", 123.4f);
    host.set ("gainMatch", 1.0f);
    playVoice (*host, 6.0, 31);
    pumpMessages (20);

    const auto first = hostBytes();
    // The first comparison after a voice was learned and three parameters were set through the
    // host.
    EXPECT_EQ (first, hostBytes()) << "with a learned voice";
    // Parses one of these saves to check that it carries the voice.
    const auto xml = juce::AudioProcessor::getXmlFromBinary (host.saveState().getData(), (int) host.saveState().getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_TRUE (xml->hasAttribute ("voice")) << "a voice was learned";
}

namespace
{
    // Two saves of one state, the second after a preparation at another rate:
    // the same parameters and band levels, and a count that stands for the
    // same seconds of voice at the rate each names.
    void expectSameStateInSeconds (const juce::MemoryBlock& now, const juce::MemoryBlock& before)
    {
        const auto a = juce::AudioProcessor::getXmlFromBinary (now.getData(), (int) now.getSize());
        const auto b = juce::AudioProcessor::getXmlFromBinary (before.getData(), (int) before.getSize());
        ASSERT_NE (a, nullptr);
        ASSERT_NE (b, nullptr);
        // Walks b's children and looks each id up in a; children present only in a are not
        // checked.
        for (auto* param : b->getChildIterator())
        {
            const auto* other = a->getChildByAttribute ("id", param->getStringAttribute ("id"));
            ASSERT_NE (other, nullptr) << param->getStringAttribute ("id");
            // Values are compared as text, so equality is exact.
            EXPECT_EQ (other->getStringAttribute ("value"), param->getStringAttribute ("value")) << param->getStringAttribute ("id");
        }
        const auto voiceA = lirovan::savedState::voiceFromBase64 (a->getStringAttribute ("voice"));
        const auto voiceB = lirovan::savedState::voiceFromBase64 (b->getStringAttribute ("voice"));
        ASSERT_TRUE (voiceA && voiceB);
        // band + 1 < size stops before the last entry, the count, which differs between rates.
        for (size_t band = 0; band + 1 < voiceA->size(); ++band)
            EXPECT_EQ ((*voiceA)[band], (*voiceB)[band]) << "band " << band;
        const double rateA = lirovan::savedState::rateFromText (a->getStringAttribute ("voiceRate"), voiceA->back());
        const double rateB = lirovan::savedState::rateFromText (b->getStringAttribute ("voiceRate"), voiceB->back());
        ASSERT_GT (rateA, 0.0);
        ASSERT_GT (rateB, 0.0);
        // Seconds are count over rate: for example, 288000 at 48 kHz and 264600 at 44.1 kHz both
        // give 6 seconds.
        EXPECT_NEAR (voiceA->back() / rateA, voiceB->back() / rateB, 1.0e-6) << "seconds of voice";
    }
}

TEST (HostedState, RestoreThenSaveGivesBackTheParametersAndTheVoice)
{
    // saved outlives the scope that destroys the first host, so the later hosts restore a save
    // whose source is gone.
    juce::MemoryBlock saved;
    {
        Hosted a;
        a->prepareToPlay (48000, 1024);
        juce::Random random (9);
        for (const auto& info : parameterTable())
            if (juce::String (info.id) != "bypass" && juce::String (info.id) != "listen")
                a.parameter (info.id).setValue (random.nextFloat());
        playVoice (*a, 6.0, 41);
        saved = a.saveState();
    }
    const auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
    ASSERT_NE (xml, nullptr);
    ASSERT_TRUE (xml->hasAttribute ("voice"));

    // Restored before playback.
    {
        Hosted b;
        b.restoreState (saved);
        // Before prepareToPlay, the restored processor must save exactly the bytes it was given.
        EXPECT_EQ (b.saveState(), saved) << "restored, not yet prepared";
        // A different rate and block size from the 48 kHz save, so the voice's count must be
        // carried over in seconds.
        b->prepareToPlay (44100, 256);
        juce::AudioBuffer<float> silence (2, 256);
        juce::MidiBuffer midi;
        // 40 silent blocks of 256 samples, 10240 samples or about 0.23 s at 44.1 kHz.
        for (int i = 0; i < 40; ++i)
        {
            silence.clear();
            b->processBlock (silence, midi);
        }
        // The voice now counts frames at 44.1 kHz: the same seconds of voice,
        // the same parameters and band levels.
        expectSameStateInSeconds (b.saveState(), saved);
    }
    // Restored while playing.
    {
        Hosted c;
        c->prepareToPlay (48000, 1024);
        // c learns one second of another voice first, so the restored voice must replace an
        // existing one.
        playVoice (*c, 1.0, 51);
        // Silence first, so that no frame after the restore still hears
        // (and learns) the voice that was playing.
        juce::AudioBuffer<float> silence (2, 1024);
        juce::MidiBuffer midi;
        for (int i = 0; i < 10; ++i)
        {
            silence.clear();
            c->processBlock (silence, midi);
        }
        // Restored at the same 48 kHz rate as the save, so the bytes must match exactly
        // afterwards.
        c.restoreState (saved);
        for (int i = 0; i < 10; ++i)
        {
            silence.clear();
            c->processBlock (silence, midi);
        }
        EXPECT_EQ (c.saveState(), saved) << "restored during playback";
    }
}

// Damaged blobs through the whole host path: the host's document, the
// wrapper's stream and trailer handling, then the plug-in.
TEST (HostedState, DamagedBlobsThroughTheHost)
{
    Hosted host;
    host->prepareToPlay (48000, 1024);
    playVoice (*host, 6.0, 61);
    host.set ("amount", 55.0f);
    pumpMessages (20);
    // The baseline holds 6 s of learned voice and amount set to 55 through the host.
    const auto baseline = host.saveState();

    // Seed 13 makes a different set of blobs from the processor-level test.
    BlobMaker maker (baseline, 13);
    auto blobs = maker.all();
    Findings findings;
    LirovanAudioProcessor reloader;
    juce::MidiBuffer midi;
    Talker voice (48000.0, 62);
    juce::AudioBuffer<float> buffer (2, 1024);

    // Every 25th blob, so about 400 of at least 10000 go through the whole host path.
    for (size_t i = 0; i < blobs.size(); i += 25)
    {
        const auto& [kind, bytes] = blobs[i];
        host.restoreState (baseline);
        const auto before = host.saveState();
        host.restoreState (bytes);

        const auto xml = parserTrap (bytes) ? nullptr : juce::AudioProcessor::getXmlFromBinary (bytes.getData(), (int) bytes.getSize());
        // Unlike the processor-level test, parserTrap blobs count as accepted here, so they need
        // not leave the save unchanged.
        const bool accepted = parserTrap (bytes) || (xml != nullptr && xml->getTagName().equalsIgnoreCase ("STATE"));
        const auto after = host.saveState();
        if (! accepted && after != before)
            findings.add ("an unreadable state changed the saved state", kind, bytes);
        // The host's save after the blob must reload into a plain processor with every parameter
        // in range.
        reloader.setStateInformation (after.getData(), (int) after.getSize());
        if (const auto what = firstParameterOutOfRange (reloader); what.isNotEmpty())
            findings.add ("the saved state reloads as " + what.toStdString(), kind, bytes);

        OutputCheck check;
        for (int b = 0; b < 4; ++b)
        {
            // voice keeps running across blobs, so each blob is followed by the next 4096 samples
            // of one continuous signal.
            voice.fill (buffer, 0, 1024);
            host->processBlock (buffer, midi);
            check.scan (buffer, 2, 1024, 0);
        }
        if (check.nonFinite != 0)
            findings.add ("non-finite output", kind, bytes);
    }
    EXPECT_TRUE (findings.count.empty()) << findings.report();
}

// The wrapper looks for its own trailer ("JUCEPrivateData" after a size) at
// the end of what the host hands over and takes that size on trust: with a
// damaged size it hands the plug-in a length beyond the data, which a state
// whose own length field is damaged too then reads past its end.
TEST (HostedState, ADamagedWrapperTrailerIsIgnored)
{
    Hosted host;
    host->prepareToPlay (48000, 512);
    host.set ("amount", 55.0f);
    // Two saves taken back to back; before serves the final comparison after all the damaged
    // restores.
    const auto saved = host.saveState();
    const auto before = host.saveState();
    // Takes the document text out of a save. It skips the 8 bytes of the two ints the body below
    // writes back and leaves off the final byte, which is written back as a zero byte.
    const juce::String text (juce::CharPointer_UTF8 ((const char*) saved.getData() + 8), saved.getSize() - 9);

    // The first body has a correct length field; the second claims 0x7fffffff bytes, far more than
    // follow.
    for (const juce::uint32 lengthField : { (juce::uint32) text.getNumBytesAsUTF8(), 0x7fffffffu })
    {
        juce::MemoryOutputStream body;
        body.writeInt (0x21324356);
        body.writeInt ((int) lengthField);
        body << text;
        body.writeByte (0);
        const auto b = (juce::uint64) body.getDataSize();

        // Trailer sizes that leave the plug-in 0 bytes, the right amount,
        // or (wrapping around) a thousand bytes, a megabyte, 2 GB too many.
        const juce::uint64 sizes[] = { 0, 8, b, b + 1, 0ull - 1000ull, 0ull - (1ull << 20), 0ull - (0x7fff0000ull - b),
                                       0xffffffffffffffffull, 0x8000000000000000ull };
        // Unsigned subtraction from 0 wraps: 0ull - 1000ull is 2^64 - 1000.
        for (const auto size : sizes)
        {
            juce::MemoryOutputStream blob;
            blob.write (body.getData(), body.getDataSize());
            // The blob is the body, a zero int64, the trailer size as an int64, then the marker
            // text.
            blob.writeInt64 (0);
            blob.writeInt64 ((juce::int64) size);
            blob << "JUCEPrivateData";
            host.restoreState (blob.getData(), blob.getDataSize());
            const auto after = host.saveState();
            // Whatever size the trailer claims, the host must still save a state that parses as
            // XML.
            EXPECT_NE (juce::AudioProcessor::getXmlFromBinary (after.getData(), (int) after.getSize()), nullptr) << "trailer size " << size;
        }
    }
    // Restoring the earlier save must give the same bytes back, so nothing from the damaged
    // trailers persists.
    host.restoreState (before);
    EXPECT_EQ (host.saveState(), before);
}
