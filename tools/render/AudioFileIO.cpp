/*
 * Reads an input audio file in fixed chunks of 65536 frames, and writes rendered audio to a hidden
 * temporary file that replaces the target only on commit. InputFile accepts only mono or stereo
 * files at 8000 to 384000 Hz. Its readNext hands out samples from one reused chunk, refilling it
 * from the reader and padding past the end with zeros. resolveSampleFormat turns "same" into a
 * concrete format from the input's bit depth and refuses float32 outside WAV. OutputFile gathers
 * samples into a chunk and turns them into left-justified integers unless they are float; commit
 * must be called to write the last partial chunk, finish the header and move the file into place.
 */
#include "AudioFileIO.h"
#include "ToolError.h"

#include <cmath>
#include <cstring>

namespace lirovan::render
{
    namespace
    {
        // 1 << 16 is 65536 frames per channel. Both the input and output chunks use this size, and
        // the output's integer block holds one such chunk per channel.
        constexpr int chunkSize = 1 << 16;

        enum class Container { wav, aiff, flac };

        // Decides by the output name's extension alone, so a file called out.flac is written as
        // FLAC whatever the input was; any other extension throws before a format is chosen.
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
    InputFile::InputFile (const juce::File& file)
    {
        // A folder and a missing path get different messages; both are refused before any reader
        // is tried.
        if (! file.existsAsFile())
            throw ToolError ((file.isDirectory() ? "input is a folder: " : "no such input file: ") + quoted (file));

        // createReaderFor tries each registered format in turn; a null reader means none of them
        // could open the file.
        formats.registerBasicFormats();
        reader.reset (formats.createReaderFor (file));
        if (reader == nullptr)
            throw ToolError ("cannot read " + quoted (file) + " as WAV, AIFF or FLAC audio");

        numChannels = (int) reader->numChannels;
        rate = reader->sampleRate;
        numSamples = reader->lengthInSamples;

        if (numChannels < 1 || numChannels > 2)
            throw ToolError (quoted (file) + " has " + std::to_string (numChannels)
                             + " channels; only mono and stereo files can be rendered");
        // The test is written as a negated range so that a NaN sample rate is refused too.
        if (! (rate >= 8000.0 && rate <= 384000.0))
            throw ToolError (quoted (file) + " has a sample rate of " + juce::String (rate).toStdString()
                             + " Hz; the plug-in runs from 8000 to 384000 Hz");
        if (numSamples < 0)
            throw ToolError (quoted (file) + " has no valid length");

        // Allocated once here; every fillChunk reuses this buffer.
        chunk.setSize (numChannels, chunkSize);
    }

    InputFile::~InputFile() = default;

    int InputFile::bitsPerSample() const noexcept { return (int) reader->bitsPerSample; }
    bool InputFile::isFloat() const noexcept { return reader->usesFloatingPointData; }

    // Moves chunkStart past the chunk just handed out and reads up to chunkSize frames from there.
    // chunkFill is always set to chunkSize, and whatever lies past the end of the file is zeroed,
    // so readNext never runs out. Example: a 100000-frame file yields one full chunk, then 34464
    // frames of audio followed by 31072 zeros, then chunks of silence only.
    void InputFile::fillChunk()
    {
        // On the first call chunkFill is still 0, so reading starts at file position 0.
        chunkStart += chunkFill;
        chunkRead = 0;
        chunkFill = chunkSize;

        const auto available = std::max<int64_t> (0, numSamples - chunkStart);
        const auto fromFile = (int) std::min<int64_t> (available, chunkSize);

        // Reads into the chunk from its frame 0; the last two arguments take the reader's left and
        // right channels.
        if (fromFile > 0 && ! reader->read (&chunk, 0, fromFile, chunkStart, true, true))
            throw ToolError ("reading the input failed");
        // Zeros only the tail the file could not fill, whether that is part of the chunk or all of
        // it.
        if (fromFile < chunkSize)
            chunk.clear (fromFile, chunkSize - fromFile);
    }

    // Both counters start at 0, so the first call fills the chunk. Each pass copies whatever
    // remains in the chunk, so a request that crosses a chunk boundary is split. For example, 1000
    // frames with 200 left copies 200, refills, then copies 800. dest needs numChannels channels
    // and room up to destStart + count.
    void InputFile::readNext (juce::AudioBuffer<float>& dest, int destStart, int count)
    {
        while (count > 0)
        {
            if (chunkRead == chunkFill)
                fillChunk();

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
        // Resolved first, so a bad output extension fails even when the format was given
        // explicitly.
        const auto container = containerFor (output);

        auto format = requested;
        if (format == SampleFormat::same)
        {
            // Examples: float input gives float32; 32-bit integers give float32; 24- or 20-bit
            // input gives int24; 8- or 16-bit input gives int16.
            const int bits = input.bitsPerSample();
            // The writers hold no 32-bit integers; float keeps every bit of them.
            format = input.isFloat() || bits > 24 ? SampleFormat::float32
                   : bits > 16                    ? SampleFormat::int24
                                                  : SampleFormat::int16;
        }

        // Applies both to a requested float32 and to one chosen for "same", so a float WAV
        // rendered to .flac fails here unless a format is given.
        if (format == SampleFormat::float32 && container != Container::wav)
            throw ToolError ((container == Container::flac ? "FLAC" : "AIFF") + std::string (" cannot hold float32 samples: ")
                             + "choose --format int16 or int24, or a .wav output");
        return format;
    }

    // Scale is 2^15 or 2^23. Scaled samples are clipped to [-scale, scale - 1] and rounded, then
    // shifted left by 32 - bits so they occupy the top bits. At 16 bits, 1.0f gives 32767 and
    // -1.0f gives -32768; a value of 1 ends up as 65536 in the 32-bit integer.
    void floatsToLeftJustifiedInts (const float* source, int* dest, int count, int bits) noexcept
    {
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
            // With the sign bit masked off, a pattern above the infinity pattern is NaN. The
            // comparison then yields 1, minus 1 gives a mask of 0, and the sample becomes +0.0.
            // Otherwise 0 - 1 gives all ones and the pattern is kept. Infinities pass through and
            // are clipped below.
            pattern &= (juce::uint32) ((pattern & 0x7fffffffu) > 0x7f800000u) - 1u;
            float sample;
            std::memcpy (&sample, &pattern, sizeof (sample));

            const double clipped = std::min (std::max ((double) sample * scale, low), high);
            const double rounded = (clipped + roundingMagic) - roundingMagic;
            // The shift is done on an unsigned value so that it stays defined for negative
            // samples; the cast back gives the two's-complement left-justified result.
            dest[i] = (int) ((juce::uint32) (int) rounded << shift);
        }
    }

    //==========================================================================
    OutputFile::OutputFile (const juce::File& t, SampleFormat f, double sampleRate, int channels)
        : target (t), format (f), numChannels (channels)
    {
        // The format must already be resolved, because "same" has no bit depth here.
        jassert (format != SampleFormat::same);
        const auto container = containerFor (target);

        if (! target.getParentDirectory().isDirectory())
            throw ToolError ("the output's folder does not exist: " + quoted (target.getParentDirectory()));
        if (target.isDirectory())
            throw ToolError ("output is a folder: " + quoted (target));

        // A hidden temporary file beside the target. It is removed when this object is destroyed
        // unless commit has moved it over the target.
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

        // float32 is requested from the writer as 32 bits.
        const int bits = format == SampleFormat::int16 ? 16 : format == SampleFormat::int24 ? 24 : 32;
        // FLAC's quality option is its compression level; the default (5)
        // is what a user expects from a FLAC file.
        const int quality = container == Container::flac ? 5 : 0;

        // The empty braces pass no metadata.
        writer.reset (audioFormat->createWriterFor (stream.get(), sampleRate, (unsigned int) channels, bits, {}, quality));
        if (writer == nullptr)
            throw ToolError ("cannot write " + sampleFormatName (format).toStdString() + " at "
                             + juce::String (sampleRate).toStdString() + " Hz to " + quoted (target));
        // Ownership passes to the writer only once the writer exists.
        stream.release(); // the writer owns it now

        chunk.setSize (numChannels, chunkSize);
        // One block of chunkSize integers per channel, reused by every flush.
        integers.allocate ((size_t) (numChannels * chunkSize), false);
    }

    OutputFile::~OutputFile()
    {
        // Close the stream before the temporary file is removed.
        writer.reset();
    }

    // Copies into the chunk and flushes it each time it becomes full; a partial chunk stays
    // buffered until the next write or commit. Example: two writes of 40000 frames flush one
    // 65536-frame chunk and leave 14464 frames buffered.
    void OutputFile::write (const juce::AudioBuffer<float>& source, int start, int count)
    {
        while (count > 0)
        {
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

    void OutputFile::flush()
    {
        // Having nothing buffered is a no-op, so a commit after an exact multiple of chunkSize
        // writes nothing more.
        if (chunkFill == 0)
            return;

        bool ok = false;
        if (format == SampleFormat::float32)
        {
            // Float writers take the float data as it is.
            const int* channelPointers[3] = {};
            for (int c = 0; c < numChannels; ++c)
                channelPointers[c] = reinterpret_cast<const int*> (chunk.getReadPointer (c));
            ok = writer->write (channelPointers, chunkFill);
        }
        else
        {
            const int bits = format == SampleFormat::int16 ? 16 : 24;
            const int* channelPointers[3] = {};
            for (int c = 0; c < numChannels; ++c)
            {
                // Each channel converts into its own block of the integer buffer.
                auto* dest = integers.get() + c * chunkSize;
                floatsToLeftJustifiedInts (chunk.getReadPointer (c), dest, chunkFill, bits);
                channelPointers[c] = dest;
            }
            ok = writer->write (channelPointers, chunkFill);
        }

        if (! ok)
            throw ToolError ("writing the output failed (disk full?)");

        // Counts frames handed to the writer, so samplesWritten leaves out anything still
        // buffered.
        written += chunkFill;
        chunkFill = 0;
    }

    void OutputFile::commit()
    {
        flush();
        // The writer must finish and close the file before the temporary file is moved over the
        // target.
        writer.reset(); // completes the header and closes the file

        if (! temporary->getFile().existsAsFile() || ! temporary->overwriteTargetFileWithTemporary())
            throw ToolError ("cannot move the output into place at " + quoted (target));
    }
}
