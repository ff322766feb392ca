/*
 * Gives the render tool's tests their shared helpers. It makes per-test scratch folders and writes
 * test audio as WAV, AIFF or FLAC through JUCE, reading it back with rate, bit depth and float
 * flag. It synthesises a voice-like signal. It launches the built tool with posix_spawn, either in
 * the background with output discarded or waited for with stdout and stderr captured and
 * environment overrides merged in. Small helpers compare buffers sample by sample.
 */
#include "RenderToolSupport.h"

#include "AudioFileIO.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// The process's own environment, handed on to spawned children.
extern char** environ;

namespace rendertest
{
    ScratchFolder::ScratchFolder()
    {
        // mkdtemp picks and creates the folder in one step: tests run as
        // parallel processes, and a name checked first could be taken twice.
        auto pattern = juce::File::getSpecialLocation (juce::File::tempDirectory)
                           .getChildFile ("lirovan-render-test-XXXXXX").getFullPathName().toStdString();
        // mkdtemp rewrites the XXXXXX inside pattern's buffer, so on success pattern holds the
        // created folder's path.
        if (mkdtemp (pattern.data()) != nullptr)
            folder = juce::File (pattern);
    }

    ScratchFolder::~ScratchFolder()
    {
        folder.deleteRecursively();
    }

    juce::StringArray ScratchFolder::listing() const
    {
        juce::StringArray names;
        for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFilesAndDirectories))
            names.add (entry.getFile().getFileName());
        // Case-sensitive sort, so listings compare exactly.
        names.sort (false);
        return names;
    }

    void writeAudio (const juce::File& file, int channels, int length, int bits,
                     const std::function<float (int, int)>& signal, double sampleRate)
    {
        std::unique_ptr<juce::AudioFormat> format;
        if (file.hasFileExtension ("flac"))
            format = std::make_unique<juce::FlacAudioFormat>();
        else if (file.hasFileExtension ("aif;aiff"))
            format = std::make_unique<juce::AiffAudioFormat>();
        else
            format = std::make_unique<juce::WavAudioFormat>();

        // A JUCE FileOutputStream opened on an existing file appends, so the old file is removed
        // first.
        file.deleteFile();
        auto stream = std::make_unique<juce::FileOutputStream> (file);
        ASSERT_TRUE (stream->openedOk());
        std::unique_ptr<juce::AudioFormatWriter> writer (format->createWriterFor (stream.get(), sampleRate, (unsigned) channels, bits, {}, 0));
        ASSERT_NE (writer, nullptr);
        // The writer now owns the stream. If creation failed, the assertion returns first and the
        // unique_ptr still frees the stream.
        stream.release();

        // At least one frame, so a zero-length file still gets a valid buffer.
        juce::AudioBuffer<float> buffer (channels, std::max (1, length));
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < length; ++i)
                buffer.setSample (c, i, signal (c, i));

        if (bits == 32)
        {
            ASSERT_TRUE (writer->writeFromAudioSampleBuffer (buffer, 0, length));
        }
        else
        {
            // AudioFormatWriter::write takes 32-bit left-justified integers; the conversion rounds
            // them as the tool does.
            std::vector<std::vector<int>> ints ((size_t) channels, std::vector<int> ((size_t) std::max (1, length)));
            std::vector<const int*> pointers;
            for (int c = 0; c < channels; ++c)
            {
                lirovan::render::floatsToLeftJustifiedInts (buffer.getReadPointer (c), ints[(size_t) c].data(), length, bits);
                pointers.push_back (ints[(size_t) c].data());
            }
            // The channel list handed to write is terminated by a null pointer.
            pointers.push_back (nullptr);
            ASSERT_TRUE (writer->write (pointers.data(), length));
        }
    }

    Audio readAudio (const juce::File& file)
    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
        Audio audio;
        // On failure the test is marked and an empty Audio with zero channels comes back.
        EXPECT_NE (reader, nullptr) << file.getFullPathName();
        if (reader == nullptr)
            return audio;

        audio.sampleRate = reader->sampleRate;
        audio.bitsPerSample = (int) reader->bitsPerSample;
        audio.isFloat = reader->usesFloatingPointData;
        audio.samples.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
        reader->read (&audio.samples, 0, (int) reader->lengthInSamples, 0, true, true);
        return audio;
    }

    float voiceLike (int channel, int index, double sampleRate)
    {
        const double t = index / sampleRate;
        // The fundamental moves ±2% at 5 Hz; f0 here only decides how many harmonics fit.
        const double f0 = 140.0 * (1.0 + 0.02 * std::sin (2.0 * juce::MathConstants<double>::pi * 5.0 * t));
        // Phase of the vibrato-modulated fundamental, integrated in closed form.
        const double phase = 2.0 * juce::MathConstants<double>::pi
                             * (140.0 * t - 140.0 * 0.02 / (2.0 * juce::MathConstants<double>::pi * 5.0)
                                                * (std::cos (2.0 * juce::MathConstants<double>::pi * 5.0 * t) - 1.0));
        double sum = 0.0;
        // Harmonics stay under 5 kHz: 35 at f0 = 140 (35 x 140 = 4900), and 36 when the vibrato
        // takes f0 below about 138.9.
        for (int h = 1; h * f0 < 5000.0; ++h)
            sum += std::sin (h * phase + 0.3 * h * channel) / (h + 1.0);
        return (float) (0.1 * sum);
    }

    // Both paths come from compile-time definitions.
    std::string toolPath() { return LIROVAN_RENDER_TOOL; }
    std::string bundlePath() { return LIROVAN_VST3_BUNDLE; }

    namespace
    {
        std::string slurp (const juce::File& f)
        {
            return f.loadFileAsString().toStdString();
        }

        // The tool's path and these arguments.
        std::vector<std::string> commandLine (const std::vector<std::string>& arguments)
        {
            // The tool's path is both argv[0] and the file posix_spawn runs; posix_spawn does not
            // search PATH.
            std::vector<std::string> args { toolPath() };
            args.insert (args.end(), arguments.begin(), arguments.end());
            return args;
        }

        // A null-terminated argv over `args`, which must outlive it.
        std::vector<char*> argvOf (std::vector<std::string>& args)
        {
            std::vector<char*> argv;
            for (auto& a : args)
                argv.push_back (a.data());
            argv.push_back (nullptr);
            return argv;
        }
    }

    int startTool (const std::vector<std::string>& arguments)
    {
        auto args = commandLine (arguments);
        auto argv = argvOf (args);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        // Output goes to /dev/null, so a background run cannot fill a pipe and stall.
        posix_spawn_file_actions_addopen (&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen (&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        pid_t pid = 0;
        const bool started = posix_spawn (&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
        posix_spawn_file_actions_destroy (&actions);
        // The child is not waited for here; the returned ID is what lets a caller wait for it or
        // signal it.
        return started ? (int) pid : -1;
    }

    RunResult runTool (const std::vector<std::string>& arguments, const std::vector<std::string>& environment)
    {
        const auto outFile = juce::File::createTempFile (".out");
        const auto errFile = juce::File::createTempFile (".err");

        auto args = commandLine (arguments);
        auto argv = argvOf (args);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        // Standard input from /dev/null, so the tool gets end of input at once if it reads.
        posix_spawn_file_actions_addopen (&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen (&actions, STDOUT_FILENO, outFile.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen (&actions, STDERR_FILENO, errFile.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0644);

        // Overrides come first, and inherited entries are added only when no override has their
        // name.
        std::vector<std::string> variables (environment);
        for (char** e = environ; *e != nullptr; ++e)
        {
            const std::string entry (*e);
            // The name keeps its '=', so an override "AB=1" does not hide an inherited "A=". An
            // entry with no '=' gets an empty name, which matches any override, so it survives
            // only when there are none.
            const auto name = entry.substr (0, entry.find ('=') + 1);
            if (std::none_of (environment.begin(), environment.end(), [&] (const auto& v) { return v.rfind (name, 0) == 0; }))
                variables.push_back (entry);
        }
        std::vector<char*> envp;
        for (auto& v : variables)
            envp.push_back (v.data());
        envp.push_back (nullptr);

        RunResult result;
        pid_t pid = 0;
        if (posix_spawn (&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0)
        {
            int status = 0;
            // Blocks until the child ends, so both capture files are complete when read.
            waitpid (pid, &status, 0);
            // A signal death is reported shell-style as 128 plus the signal number, e.g. 137 for
            // signal 9. If the spawn fails, exitCode stays -1.
            result.exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
        }
        posix_spawn_file_actions_destroy (&actions);

        // The capture files are read and deleted even when the spawn failed; then they are simply
        // empty.
        result.out = slurp (outFile);
        result.err = slurp (errFile);
        outFile.deleteFile();
        errFile.deleteFile();
        return result;
    }

    float maxDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b,
                         int channel, int start, int count, int offsetB)
    {
        float worst = 0.0f;
        // Sample i of a is compared with sample i + offsetB of b. With offsetB = 64, a[0] meets
        // b[64], which lines up a delayed output.
        for (int i = start; i < start + count; ++i)
            worst = std::max (worst, std::abs (a.getSample (channel, i) - b.getSample (channel, i + offsetB)));
        return worst;
    }

    float maxMagnitude (const juce::AudioBuffer<float>& a, int channel, int start, int count)
    {
        float worst = 0.0f;
        // Largest absolute sample over [start, start + count) of one channel; 0 for an empty
        // range.
        for (int i = start; i < start + count; ++i)
            worst = std::max (worst, std::abs (a.getSample (channel, i)));
        return worst;
    }
}
