#include "Mp3Reader.h"

#include <mpg123.h>

#include <cstdio>

namespace lirovan::render
{
    namespace
    {
        mpg123_handle* handleOf (void* h) { return static_cast<mpg123_handle*> (h); }

        // Frames of decoded audio the reservoir holds (1152 samples is the
        // longest MPEG audio frame).
        constexpr int reservoirFrames = 16 * 1152;

        // The frames a decoder finds that looks past whatever breaks the
        // stream for the next frame header.
        juce::int64 framesFoundResyncing (const juce::File& file)
        {
            auto* h = mpg123_new (nullptr, nullptr);
            if (h == nullptr)
                return 0;
            mpg123_param (h, MPG123_FLAGS, MPG123_GAPLESS | MPG123_QUIET, 0.0);
            mpg123_param (h, MPG123_RESYNC_LIMIT, -1, 0.0); // as far as it takes
            juce::int64 frames = 0;
            if (mpg123_open (h, file.getFullPathName().toRawUTF8()) == MPG123_OK && mpg123_scan (h) == MPG123_OK)
                frames = (juce::int64) mpg123_framelength (h);
            mpg123_close (h);
            mpg123_delete (h);
            return frames;
        }
    }

    Mp3Reader::Mp3Reader (const juce::File& f, bool lengthTagged)
        : AudioFormatReader (nullptr, "MP3 file"), file (f), tagged (lengthTagged)
    {
        lengthInSamples = 0;
        usesFloatingPointData = true;
        bitsPerSample = 32;

        int error = MPG123_OK;
        auto* h = mpg123_new (nullptr, &error);
        handle = h;
        if (h == nullptr)
        {
            fail (std::string ("cannot be read as MP3 audio: ") + mpg123_plain_strerror (error));
            return;
        }

        // Gapless decoding is what trims the encoder's delay and padding.
        // Without resynchronisation a damaged frame header is an error rather
        // than a silent jump to the next frame found.
        mpg123_param (h, MPG123_FLAGS, MPG123_GAPLESS | MPG123_QUIET | MPG123_NO_RESYNC, 0.0);
        mpg123_format_none (h);
        for (const long rate : { 8000L, 11025L, 12000L, 16000L, 22050L, 24000L, 32000L, 44100L, 48000L })
            mpg123_format (h, rate, MPG123_MONO | MPG123_STEREO, MPG123_ENC_FLOAT_32);

        long rate = 0;
        int channels = 0, encoding = 0;
        if (mpg123_open (h, file.getFullPathName().toRawUTF8()) != MPG123_OK
            || mpg123_getformat (h, &rate, &channels, &encoding) != MPG123_OK)
        {
            fail (std::string ("cannot be read as MP3 audio: ") + mpg123_strerror (h));
            return;
        }
        sampleRate = (double) rate;
        numChannels = (unsigned int) channels;

        // From here on the format stays as it is: a stream that changes its
        // rate or channels partway is refused when it does.
        mpg123_format_none (h);
        mpg123_format (h, rate, channels, MPG123_ENC_FLOAT_32);

        // Before the scan, the frame count and length are the tag's; after
        // it, what the file holds.
        const auto promisedFrames = (juce::int64) mpg123_framelength (h);
        const auto promisedLength = (juce::int64) mpg123_length (h);
        if (mpg123_scan (h) != MPG123_OK)
        {
            fail (std::string ("cannot be read as MP3 audio: ") + mpg123_strerror (h));
            return;
        }
        const auto heldFrames = (juce::int64) mpg123_framelength (h);
        lengthInSamples = std::max<juce::int64> (0, (juce::int64) mpg123_length (h));

        // Sync lost with frames still to come is damage; lost only after
        // the last frame, it is data appended to the stream (a tag of a kind
        // the decoder does not know, padding), and the audio is whole.
        const auto scanError = mpg123_errcode (h);
        if (scanError == MPG123_OUT_OF_SYNC || scanError == MPG123_RESYNC_FAIL)
        {
            if (framesFoundResyncing (file) > heldFrames)
            {
                fail ("is damaged: its frames lose their sync " + at (lengthInSamples) + " (a damaged frame header)");
                return;
            }
            appendedData = true;
        }
        if (tagged && heldFrames < promisedFrames)
        {
            char text[200];
            std::snprintf (text, sizeof (text), "is cut short: its MP3 header promises %.3f s of audio in %lld frames, the file holds %lld",
                           (double) promisedLength / sampleRate, (long long) promisedFrames, (long long) heldFrames);
            fail (text);
            return;
        }

        reservoir.resize ((size_t) reservoirFrames * numChannels);
        isOpen = true;
    }

    Mp3Reader::~Mp3Reader()
    {
        if (handle != nullptr)
        {
            mpg123_close (handleOf (handle));
            mpg123_delete (handleOf (handle));
        }
    }

    void Mp3Reader::fail (const std::string& what)
    {
        if (failure.empty())
            failure = what;
    }

    std::string Mp3Reader::at (juce::int64 sample) const
    {
        char text[64];
        std::snprintf (text, sizeof (text), "at %.3f s", sampleRate > 0 ? (double) sample / sampleRate : 0.0);
        return text;
    }

    void Mp3Reader::checkTheEnd()
    {
        if (tagged)
            return;

        // Bytes after the last whole frame that begin like a frame: the file
        // ends inside one. Anything else there is a trailing tag.
        mpg123_frameinfo info {};
        if (mpg123_info (handleOf (handle), &info) != MPG123_OK)
            return;
        const auto end = (juce::int64) mpg123_framepos (handleOf (handle)) + info.framesize;

        juce::FileInputStream in (file);
        uint8_t bytes[2] {};
        if (in.failedToOpen() || end >= in.getTotalLength() || ! in.setPosition (end))
            return;
        const auto got = in.read (bytes, 2);
        partialLastFrame = got >= 1 && bytes[0] == 0xff && (got < 2 || (bytes[1] & 0xe0) == 0xe0);
    }

    bool Mp3Reader::decodeMore()
    {
        if (finished)
        {
            fail ("is damaged: it ends " + at (decodedEnd) + ", before the " + at (lengthInSamples).substr (3) + " its frames hold");
            return false;
        }

        auto* h = handleOf (handle);
        size_t bytes = 0;
        const auto result = mpg123_read (h, reservoir.data(), reservoir.size() * sizeof (float), &bytes);
        if (result == MPG123_NEW_FORMAT)
        {
            fail ("is damaged: its sample rate or channels change " + at (decodedEnd));
            return false;
        }
        // The decoder stops where the appended data begins, with the last
        // frames' samples in hand.
        const auto error = result == MPG123_ERR ? mpg123_errcode (h) : MPG123_OK;
        const bool endOfTheFrames = appendedData && (error == MPG123_OUT_OF_SYNC || error == MPG123_RESYNC_FAIL);
        if (result != MPG123_OK && result != MPG123_DONE && ! endOfTheFrames)
        {
            fail ("is damaged: " + std::string (mpg123_strerror (h)) + " " + at (decodedEnd));
            return false;
        }

        reservoirStart = decodedEnd;
        reservoirFill = (int) (bytes / (sizeof (float) * numChannels));
        decodedEnd += reservoirFill;

        // The render reads no further than the length; the stream's end is
        // looked at once its last samples are in.
        if (result == MPG123_OK && decodedEnd >= lengthInSamples)
        {
            float rest[2 * 1152];
            size_t restBytes = 0;
            while (mpg123_read (h, rest, sizeof (rest), &restBytes) == MPG123_OK)
            {
            }
            finished = true;
            checkTheEnd();
        }
        else if (result == MPG123_DONE || endOfTheFrames)
        {
            finished = true;
            checkTheEnd();
        }
        return true;
    }

    bool Mp3Reader::readSamples (int* const* destSamples, int numDestChannels, int startOffsetInDestBuffer,
                                 juce::int64 startSampleInFile, int numSamples)
    {
        if (! isOpen || ! failure.empty())
            return false;

        while (numSamples > 0)
        {
            const auto reservoirEnd = reservoirStart + reservoirFill;

            if (startSampleInFile >= lengthInSamples)
            {
                for (int c = 0; c < numDestChannels; ++c)
                    if (destSamples[c] != nullptr)
                        std::fill_n (reinterpret_cast<float*> (destSamples[c]) + startOffsetInDestBuffer, numSamples, 0.0f);
                return true;
            }

            if (startSampleInFile >= reservoirStart && startSampleInFile < reservoirEnd)
            {
                const int from = (int) (startSampleInFile - reservoirStart);
                const int n = std::min (numSamples, reservoirFill - from);
                const int stride = (int) numChannels;
                for (int c = 0; c < numDestChannels; ++c)
                    if (destSamples[c] != nullptr)
                    {
                        const auto* src = reservoir.data() + (size_t) from * (size_t) stride + (size_t) std::min (c, stride - 1);
                        auto* dest = reinterpret_cast<float*> (destSamples[c]) + startOffsetInDestBuffer;
                        for (int i = 0; i < n; ++i)
                            dest[i] = src[(size_t) i * (size_t) stride];
                    }
                startSampleInFile += n;
                startOffsetInDestBuffer += n;
                numSamples -= n;
                continue;
            }

            if (startSampleInFile < reservoirEnd && reservoirFill > 0)
            {
                fail ("was read out of order");
                return false;
            }

            if (! decodeMore())
                return false;
        }
        return true;
    }
}
