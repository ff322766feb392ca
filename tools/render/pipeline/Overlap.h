#pragma once

#include "AudioFileIO.h"
#include "AudioSink.h"
#include "ChunkRing.h"

#include <exception>
#include <thread>

namespace lirovan::render
{
    // Decoding ahead of the render: a thread reads the input in chunks while
    // the plug-in works on what came before. The samples come out exactly as
    // InputFile::readNext gives them; a read that fails is rethrown when the
    // render reaches the chunk it failed in.
    class ReadAhead
    {
    public:
        // Reads `total` samples of `input` (past its end, silence). The input
        // belongs to the reading thread until this object is gone.
        ReadAhead (InputFile& input, int64_t total);
        ~ReadAhead();

        // The next `count` samples of every channel, into `dest` from 0.
        void read (juce::AudioBuffer<float>& dest, int count);

    private:
        void run();

        InputFile& input;
        const int64_t total;
        ChunkRing ring;
        ChunkRing::Chunk* current = nullptr;
        int taken = 0;
        std::thread thread;
    };

    // Encoding behind the render: the kept audio is copied into chunks that a
    // thread hands to `sink` in order, converting and writing while the
    // plug-in works on what comes next. A failed write is rethrown at the
    // next write() or at finish().
    class WriteBehind : public AudioSink
    {
    public:
        WriteBehind (AudioSink& sink, int channels);
        ~WriteBehind() override;

        void write (const juce::AudioBuffer<float>& source, int start, int count) override;

        // Hands over what is left and waits until the sink has it all.
        void finish();

    private:
        void run();
        [[noreturn]] void rethrowFailure();

        AudioSink& sink;
        ChunkRing ring;
        ChunkRing::Chunk* current = nullptr;
        std::exception_ptr failure; // written by the thread before it stops the ring
        std::thread thread;
    };
}
