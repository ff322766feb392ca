// Input the tool must not trust, run through the built tool: damaged and
// truncated files are errors that leave nothing behind; files with unusual
// but sound headers are read whole, with a warning where one is due.

#include "RenderToolSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Handed to posix_spawn below, so the spawned tool inherits this process's environment.
extern char** environ;

using namespace rendertest;

namespace
{
    // Fixture: writes good files of each format, then makes damaged, truncated or relabelled
    // copies of them byte by byte.
    struct UntrustedInput : ::testing::Test
    {
        ScratchFolder scratch;
        // Every file built with write() has this many samples, and the expected durations and
        // sample counts below are derived from it.
        static constexpr int length = 96000; // 2 s at 48 kHz

        std::string path (const juce::String& name) const { return scratch.file (name).getFullPathName().toStdString(); }

        // Defaults to 24-bit stereo; at that size a WAV frame is 6 bytes.
        void write (const char* name, int bits = 24, int channels = 2)
        {
            writeAudio (scratch.file (name), channels, length, bits, [] (int c, int i) { return voiceLike (c, i); });
        }

        juce::MemoryBlock bytesOf (const char* name) const
        {
            juce::MemoryBlock data;
            scratch.file (name).loadFileAsData (data);
            return data;
        }

        void save (const char* name, const juce::MemoryBlock& data) const { scratch.file (name).replaceWithData (data.getData(), data.getSize()); }

        // Copies at most `bytes` of `from` into `name`; a count larger than the file copies all of
        // it.
        void saveFirst (const char* from, const char* name, size_t bytes) const
        {
            const auto data = bytesOf (from);
            save (name, juce::MemoryBlock (data.getData(), std::min (bytes, data.getSize())));
        }

        // Ogg Vorbis as JUCE 7.0.5's writer makes it, from a 16-bit WAV.
        void writeOgg (const char* name, const char* fromWav)
        {
            juce::OggVorbisAudioFormat ogg;
            auto stream = std::make_unique<juce::FileOutputStream> (scratch.file (name));
            // 48 kHz stereo 16-bit at quality index 5; the stream is handed over as a raw pointer.
            std::unique_ptr<juce::AudioFormatWriter> writer (ogg.createWriterFor (stream.get(), 48000.0, 2, 16, {}, 5));
            // An ASSERT inside a void helper only leaves the helper; if no writer was made, the
            // unique_ptr still deletes the stream.
            ASSERT_NE (writer, nullptr);
            // Once the writer exists it owns the stream, so the unique_ptr lets go to avoid a
            // double delete.
            stream.release();
            const auto voice = readAudio (scratch.file (fromWav));
            // The writer is destroyed at the end of this scope, and only then is the Ogg file
            // complete on disk.
            ASSERT_TRUE (writer->writeFromAudioSampleBuffer (voice.samples, 0, length));
        }

        // Offset of a 4-byte tag in a file (for patching its header).
        size_t find (const juce::MemoryBlock& data, const char* tag) const
        {
            // Linear scan that returns the first place the 4 bytes match, or npos.
            const auto* b = static_cast<const char*> (data.getData());
            for (size_t i = 0; i + 4 <= data.getSize(); ++i)
                if (std::memcmp (b + i, tag, 4) == 0)
                    return i;
            return std::string::npos;
        }
    };
}

// Builds damaged inputs in each format, then requires every run to exit 1 with one prefixed line
// naming the cause, and to add no file.
TEST_F (UntrustedInput, DamagedOrTruncatedInputIsAnErrorThatLeavesNothing)
{
    write ("good.wav");
    write ("good.aiff");
    write ("good.flac", 16);

    // 100000 bytes of 24-bit stereo is about (100000 − header) / 6 ≈ 16659 frames, or 0.347 s at
    // 48 kHz, hence "holds 0.34".
    saveFirst ("good.wav", "cut.wav", 100000);
    saveFirst ("good.aiff", "cut.aiff", 100000);
    // One byte short leaves the last 6-byte frame incomplete, so 95999 whole samples remain, as
    // the case text expects.
    saveFirst ("good.wav", "lastbyte.wav", bytesOf ("good.wav").getSize() - 1);
    saveFirst ("good.flac", "cut.flac", bytesOf ("good.flac").getSize() / 3);

    {
        // Bytes overwritten in the middle of the audio frames.
        auto data = bytesOf ("good.flac");
        auto* b = static_cast<uint8_t*> (data.getData());
        // XOR with 0x5a changes every one of the 64 bytes in the middle of the encoded audio.
        for (size_t i = data.getSize() / 2; i < data.getSize() / 2 + 64; ++i)
            b[i] ^= 0x5a;
        save ("damaged.flac", data);
    }
    {
        // A frame of audio taken out: the stream itself is intact around it.
        auto data = bytesOf ("good.flac");
        juce::MemoryBlock gap;
        gap.append (data.getData(), data.getSize() / 2);
        // Keeps the first half, then resumes 3000 bytes later, cutting out a span in the middle of
        // the stream.
        gap.append (static_cast<const char*> (data.getData()) + data.getSize() / 2 + 3000, data.getSize() / 2 - 3000);
        save ("gap.flac", gap);
    }
    {
        // The header says the audio is not PCM of any size the file has.
        auto data = bytesOf ("good.wav");
        // In a standard fmt chunk the format tag sits 8 bytes after the chunk id and bits per
        // sample sits at offset 22.
        const auto fmt = find (data, "fmt ");
        static_cast<uint8_t*> (data.getData())[fmt + 8] = 0x77;
        static_cast<uint8_t*> (data.getData())[fmt + 9] = 0x77;
        static_cast<uint8_t*> (data.getData())[fmt + 22] = 0x00; // no bits per sample
        save ("badheader.wav", data);
    }
    // 20 bytes: the file ends inside its headers, before any audio.
    saveFirst ("good.flac", "headeronly.flac", 20);
    // Cut inside the data chunk's own header: no samples are left to find.
    saveFirst ("good.wav", "cutheader.wav", find (bytesOf ("good.wav"), "data") + 6);
    // 16-bit source for the Ogg writer, which was created for 16 bits.
    write ("good16.wav", 16);
    writeOgg ("good.ogg", "good16.wav");
    saveFirst ("good.ogg", "cut.ogg", bytesOf ("good.ogg").getSize() / 3);
    saveFirst ("good.ogg", "lastbyte.ogg", bytesOf ("good.ogg").getSize() - 1);
    {
        auto data = bytesOf ("good.ogg");
        // A single bit flipped in the middle page, which the case expects to be caught by the page
        // checksum.
        static_cast<uint8_t*> (data.getData())[data.getSize() / 2] ^= 0x10;
        save ("damaged.ogg", data);
    }
    scratch.file ("good.ogg").deleteFile();
    // Runs the MP3 encoder through the shell, with both paths in single quotes; the test needs it
    // on PATH and requires exit 0.
    ASSERT_EQ (std::system (("lame --quiet -b 128 '" + path ("good.wav") + "' '" + path ("good.mp3") + "'").c_str()), 0);
    saveFirst ("good.mp3", "cut.mp3", bytesOf ("good.mp3").getSize() / 2);
    saveFirst ("good.mp3", "lastbyte.mp3", bytesOf ("good.mp3").getSize() - 1);
    scratch.file ("good.mp3").deleteFile();
    // Begins like a RIFF file but holds only text.
    scratch.file ("noise.wav").replaceWithText ("RIFF but not really a file at all");
    // The const char* literal ends at its first NUL, so the file holds only the four bytes before
    // it.
    scratch.file ("notvorbis.ogg").replaceWithText ("OggS\0\0 and then nothing a decoder can use");

    struct Case
    {
        const char* file;
        const char* mentions;
    };
    // Each damaged file paired with text its error line must contain.
    const Case cases[] {
        { "cut.wav", "is cut short: its header promises 2.000 s of audio, the file holds 0.34" },
        { "cut.aiff", "is cut short" },
        { "lastbyte.wav", "the file holds 2.000 s (95999 of its 96000 samples)" },
        { "cut.flac", "is damaged" },
        { "damaged.flac", "is damaged" },
        { "gap.flac", "is damaged" },
        { "cut.mp3", "is cut short: its MP3 header promises" },
        { "lastbyte.mp3", "is cut short: its MP3 header promises" },
        { "badheader.wav", "cannot read" },
        { "headeronly.flac", "cannot read" },
        { "noise.wav", "holds no WAV, AIFF, FLAC, Ogg Vorbis or MP3 audio" },
        { "notvorbis.ogg", "cannot read" },
        { "cutheader.wav", "is cut short or damaged: its header ends before the data chunk" },
        { "cut.ogg", "is cut short: it ends inside a page" },
        { "lastbyte.ogg", "is cut short: it ends inside a page" },
        { "damaged.ogg", "is damaged: a page fails its checksum" },
    };

    // Taken after every input is built, so only something the tool leaves behind can change it.
    const auto before = scratch.listing();
    for (const auto& c : cases)
    {
        const auto result = runTool ({ path (c.file), path ("out.wav") });
        EXPECT_EQ (result.exitCode, 1) << c.file << ": " << result.err;
        EXPECT_EQ (result.err.rfind ("lirovan-render: ", 0), 0u) << c.file << ": " << result.err;
        EXPECT_EQ (std::count (result.err.begin(), result.err.end(), '\n'), 1) << c.file << ": " << result.err;
        EXPECT_NE (result.err.find (c.mentions), std::string::npos) << c.file << ": " << result.err;
        // Compared after each case, so a temporary output left by any run fails that run.
        EXPECT_EQ (scratch.listing(), before) << c.file << " left something behind";
    }
}

// The format comes from the file's bytes rather than its suffix, and a WAV with no length given is
// read to its end.
TEST_F (UntrustedInput, ContentDecidesTheFormatAndUnknownLengthReadsToTheEnd)
{
    write ("real.flac", 16);
    // FLAC bytes under a .wav name.
    save ("flac-inside.wav", bytesOf ("real.flac"));

    // As a recorder writing a stream leaves it: both sizes 0xFFFFFFFF.
    write ("stream.wav");
    auto data = bytesOf ("stream.wav");
    auto* b = static_cast<uint8_t*> (data.getData());
    // Bytes 4 to 7 hold the RIFF size, and 4 bytes after the data tag hold the data chunk's size;
    // both become all ones.
    std::memset (b + 4, 0xff, 4);
    std::memset (b + find (data, "data") + 4, 0xff, 4);
    save ("stream.wav", data);

    // Compressed input, one named for what it is not. MP3 comes from Debian's
    // lame; MP3 frames hold 1152 samples, and the decoder keeps the encoder's
    // delay and padding, so the MP3 is a little longer.
    write ("voice.wav", 16);
    writeOgg ("voice.ogg", "voice.wav");
    {
        // Two Ogg files joined end to end: one stream, begun again.
        const auto once = bytesOf ("voice.ogg");
        auto joined = once;
        // The same complete stream twice in a row, so the case accepts anything from one to two
        // lengths.
        joined.append (once.getData(), once.getSize());
        save ("joined.ogg", joined);
    }
    // MP3 bytes under a .wav name.
    ASSERT_EQ (std::system (("lame --quiet -b 128 '" + path ("voice.wav") + "' '" + path ("mp3-inside.wav") + "'").c_str()), 0);
    // MPEG-2 layer III, as spoken word is often sent: 576 samples a frame.
    ASSERT_EQ (std::system (("lame --quiet -b 48 --resample 22.05 '" + path ("voice.wav") + "' '" + path ("voice-22k.mp3") + "'").c_str()), 0);

    struct Case
    {
        const char* name;
        int minimum, maximum;
    };
    // MP3 may gain up to three frames of delay and padding: 96000 + 3·1152, and at 22.05 kHz
    // 96000·22050/48000 = 44100 up to 44100 + 3·576.
    const Case cases[] {
        { "flac-inside.wav", length, length },
        { "stream.wav", length, length },
        { "voice.ogg", length, length },
        { "joined.ogg", length, 2 * length },
        { "mp3-inside.wav", length, length + 3 * 1152 },
        { "voice-22k.mp3", length * 22050 / 48000, length * 22050 / 48000 + 3 * 576 },
    };
    for (const auto& [name, minimum, maximum] : cases)
    {
        const auto out = std::string ("out-") + name + ".wav";
        // Bypassed, so the output's length and level follow the decoded input.
        const auto result = runTool ({ "--set", "bypass=1", path (name), path (out) });
        ASSERT_EQ (result.exitCode, 0) << name << ": " << result.err;
        const auto rendered = readAudio (scratch.file (out)).samples.getNumSamples();
        EXPECT_GE (rendered, minimum) << name;
        EXPECT_LE (rendered, maximum) << name;
        // The first `minimum` samples must hold audible signal above 0.05, not just the right
        // length of silence.
        EXPECT_GT (maxMagnitude (readAudio (scratch.file (out)).samples, 0, 0, minimum), 0.05f) << name;
        const bool warned = result.err.find ("warning: ") != std::string::npos
            && result.err.find ("gives no length in its header") != std::string::npos
            && result.err.find ("2.000 s") != std::string::npos;
        // Only the WAV with both sizes set to all ones may warn about a missing length.
        EXPECT_EQ (warned, std::string (name) == "stream.wav") << result.err;
    }
}

TEST_F (UntrustedInput, NanInputAndClippedOutputAreCountedInWarnings)
{
    writeAudio (scratch.file ("hot.wav"), 1, length, 32, [] (int, int i) {
        if (i == 1000 || i == 1001)
            return std::numeric_limits<float>::quiet_NaN();
        return i >= 48000 && i < 48100 ? 2.0f : 0.25f;
    });

    const auto result = runTool ({ "--set", "bypass=1", "--format", "int16", path ("hot.wav"), path ("out.wav") });
    ASSERT_EQ (result.exitCode, 0) << result.err;
    // Sample 1000 at 48 kHz is 0.0208 s, printed as 0.021.
    EXPECT_NE (result.err.find ("has 2 samples that are not numbers (NaN or infinite), the first at 0.021 s; they were read as silence"),
               std::string::npos)
        << result.err;
    // 2.0 is 20·log10(2) = +6.02 dBFS; the 100 hot samples are the clipped count.
    EXPECT_NE (result.err.find ("100 samples clipped at full scale in the int16 output (peak +6.02 dBFS)"), std::string::npos) << result.err;

    const auto out = readAudio (scratch.file ("out.wav"));
    // The NaN was read as silence, so the output holds exactly zero there.
    EXPECT_EQ (out.samples.getSample (0, 1000), 0.0f);
    // Clipped to int16's largest step, 32767, read back on a scale of 1/32768.
    EXPECT_EQ (out.samples.getSample (0, 48050), 32767.0f / 32768.0f);
}

// 32-bit input written to FLAC and AIFF must come out as 24-bit.
TEST_F (UntrustedInput, FloatInputToFlacAndAiffBecomesInt24)
{
    write ("float.wav", 32);
    for (const char* out : { "out.flac", "out.aiff" })
    {
        const auto result = runTool ({ path ("float.wav"), path (out) });
        ASSERT_EQ (result.exitCode, 0) << result.err;
        EXPECT_EQ (readAudio (scratch.file (out)).bitsPerSample, 24) << out;
    }
}

TEST_F (UntrustedInput, SixteenBitOutputIsDitheredRepeatablyUnlessTurnedOff)
{
    write ("in.wav", 32, 1);
    const auto render = [&] (const char* out, std::vector<std::string> extra) {
        extra.insert (extra.end(), { "--set", "bypass=1", "--format", "int16", path ("in.wav"), path (out) });
        EXPECT_EQ (runTool (extra).exitCode, 0);
        return readAudio (scratch.file (out));
    };

    const auto a = render ("a.wav", {});
    const auto b = render ("b.wav", {});
    const auto plain = render ("plain.wav", { "--dither", "off" });
    const auto original = readAudio (scratch.file ("in.wav"));

    // Two renders with the same settings match exactly, so the dither is repeatable.
    EXPECT_EQ (maxDifference (a.samples, b.samples, 0, 0, length), 0.0f);

    // Rounded, every sample is the nearest step; dithered, within a step of
    // the signal, differing from the rounded one often, and without a bias.
    int differ = 0;
    double errorSum = 0.0;
    for (int i = 0; i < length; ++i)
    {
        const double x = original.samples.getSample (0, i) * 32768.0;
        // With --dither off, every sample equals the input scaled to 16-bit steps and rounded to
        // the nearest step.
        ASSERT_EQ (plain.samples.getSample (0, i) * 32768.0f, std::nearbyint (x)) << i;
        const double dithered = a.samples.getSample (0, i) * 32768.0;
        // A dithered sample stays within 1.5 steps of the exact value.
        ASSERT_LT (std::abs (dithered - x), 1.5) << i;
        differ += dithered != std::nearbyint (x) ? 1 : 0;
        errorSum += dithered - x;
    }
    // More than a fifth of the samples, 19200 of 96000, must differ from plain rounding.
    EXPECT_GT (differ, length / 5);
    // The mean error must be below 0.02 of a step, so the dither adds no bias.
    EXPECT_LT (std::abs (errorSum / length), 0.02);
}

// A FIFO named as the audio output or as the --voice-json file is refused before it is opened and
// is left a FIFO.
TEST_F (UntrustedInput, AFifoGivenAsAnOutputIsRefusedAndLeftAFifo)
{
    write ("in.wav");
    ASSERT_EQ (mkfifo (path ("pipe.wav").c_str(), 0644), 0);

    for (const auto& args : { std::vector<std::string> { path ("in.wav"), path ("pipe.wav") },
                              std::vector<std::string> { "--voice-json", path ("pipe.wav"), path ("in.wav"), path ("out.wav") } })
    {
        const auto result = runTool (args);
        EXPECT_EQ (result.exitCode, 1);
        EXPECT_NE (result.err.find ("is not a regular file"), std::string::npos) << result.err;

        // Zero-initialised so that stat fills a clean struct.
        struct stat info
        {};
        ASSERT_EQ (stat (path ("pipe.wav").c_str(), &info), 0);
        EXPECT_TRUE (S_ISFIFO (info.st_mode));
        EXPECT_FALSE (scratch.file ("out.wav").exists());
    }
}

// An input the tool may not open must fail with status 1 and report the system's permission error.
TEST_F (UntrustedInput, UnreadableInputSaysSo)
{
    // Root reads every file: run the tool as nobody then (setpriv is in
    // util-linux, part of every Debian system).
    write ("locked.wav");
    ASSERT_EQ (chmod (path ("locked.wav").c_str(), 0), 0);

    std::vector<std::string> args;
    // Root can read a file with mode 0, so as root the tool runs through setpriv as uid and gid
    // 65534.
    if (geteuid() == 0)
        args = { "/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups" };
    args.push_back (toolPath());

    // 0711 still lets others pass through the folder, so only the file's own mode refuses; 0700
    // shuts the folder as well.
    for (const mode_t folderMode : { mode_t { 0711 }, mode_t { 0700 } }) // the file shut, then the folder too
    {
        ASSERT_EQ (chmod (scratch.path().getFullPathName().toRawUTF8(), folderMode), 0);
        auto command = args;
        // The output path lies outside the scratch folder, and at the end the test checks that it
        // was never created.
        command.insert (command.end(), { path ("locked.wav"), "/tmp/lirovan-never-written.wav" });
        std::vector<char*> argv;
        for (auto& a : command)
            argv.push_back (a.data());
        argv.push_back (nullptr);

        // The tool's stderr goes to a temporary file read after it exits; stdout goes to
        // /dev/null.
        const auto errFile = juce::File::createTempFile (".err");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_addopen (&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen (&actions, STDERR_FILENO, errFile.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        pid_t pid = 0;
        // posix_spawn does not search PATH, so argv[0] must be a full path: setpriv's or the
        // tool's.
        ASSERT_EQ (posix_spawn (&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy (&actions);
        int status = 0;
        waitpid (pid, &status, 0);
        const auto err = errFile.loadFileAsString().toStdString();
        errFile.deleteFile();

        EXPECT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 1) << err;
        EXPECT_NE (err.find ("cannot open"), std::string::npos) << err;
        EXPECT_NE (err.find ("Permission denied"), std::string::npos) << err;
    }
    // Gives the owner access again, since the folder was left at 0700 or stricter by the loop.
    chmod (scratch.path().getFullPathName().toRawUTF8(), 0700);
    EXPECT_FALSE (juce::File ("/tmp/lirovan-never-written.wav").exists());
}

// Each of SIGHUP, SIGINT and SIGTERM sent during a render must end the tool with status 130 and
// leave the listing unchanged.
TEST_F (UntrustedInput, EachStopSignalLeavesNoPartialOutput)
{
    // Block size 1 makes the render slow enough to be caught in the middle.
    writeAudio (scratch.file ("in.wav"), 1, 20 * 48000, 24, [] (int c, int i) { return voiceLike (c, i); });
    const auto before = scratch.listing();

    for (int signal : { SIGHUP, SIGINT, SIGTERM })
    {
        // Started without waiting, so the test can signal it mid-render.
        const pid_t pid = startTool ({ "--block", "1", path ("in.wav"), path ("out.wav") });
        ASSERT_GT (pid, 0);

        // Wait until the output's temporary file exists: the render is under way.
        for (int i = 0; i < 400 && scratch.listing() == before; ++i)
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        // Waits up to 400 × 10 ms = 4 s for a new file, then 200 ms more so the render is well
        // under way.
        std::this_thread::sleep_for (std::chrono::milliseconds (200));
        kill (pid, signal);

        int status = 0;
        waitpid (pid, &status, 0);
        // A normal exit with status 130 for every signal, rather than death by the signal.
        EXPECT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 130) << signal;
        EXPECT_EQ (scratch.listing(), before) << "signal " << signal << " left something behind";
    }
}

// With --loudness, a minute of stereo is signalled while the FLAC output is being written.
TEST_F (UntrustedInput, AStopWhileTheLoudnessIsDeliveredLeavesNoPartialOutput)
{
    // The gain is applied in a second pass that writes the output from the
    // staged render; the signal is sent once that output is growing.
    writeAudio (scratch.file ("in.wav"), 2, 60 * 48000, 16, [] (int c, int i) { return voiceLike (c, i); });
    const auto before = scratch.listing();

    const pid_t pid = startTool ({ "--loudness", "-16", path ("in.wav"), path ("out.flac") });
    ASSERT_GT (pid, 0);
    // True once a file matching ".out*.flac" has passed 100000 bytes, meaning the output is being
    // written.
    const auto outputGrows = [this] {
        for (const auto& f : scratch.path().findChildFiles (juce::File::findFiles, false, ".out*.flac"))
            if (f.getSize() > 100000)
                return true;
        return false;
    };
    // Polls every 2 ms for up to 5000 tries, about 10 s, then interrupts whether or not the output
    // grew.
    for (int i = 0; i < 5000 && ! outputGrows(); ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    kill (pid, SIGINT);

    int status = 0;
    waitpid (pid, &status, 0);
    EXPECT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 130);
    // Neither the partly written output nor any staged file may remain.
    EXPECT_EQ (scratch.listing(), before);
}
