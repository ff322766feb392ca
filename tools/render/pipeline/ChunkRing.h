#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <condition_variable>
#include <exception>
#include <mutex>
#include <vector>

namespace lirovan::render
{
    // A bounded queue of preallocated chunks of audio between one producer
    // thread and one consumer thread: the producer fills empty chunks in
    // order, the consumer takes them in the same order and hands them back.
    // Nothing is allocated once it is built.
    class ChunkRing
    {
    public:
        struct Chunk
        {
            juce::AudioBuffer<float> audio;
            int fill = 0;               // samples of audio that count
            bool last = false;          // nothing follows this chunk
            std::exception_ptr failure; // the producer failed here; nothing follows
        };

        ChunkRing (int channels, int chunkSize, int slots);

        int chunkSize() const noexcept { return size; }

        // Producer: the next empty chunk (fill 0, no failure), waiting while
        // all are full; null once stopped.
        Chunk* acquireEmpty();
        // Producer: passes the acquired chunk on.
        void publish();

        // Consumer: the next published chunk, waiting for it; null once stopped.
        Chunk* acquireFull();
        // Consumer: hands the taken chunk back to the producer.
        void release();

        // Wakes and turns away both sides for good.
        void stop();

    private:
        std::vector<Chunk> chunks;
        int size;
        std::mutex lock;
        std::condition_variable changed;
        size_t produced = 0, consumed = 0; // chunks published and released
        bool stopped = false;
    };
}
