/*
 * Decodes FLAC through libFLAC's callback decoder. Free-function callbacks pass STREAMINFO, each
 * decoded frame and each decoder error to the reader, which keeps the first failure and refuses
 * further reading once one is set. The constructor reads the metadata; when STREAMINFO states no
 * total, it decodes the whole stream once in counting mode, then resets and reads the metadata
 * again. readSamples serves sequential requests from a reservoir holding one frame, pulling frames
 * through decodeNextFrame. A gap between frames, a checksum or header error, or a stream that ends
 * early stops the read with a message.
 */
#include "StrictFlacReader.h"

#include <FLAC/stream_decoder.h>

#include <cstdio>

namespace lirovan::render
{
    namespace
    {
        // client is the this pointer handed to the decoder at init.
        StrictFlacReader& readerOf (void* client) { return *static_cast<StrictFlacReader*> (client); }

        // Returning ABORT stops the decoder, and the process call that was running then returns
        // false.
        FLAC__StreamDecoderWriteStatus onWrite (const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                                const FLAC__int32* const buffer[], void* client)
        {
            // The decoder hands every frame over with its first sample's number.
            return readerOf (client).receiveFrame (frame->header.number.sample_number, frame->header.blocksize, buffer)
                ? FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE
                : FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
        }

        // Only STREAMINFO is used. Other metadata blocks are passed over.
        void onMetadata (const FLAC__StreamDecoder*, const FLAC__StreamMetadata* metadata, void* client)
        {
            if (metadata->type == FLAC__METADATA_TYPE_STREAMINFO)
            {
                const auto& info = metadata->data.stream_info;
                readerOf (client).receiveInfo (info.sample_rate, info.channels, info.bits_per_sample,
                                               info.total_samples, info.max_blocksize);
            }
        }

        // Recording the failure here is enough to stop decoding, because receiveFrame refuses
        // every frame once failure is set.
        void onError (const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus status, void* client)
        {
            readerOf (client).receiveError ((int) status);
        }

        FLAC__StreamDecoder* decoderOf (void* d) { return static_cast<FLAC__StreamDecoder*> (d); }
    }

    StrictFlacReader::StrictFlacReader (const juce::File& file)
        : AudioFormatReader (nullptr, "FLAC file")
    {
        // Left at zero until STREAMINFO supplies a total, or until counting does.
        lengthInSamples = 0;
        usesFloatingPointData = false;

        auto* d = FLAC__stream_decoder_new();
        decoder = d;
        if (d == nullptr)
        {
            fail ("the decoder cannot start");
            return;
        }

        // Any of these means the header could not be used: init failing, metadata failing, a
        // failure recorded by a callback, or no STREAMINFO having set a rate and channel count. A
        // more specific message recorded earlier is kept.
        if (FLAC__stream_decoder_init_file (d, file.getFullPathName().toRawUTF8(), onWrite, onMetadata, onError, this)
                != FLAC__STREAM_DECODER_INIT_STATUS_OK
            || ! FLAC__stream_decoder_process_until_end_of_metadata (d) || ! failure.empty()
            || sampleRate <= 0 || numChannels == 0)
        {
            if (failure.empty())
                fail ("its header is damaged");
            return;
        }

        // A total of 0 in STREAMINFO means the length is unknown.
        if (lengthInSamples == 0)
        {
            // No length in the header (a stream's encoder may not know it):
            // decode once to count, as JUCE 7.0.5's reader does.
            counting = true;
            // In counting mode receiveFrame still checks that frames follow one another and
            // advances decodedEnd, but copies no samples.
            const bool ok = FLAC__stream_decoder_process_until_end_of_stream (d);
            counting = false;
            if (! ok || ! failure.empty())
            {
                if (failure.empty())
                    fail ("it cannot be decoded");
                return;
            }
            // decodedEnd is reset so that on the second pass the continuity check starts again at
            // sample 0.
            lengthInSamples = decodedEnd;
            decodedEnd = 0;
            // The reset rewinds the stream, so the read starts again from the first frame.
            if (! FLAC__stream_decoder_reset (d) || ! FLAC__stream_decoder_process_until_end_of_metadata (d))
            {
                fail ("it cannot be read a second time");
                return;
            }
        }

        // Every earlier return leaves isOpen false with failure set.
        isOpen = true;
    }

    StrictFlacReader::~StrictFlacReader()
    {
        if (decoder != nullptr)
            FLAC__stream_decoder_delete (decoderOf (decoder));
    }

    // One buffer per channel, sized to the largest block STREAMINFO allows, and at least 1. That
    // size later bounds each frame in receiveFrame.
    void StrictFlacReader::receiveInfo (unsigned rate, unsigned channels, unsigned bits, juce::uint64 total, unsigned maxBlock)
    {
        sampleRate = rate;
        numChannels = channels;
        bitsPerSample = bits;
        lengthInSamples = (juce::int64) total;
        reservoir.assign (channels, std::vector<int> (std::max (maxBlock, 1u)));
    }

    // Frames must follow one another exactly. With 4096-sample blocks they start at 0, 4096 and
    // 8192; a frame at 12288 straight after the one at 4096 gives "audio is missing at 0.186 s" at
    // 44100 Hz.
    bool StrictFlacReader::receiveFrame (juce::uint64 firstSample, unsigned blockSize, const int* const* channels)
    {
        if (! failure.empty())
            return false;
        if ((juce::int64) firstSample != decodedEnd)
        {
            fail ("audio is missing " + at (decodedEnd));
            return false;
        }

        decodedEnd += blockSize;
        if (counting)
            return true;

        // Catches a frame whose channel count or block size does not fit the buffers built from
        // STREAMINFO.
        if (reservoir.size() != numChannels || blockSize > reservoir[0].size())
        {
            fail ("a frame is larger than its header allows " + at ((juce::int64) firstSample));
            return false;
        }

        // Samples are left-justified to 32 bits through an unsigned shift. For 16-bit audio the
        // shift is 16, so 0x1234 becomes 0x12340000 and -1 becomes -65536.
        const int shift = 32 - (int) bitsPerSample;
        for (size_t c = 0; c < reservoir.size(); ++c)
        {
            auto* dest = reservoir[c].data();
            const auto* src = channels[c];
            for (unsigned i = 0; i < blockSize; ++i)
                dest[i] = (int) ((juce::uint32) src[i] << shift);
        }
        // Each frame replaces the last, so only the newest frame is held.
        reservoirStart = (juce::int64) firstSample;
        reservoirFill = (int) blockSize;
        return true;
    }

    // Positions are given as decodedEnd, the end of the last good frame.
    void StrictFlacReader::receiveError (int status)
    {
        switch (status)
        {
            case FLAC__STREAM_DECODER_ERROR_STATUS_FRAME_CRC_MISMATCH:
                fail ("a frame fails its checksum " + at (decodedEnd));
                break;
            case FLAC__STREAM_DECODER_ERROR_STATUS_BAD_HEADER:
                fail ("a frame header is damaged " + at (decodedEnd));
                break;
            case FLAC__STREAM_DECODER_ERROR_STATUS_LOST_SYNC:
                fail ("it has data that is no FLAC frame " + at (decodedEnd));
                break;
            default:
                fail ("it holds data this decoder cannot read " + at (decodedEnd));
                break;
        }
    }

    // The first failure wins, so a later consequence never hides its cause.
    void StrictFlacReader::fail (const std::string& what)
    {
        if (failure.empty())
            failure = what;
    }

    // For example, sample 88200 at 44100 Hz gives "at 2.000 s". With no rate yet known it gives
    // 0.000.
    std::string StrictFlacReader::at (juce::int64 sample) const
    {
        char text[64];
        std::snprintf (text, sizeof (text), "at %.3f s", sampleRate > 0 ? (double) sample / sampleRate : 0.0);
        return text;
    }

    // One process_single call may decode a frame, read a metadata block, or find nothing more.
    bool StrictFlacReader::decodeNextFrame()
    {
        auto* d = decoderOf (decoder);
        const auto before = decodedEnd;
        const bool ok = FLAC__stream_decoder_process_single (d);

        if (! failure.empty())
            return false;
        if (decodedEnd > before)
            return true;

        // Called only while samples below the length are still wanted, so making no progress at
        // this point means the stream ended early. For example, 396900 of 441000 samples at 44100
        // Hz reads "it ends at 9.000 s, before the 10.000 s its header promises".
        if (! ok || FLAC__stream_decoder_get_state (d) == FLAC__STREAM_DECODER_END_OF_STREAM)
        {
            char text[160];
            std::snprintf (text, sizeof (text), "it ends at %.3f s, before the %.3f s its header promises",
                           (double) decodedEnd / sampleRate, (double) lengthInSamples / sampleRate);
            fail (text);
            return false;
        }
        return true; // a metadata block or padding: nothing decoded yet
    }

    bool StrictFlacReader::readSamples (int* const* destSamples, int numDestChannels, int startOffsetInDestBuffer,
                                        juce::int64 startSampleInFile, int numSamples)
    {
        if (! isOpen || ! failure.empty())
            return false;

        while (numSamples > 0)
        {
            const auto reservoirEnd = reservoirStart + reservoirFill;

            // Requests past the length are filled with silence and succeed.
            if (startSampleInFile >= lengthInSamples)
            {
                for (int c = 0; c < numDestChannels; ++c)
                    if (destSamples[c] != nullptr)
                        std::fill_n (destSamples[c] + startOffsetInDestBuffer, numSamples, 0);
                return true;
            }

            if (startSampleInFile >= reservoirStart && startSampleInFile < reservoirEnd)
            {
                const int from = (int) (startSampleInFile - reservoirStart);
                const int n = std::min (numSamples, reservoirFill - from);
                for (int c = 0; c < numDestChannels; ++c)
                    if (destSamples[c] != nullptr)
                        std::copy_n (reservoir[(size_t) std::min (c, (int) numChannels - 1)].data() + from, n,
                                     destSamples[c] + startOffsetInDestBuffer);
                startSampleInFile += n;
                startOffsetInDestBuffer += n;
                numSamples -= n;
                continue;
            }

            // A start behind the frame now held cannot be served, because the decoder only moves
            // forward.
            if (startSampleInFile < reservoirEnd && reservoirFill > 0)
            {
                fail ("it was read out of order");
                return false;
            }

            if (! decodeNextFrame())
                return false;
        }
        return true;
    }
}
