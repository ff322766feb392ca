/*
 * Reads audio input in fixed chunks and writes rendered output through a hidden temporary file.
 * InputFile probes the file's real content and picks a reader by it, not by the name. It also
 * refuses or corrects lengths the header gets wrong before the first read. readNext then serves
 * frames from a 65,536-frame chunk, which fillChunk refills and clears of non-finite samples.
 * resolveSampleFormat and checkOutputSize fix the output's sample format by its extension.
 * OutputFile gathers frames into a chunk, converts them on each flush, feeds an optional meter
 * what was stored, and on commit finishes the header and renames the file over the target.
 */
#include "AudioFileIO.h"
#include "AudioContent.h"
#include "Mp3Format.h"
#include "OggPages.h"
#include "StrictFlacReader.h"
#include "ToolError.h"
#include "WavSize.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

namespace lirovan::render
{
    namespace
    {
        constexpr int chunkSize = 1 << 16;

        // Example: 44100 samples at 44100 Hz give "1.000 s"; a non-positive rate gives "0.000 s"
        // instead of a division by zero.
        std::string seconds (int64_t samples, double rate)
        {
            char text[32];
            std::snprintf (text, sizeof (text), "%.3f s", rate > 0.0 ? (double) samples / rate : 0.0);
            return text;
        }

        // On success the reader owns the stream, hence the release; on failure the unique_ptr
        // still deletes it, because createReaderFor was told not to delete a stream it could not
        // open.
        std::unique_ptr<juce::AudioFormatReader> frameworkReader (juce::AudioFormat&& format, const juce::File& file)
        {
            auto stream = std::make_unique<juce::FileInputStream> (file);
            if (stream->failedToOpen())
                return {};
            std::unique_ptr<juce::AudioFormatReader> reader (format.createReaderFor (stream.get(), false));
            if (reader != nullptr)
                stream.release();
            return reader;
        }

        enum class Container { wav, aiff, flac };

        Container containerFor (const juce::File& file)
        {
            if (file.hasFileExtension ("wav;wave"))  return Container::wav;
            if (file.hasFileExtension ("aif;aiff"))  return Container::aiff;
            if (file.hasFileExtension ("flac"))      return Container::flac;
            throw ToolError ("cannot tell the output format of " + quoted (file)
                             + ": use a .wav, .aif, .aiff or .flac name");
        }
    }

    //==========================================================================
    InputFile::InputFile (const juce::File& f)
        : file (f)
    {
        // Asked of the system directly: a folder that may not be searched
        // hides its files, and that is no "no such file".
        struct stat info
        {};
        // ENOENT or ENOTDIR mean the path names nothing; any other errno, such as EACCES from an
        // unsearchable folder, is passed on with the system's message.
        if (::stat (file.getFullPathName().toRawUTF8(), &info) != 0)
            throw ToolError (errno == ENOENT || errno == ENOTDIR ? "no such input file: " + quoted (file)
                                                                 : "cannot open " + quoted (file) + ": " + std::strerror (errno));
        if (S_ISDIR (info.st_mode))
            throw ToolError ("input is a folder: " + quoted (file));
        checkRegularInput (file, "input");

        const auto probe = probeAudioFile (file);
        // The reader follows the probed bytes, so a WAV file named .flac still reads as WAV.
        switch (probe.content)
        {
            case AudioContent::wav:
                reader = frameworkReader (juce::WavAudioFormat(), file);
                break;
            case AudioContent::aiff:
                reader = frameworkReader (juce::AiffAudioFormat(), file);
                break;
            case AudioContent::oggVorbis:
                reader = frameworkReader (juce::OggVorbisAudioFormat(), file);
                break;
            case AudioContent::mp3:
                reader = frameworkReader (std::move (*makeMp3Format()), file);
                break;
            case AudioContent::flac:
            {
                auto flac = std::make_unique<StrictFlacReader> (file);
                if (! flac->opened())
                    throw ToolError ("cannot read " + quoted (file) + " as FLAC audio: " + flac->problem());
                // flacReader keeps a plain pointer to the same object for its problem() text,
                // while ownership passes to reader.
                flacReader = flac.get();
                reader = std::move (flac);
                break;
            }
            case AudioContent::unknown:
                throw ToolError ("cannot read " + quoted (file) + ": it holds no WAV, AIFF, FLAC, Ogg Vorbis or MP3 audio");
        }

        if (reader == nullptr)
            throw ToolError ("cannot read " + quoted (file) + ": its " + contentName (probe.content)
                             + (probe.content == AudioContent::oggVorbis ? " stream is not Vorbis audio, or its header is damaged"
                                                                         : " header is damaged or of a kind this tool does not read"));

        // JUCE 7.0.5's WAV reader takes a header cut off before its data
        // chunk for a file of no samples.
        if ((probe.content == AudioContent::wav || probe.content == AudioContent::aiff) && ! probe.layout.found)
            throw ToolError (quoted (file) + " is cut short or damaged: its header ends before the "
                             + (probe.content == AudioContent::wav ? "data" : "SSND") + " chunk that holds the samples");

        // JUCE 7.0.5's MP3 reader counts 1152 samples a frame, which holds
        // for MPEG-1 layer III only: MPEG-2 layer III (22.05, 24 and 16 kHz,
        // as spoken word is often sent) has 576, and the reader would promise
        // twice the audio there is.
        if (probe.content == AudioContent::mp3 && probe.mp3SamplesPerFrame > 0 && reader->lengthInSamples % 1152 == 0)
            reader->lengthInSamples = reader->lengthInSamples / 1152 * probe.mp3SamplesPerFrame;

        // Some writers count the ID3v2 tag in too.
        const auto mp3Held = probe.fileSize - probe.mp3StreamStart;
        // mp3Held leaves out the ID3v2 tag, and a file whose whole size equals the promise also
        // passes. Example: a 10,000-byte file with a 1,000-byte tag holds 9,000; a promise of
        // 9,500 fails, one of 10,000 passes.
        if (probe.mp3StreamBytes > 0 && mp3Held < probe.mp3StreamBytes && probe.fileSize != probe.mp3StreamBytes)
            throw ToolError (quoted (file) + " is cut short: its MP3 header promises " + std::to_string (probe.mp3StreamBytes)
                             + " bytes of audio, the file holds " + std::to_string (mp3Held));

        // The pages are checked over a stream of their own, and the time reported comes from the
        // last granule position the check reached.
        if (probe.content == AudioContent::oggVorbis)
        {
            juce::FileInputStream in (file);
            const auto pages = checkOggPages (in);
            if (pages.verdict != OggPageCheck::Verdict::whole)
                throw ToolError (quoted (file) + (pages.verdict == OggPageCheck::Verdict::cutShort ? " is cut short: " : " is damaged: ")
                                 + pages.problem + ", after " + seconds (pages.lastGranule, reader->sampleRate) + " of audio");
        }

        // In JUCE 7.0.5's reader's own terms: it reads whole frames of
        // channels x bits / 8 bytes from the data's start.
        const auto length = checkLength (probe, reader->lengthInSamples,
                                         (int) (reader->numChannels * reader->bitsPerSample / 8));
        // Example: at 44100 Hz, a header promising 44100 frames in a file holding 44098 shows
        // "1.000 s" both times, so the sample counts are added to tell them apart.
        if (length.verdict == LengthCheck::Verdict::cutShort)
        {
            const auto promised = seconds (reader->lengthInSamples, reader->sampleRate);
            auto held = seconds (length.frames, reader->sampleRate);
            // A file a few bytes short reads the same to the millisecond.
            if (held == promised)
                held += " (" + std::to_string (length.frames) + " of its " + std::to_string (reader->lengthInSamples) + " samples)";
            throw ToolError (quoted (file) + " is cut short: its header promises " + promised + " of audio, the file holds " + held);
        }
        // The reader's length is replaced so it reads everything the file holds, and a note
        // records it for warnings().
        if (length.verdict == LengthCheck::Verdict::readToEnd)
        {
            reader->lengthInSamples = length.frames;
            notes.push_back (quoted (file) + " gives no length in its header (as a recorder writing a stream, or a file over 4 GiB, leaves it); read to the end of the file: "
                             + seconds (length.frames, reader->sampleRate));
        }

        // Copied only after every correction above, so these are the lengths actually read.
        numChannels = (int) reader->numChannels;
        rate = reader->sampleRate;
        numSamples = reader->lengthInSamples;

        if (numChannels < 1 || numChannels > 2)
            throw ToolError (quoted (file) + " has " + std::to_string (numChannels)
                             + " channels; only mono and stereo files can be rendered");
        // Written as a negated range so that a NaN rate is refused too.
        if (! (rate >= 8000.0 && rate <= 384000.0))
            throw ToolError (quoted (file) + " has a sample rate of " + juce::String (rate).toStdString()
                             + " Hz; the plug-in runs from 8000 to 384000 Hz");
        if (numSamples < 0)
            throw ToolError (quoted (file) + " has no valid length");

        // The chunk buffer is sized once here and reused by every fillChunk.
        chunk.setSize (numChannels, chunkSize);
    }

    InputFile::~InputFile() = default;

    int InputFile::bitsPerSample() const noexcept { return (int) reader->bitsPerSample; }
    bool InputFile::isFloat() const noexcept { return reader->usesFloatingPointData; }

    void InputFile::fillChunk()
    {
        // Moves past the chunk just used, then claims a full chunk even at the end: frames past
        // numSamples are cleared, so readNext goes on getting silence rather than running out.
        chunkStart += chunkFill;
        chunkRead = 0;
        chunkFill = chunkSize;

        const auto available = std::max<int64_t> (0, numSamples - chunkStart);
        const auto fromFile = (int) std::min<int64_t> (available, chunkSize);

        if (fromFile > 0 && ! reader->read (&chunk, 0, fromFile, chunkStart, true, true))
        {
            // A FLAC reader's own problem text, when there is one, is more precise than the
            // general message.
            if (flacReader != nullptr && ! flacReader->problem().empty())
                throw ToolError (quoted (file) + " is damaged: " + flacReader->problem());
            throw ToolError (quoted (file) + " cannot be read past " + seconds (chunkStart, rate)
                             + ": it is damaged or cut short");
        }
        if (fromFile < chunkSize)
            chunk.clear (fromFile, chunkSize - fromFile);

        if (reader->usesFloatingPointData)
            for (int c = 0; c < numChannels; ++c)
            {
                auto* samples = chunk.getWritePointer (c);
                for (int i = 0; i < fromFile; ++i)
                    if (! std::isfinite (samples[i]))
                    {
                        // The earliest position is kept across channels: channel 1 may hold an
                        // earlier bad sample in the same chunk than the one channel 0 found.
                        if (firstNonFinite < 0 || chunkStart + i < firstNonFinite)
                            firstNonFinite = chunkStart + i;
                        samples[i] = 0.0f;
                        ++nonFinite;
                    }
            }
    }

    // The notes from opening come first, then one line summing up the non-finite samples, if any.
    std::vector<std::string> InputFile::warnings() const
    {
        auto all = notes;
        if (nonFinite > 0)
            all.push_back (quoted (file) + " has " + std::to_string (nonFinite) + " samples that are not numbers (NaN or infinite), the first at "
                           + seconds (firstNonFinite, rate) + "; they were read as silence");
        return all;
    }

    void InputFile::readNext (juce::AudioBuffer<float>& dest, int destStart, int count)
    {
        while (count > 0)
        {
            if (chunkRead == chunkFill)
                fillChunk();

            // Example: 100 frames asked for with 40 left in the chunk copy 40, refill, then copy
            // 60.
            const int n = std::min (count, chunkFill - chunkRead);
            for (int c = 0; c < numChannels; ++c)
                dest.copyFrom (c, destStart, chunk, c, chunkRead, n);

            chunkRead += n;
            destStart += n;
            count -= n;
        }
    }

    //==========================================================================
    SampleFormat resolveSampleFormat (SampleFormat requested, const InputFile& input, const juce::File& output)
    {
        // Called first, so an unknown extension fails even when a format was asked for.
        const auto container = containerFor (output);

        auto format = requested;
        if (format == SampleFormat::same)
        {
            // Example: 24-bit integer input to .flac gives int24; 32-bit float input to .aif gives
            // float32, which is then lowered to int24.
            const int bits = input.bitsPerSample();
            // The writers hold no 32-bit integers; float keeps every bit of them.
            format = input.isFloat() || bits > 24 ? SampleFormat::float32
                   : bits > 16                    ? SampleFormat::int24
                                                  : SampleFormat::int16;
            // FLAC and AIFF hold integers only; 24 bits keep float input's
            // detail far below anything audible.
            if (format == SampleFormat::float32 && container != Container::wav)
                format = SampleFormat::int24;
        }

        // For FLAC or AIFF, float32 can only get here by explicit request, as "same" was lowered
        // above.
        if (format == SampleFormat::float32 && container != Container::wav)
            throw ToolError ((container == Container::flac ? "FLAC" : "AIFF") + std::string (" cannot hold float32 samples: ")
                             + "choose --format int16 or int24, or a .wav output");
        return format;
    }

    void floatsToLeftJustifiedInts (const float* source, int* dest, int count, int bits) noexcept
    {
        // Full scale maps to 2^15 or 2^23, with the top clipped one step lower: at 16 bits 1.0
        // becomes 32767 and -1.0 becomes -32768.
        const double scale = bits == 16 ? 32768.0 : 8388608.0;
        const double low = -scale, high = scale - 1.0;
        const int shift = 32 - bits;
        // Adding and taking away 1.5 * 2^52 rounds a double of magnitude
        // below 2^51 to the nearest integer (ties to even) in the current
        // rounding mode; unlike a call of nearbyint it lets the loop vectorise.
        constexpr double roundingMagic = 6755399441055744.0;

        for (int i = 0; i < count; ++i)
        {
            // NaN becomes silence; tested on the bits, as a float comparison
            // would keep the loop from vectorising.
            juce::uint32 pattern;
            std::memcpy (&pattern, source + i, sizeof (pattern));
            // A NaN has all exponent bits set and a non-zero mantissa, so its magnitude bits
            // exceed 0x7f800000. The comparison gives 1, and 1 minus 1 is a zero mask that turns
            // it into 0.0; every other value gets an all-ones mask and passes unchanged.
            pattern &= (juce::uint32) ((pattern & 0x7fffffffu) > 0x7f800000u) - 1u;
            float sample;
            std::memcpy (&sample, &pattern, sizeof (sample));

            const double clipped = std::min (std::max ((double) sample * scale, low), high);
            const double rounded = (clipped + roundingMagic) - roundingMagic;
            // Left-justified: the value fills the int's top bits, so at 16 bits -1 becomes
            // 0xFFFF0000. The shift is done on the unsigned form so that negative values shift
            // with defined results.
            dest[i] = (int) ((juce::uint32) (int) rounded << shift);
        }
    }

    //==========================================================================
    void checkOutputSize (const juce::File& output, SampleFormat format, int channels, int64_t frames)
    {
        // Example: ten minutes of stereo int24 at 48 kHz is 28,800,000 frames × 2 × 3 =
        // 172,800,000 bytes.
        const int bytes = format == SampleFormat::int16 ? 2 : format == SampleFormat::int24 ? 3
                                                                                            : 4;
        // Only AIFF is limited here; a WAV too large for a plain header is promoted to RF64 at
        // commit.
        if (containerFor (output) == Container::aiff && ! aiffCanHold (frames * channels * bytes))
            throw ToolError ("the output would hold " + std::to_string (frames * channels * bytes)
                             + " bytes of samples; an AIFF file holds under 4 GiB: use a .wav or .flac name");
    }

    OutputFile::OutputFile (const juce::File& t, SampleFormat f, double sampleRate, int channels, bool dither)
        : target (t), format (f), numChannels (channels)
    {
        jassert (format != SampleFormat::same);
        const auto container = containerFor (target);
        isWav = container == Container::wav;

        struct stat info
        {};
        if (::stat (target.getFullPathName().toRawUTF8(), &info) == 0 && ! S_ISREG (info.st_mode) && ! S_ISDIR (info.st_mode))
            throw ToolError ("output " + quoted (target) + " exists and is not a regular file (a pipe or a device); "
                                                           "audio files are written by going back to their header, so name a regular file");

        // Dither is for 16-bit output only, with one generator per channel seeded ditherSeed,
        // ditherSeed + 1 and so on.
        if (dither && format == SampleFormat::int16)
            for (int c = 0; c < channels; ++c)
                dithers.emplace_back (ditherSeed + (uint64_t) c);

        if (! target.getParentDirectory().isDirectory())
            throw ToolError ("the output's folder does not exist: " + quoted (target.getParentDirectory()));
        if (target.isDirectory())
            throw ToolError ("output is a folder: " + quoted (target));

        // The audio goes to a hidden temporary name beside the target, and the TemporaryFile
        // removes it when destroyed unless commit has moved it into place.
        temporary = std::make_unique<juce::TemporaryFile> (target, juce::TemporaryFile::useHiddenFile);
        auto stream = std::make_unique<juce::FileOutputStream> (temporary->getFile());
        if (stream->failedToOpen())
            throw ToolError ("cannot write in " + quoted (target.getParentDirectory()) + ": "
                             + stream->getStatus().getErrorMessage().toStdString());

        std::unique_ptr<juce::AudioFormat> audioFormat;
        switch (container)
        {
            case Container::wav:  audioFormat = std::make_unique<juce::WavAudioFormat>();  break;
            case Container::aiff: audioFormat = std::make_unique<juce::AiffAudioFormat>(); break;
            case Container::flac: audioFormat = std::make_unique<juce::FlacAudioFormat>(); break;
        }

        const int bits = format == SampleFormat::int16 ? 16 : format == SampleFormat::int24 ? 24 : 32;
        // FLAC's quality option is its compression level; the default (5)
        // is what a user expects from a FLAC file.
        const int quality = container == Container::flac ? 5 : 0;

        // The stream is released only once a writer exists, so when creation fails the unique_ptr
        // still frees it.
        writer.reset (audioFormat->createWriterFor (stream.get(), sampleRate, (unsigned int) channels, bits, {}, quality));
        if (writer == nullptr)
            throw ToolError ("cannot write " + sampleFormatName (format).toStdString() + " at "
                             + juce::String (sampleRate).toStdString() + " Hz to " + quoted (target));
        stream.release(); // the writer owns it now

        chunk.setSize (numChannels, chunkSize);
        integers.allocate ((size_t) (numChannels * chunkSize), false);
    }

    OutputFile::~OutputFile()
    {
        // Close the stream before the temporary file is removed.
        writer.reset();
    }

    void OutputFile::write (const juce::AudioBuffer<float>& source, int start, int count)
    {
        while (count > 0)
        {
            // Example: with 65,000 frames buffered and 1,000 given, 536 fill the chunk, it is
            // flushed, and the remaining 464 start the next one.
            const int n = std::min (count, chunkSize - chunkFill);
            for (int c = 0; c < numChannels; ++c)
                chunk.copyFrom (c, chunkFill, source, c, start, n);

            chunkFill += n;
            start += n;
            count -= n;

            if (chunkFill == chunkSize)
                flush();
        }
    }

    void OutputFile::measureWith (AudioTap* m)
    {
        // The meter must be set before the first frame is buffered, so that it sees every frame
        // written.
        jassert (written == 0 && chunkFill == 0);
        meter = m;
        // Integer output feeds the meter the stored integers turned back into floats, which needs
        // a buffer of its own; float32 output feeds it the chunk itself.
        if (meter != nullptr && format != SampleFormat::float32)
            asWritten.setSize (numChannels, chunkSize);
    }

    void OutputFile::flush()
    {
        if (chunkFill == 0)
            return;

        bool ok = false;
        if (format == SampleFormat::float32)
        {
            // Float writers take the float data as it is.
            const int* channelPointers[3] = {};
            // Float samples pass through the writer's int-pointer interface by cast; JUCE reads
            // the array up to a null entry, which the third slot leaves for stereo.
            for (int c = 0; c < numChannels; ++c)
                channelPointers[c] = reinterpret_cast<const int*> (chunk.getReadPointer (c));
            ok = writer->write (channelPointers, chunkFill);
            if (meter != nullptr)
                meter->add (chunk.getArrayOfReadPointers(), chunkFill);
        }
        else
        {
            const int bits = format == SampleFormat::int16 ? 16 : 24;
            const int* channelPointers[3] = {};
            // integers holds chunkSize ints per channel, one block after another, and dest(c)
            // points at channel c's block.
            const auto dest = [this] (int c) { return integers.get() + c * chunkSize; };
            // Stereo's two dithers run side by side (see Dither.h).
            if (! dithers.empty() && numChannels == 2)
                ditheredStereoToLeftJustifiedInts (chunk.getReadPointer (0), chunk.getReadPointer (1), dest (0), dest (1),
                                                   chunkFill, bits, dithers[0], dithers[1]);
            // With stereo dither both channels were already converted by the call above, so for
            // them this loop only counts clipping, records pointers and feeds the meter.
            for (int c = 0; c < numChannels; ++c)
            {
                auto* ints = dest (c);
                // Clipping is counted on the floats before conversion and added into clips.
                countClipping (chunk.getReadPointer (c), chunkFill, bits, clips);
                if (dithers.empty())
                    floatsToLeftJustifiedInts (chunk.getReadPointer (c), ints, chunkFill, bits);
                else if (numChannels != 2)
                    ditheredFloatsToLeftJustifiedInts (chunk.getReadPointer (c), ints, chunkFill, bits, dithers[(size_t) c]);
                channelPointers[c] = ints;

                if (meter != nullptr)
                {
                    // Example: at 16 bits, an int holding 16384 << 16 shifts back to 16384 and
                    // becomes 0.5, the level actually stored.
                    const float step = 1.0f / (bits == 16 ? 32768.0f : 8388608.0f);
                    auto* back = asWritten.getWritePointer (c);
                    for (int i = 0; i < chunkFill; ++i)
                        back[i] = (float) (ints[i] >> (32 - bits)) * step;
                }
            }
            ok = writer->write (channelPointers, chunkFill);
            if (meter != nullptr)
                meter->add (asWritten.getArrayOfReadPointers(), chunkFill);
        }

        if (! ok)
            throw ToolError ("writing the output failed (disk full?)");

        // written counts the frames stored so far, and commit passes it to the RF64 promotion.
        written += chunkFill;
        chunkFill = 0;
    }

    void OutputFile::commit()
    {
        flush();
        // This must happen before the file's size is read below, so that the size includes the
        // finished header.
        writer.reset(); // completes the header and closes the file

        const auto& finished = temporary->getFile();
        const int bytesPerSample = format == SampleFormat::int16 ? 2 : format == SampleFormat::int24 ? 3
                                                                                                     : 4;
        // Only a WAV too large for a plain header is rewritten as RF64, given the frames written
        // and the bytes per frame (6 for stereo int24).
        if (isWav && wavNeedsRf64 (finished.getSize()) && ! promoteWavToRf64 (finished, written, numChannels * bytesPerSample))
            throw ToolError ("cannot complete the RF64 header of " + quoted (target));

        if (! temporary->getFile().existsAsFile() || ! temporary->overwriteTargetFileWithTemporary())
            throw ToolError ("cannot move the output into place at " + quoted (target));
    }
}
