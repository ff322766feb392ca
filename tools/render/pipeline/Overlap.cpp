/*
 * Moves decoding and encoding onto threads of their own through two rings of reusable chunks.
 * ReadAhead's thread fills empty chunks from the input and publishes them, and read() on the
 * render thread copies out of full ones and releases each once it is emptied. WriteBehind runs the
 * other way: write() fills chunks and publishes each when full, and its thread hands them to the
 * sink. A failed read travels inside its chunk; a failed write is kept in a member and stops the
 * ring.
 */
#include "Overlap.h"
#include "ToolError.h"

#include <algorithm>

namespace lirovan::render
{
    namespace
    {
        // Four chunks of 64k samples a side: enough to ride over the
        // unevenness of either end, a few megabytes whatever the length.
        constexpr int chunkSize = 1 << 16;
        constexpr int chunkCount = 4;
    }

    //==========================================================================
    ReadAhead::ReadAhead (InputFile& in, int64_t samples)
        : input (in), total (samples), ring (in.channels(), chunkSize, chunkCount)
    {
        // The thread is started in the body, after every member it uses is built; it is also
        // declared last, so it is the last member initialised.
        thread = std::thread ([this] { run(); });
    }

    ReadAhead::~ReadAhead()
    {
        // The ring is stopped before the join so that a run() still waiting on it can return.
        ring.stop();
        thread.join();
    }

    void ReadAhead::run()
    {
        for (int64_t done = 0; done < total;)
        {
            auto* chunk = ring.acquireEmpty();
            if (chunk == nullptr)
                return;
            // The last chunk is short: a total of 150000 samples gives chunks of 65536, 65536 and
            // 18928.
            const int n = (int) std::min<int64_t> (ring.chunkSize(), total - done);
            try
            {
                input.readNext (chunk->audio, 0, n);
                chunk->fill = n;
            }
            catch (...)
            {
                // The failure is published like a chunk of audio, so read() meets it only after
                // every chunk read before it.
                chunk->failure = std::current_exception();
                ring.publish();
                return;
            }
            done += n;
            ring.publish();
        }
    }

    void ReadAhead::read (juce::AudioBuffer<float>& dest, int count)
    {
        for (int at = 0; count > 0;)
        {
            if (current == nullptr)
            {
                current = ring.acquireFull();
                if (current == nullptr)
                    throw ToolError ("reading the input stopped");
                if (current->failure)
                    std::rethrow_exception (current->failure);
                taken = 0;
            }

            // A block can span chunks: current and taken carry the position over from one call to
            // the next.
            const int n = std::min (count, current->fill - taken);
            for (int c = 0; c < dest.getNumChannels(); ++c)
                dest.copyFrom (c, at, current->audio, c, taken, n);
            taken += n;
            at += n;
            count -= n;

            // A chunk goes back to the reading thread only once every sample in it has been taken.
            if (taken == current->fill)
            {
                ring.release();
                current = nullptr;
            }
        }
    }

    //==========================================================================
    WriteBehind::WriteBehind (AudioSink& s, int channels)
        : sink (s), ring (channels, chunkSize, chunkCount)
    {
        thread = std::thread ([this] { run(); });
    }

    WriteBehind::~WriteBehind()
    {
        ring.stop();
        // finish() or rethrowFailure() may already have joined the thread.
        if (thread.joinable())
            thread.join();
    }

    void WriteBehind::run()
    {
        for (;;)
        {
            auto* chunk = ring.acquireFull();
            if (chunk == nullptr)
                return;
            try
            {
                if (chunk->fill > 0)
                    sink.write (chunk->audio, 0, chunk->fill);
            }
            catch (...)
            {
                failure = std::current_exception();
                ring.stop();
                return;
            }
            // Read before the release, since a released chunk can be refilled by write().
            const bool last = chunk->last;
            ring.release();
            if (last)
                return;
        }
    }

    void WriteBehind::rethrowFailure()
    {
        if (thread.joinable())
            thread.join();
        if (failure)
            std::rethrow_exception (failure);
        throw ToolError ("writing the output stopped");
    }

    void WriteBehind::write (const juce::AudioBuffer<float>& source, int start, int count)
    {
        while (count > 0)
        {
            if (current == nullptr)
            {
                current = ring.acquireEmpty();
                if (current == nullptr)
                    rethrowFailure();
            }

            // With 60000 samples already in the chunk and 10000 to write, 5536 fill it and it is
            // published; the other 4464 start the next chunk.
            const int n = std::min (count, ring.chunkSize() - current->fill);
            for (int c = 0; c < current->audio.getNumChannels(); ++c)
                current->audio.copyFrom (c, current->fill, source, c, start, n);
            current->fill += n;
            start += n;
            count -= n;

            if (current->fill == ring.chunkSize())
            {
                ring.publish();
                current = nullptr;
            }
        }
    }

    void WriteBehind::finish()
    {
        if (current == nullptr)
        {
            current = ring.acquireEmpty();
            if (current == nullptr)
                rethrowFailure();
        }
        // The last chunk may be partly filled or empty; run() writes only what it holds and then
        // returns.
        current->last = true;
        ring.publish();
        current = nullptr;
        thread.join();
        if (failure)
            std::rethrow_exception (failure);
    }
}
