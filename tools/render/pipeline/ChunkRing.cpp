/*
 * Moves chunks between one producer and one consumer. The mutex guards two counters that only
 * grow; their difference is the number of chunks in flight, and each counter taken modulo the slot
 * count picks a slot. Every change is followed by notify_all, so the single condition variable
 * wakes whichever side is waiting.
 */
#include "ChunkRing.h"

namespace lirovan::render
{
    ChunkRing::ChunkRing (int channels, int chunkSize, int slots)
        : chunks ((size_t) slots), size (chunkSize)
    {
        for (auto& chunk : chunks)
            chunk.audio.setSize (channels, chunkSize);
    }

    ChunkRing::Chunk* ChunkRing::acquireEmpty()
    {
        std::unique_lock<std::mutex> held (lock);
        // There is a free slot while fewer than chunks.size() chunks are published and not yet
        // released.
        changed.wait (held, [this] { return stopped || produced - consumed < chunks.size(); });
        if (stopped)
            return nullptr;
        auto& chunk = chunks[produced % chunks.size()];
        // A reused slot is reset here, so no fill, last flag or failure carries over from its
        // previous round.
        chunk.fill = 0;
        chunk.last = false;
        chunk.failure = nullptr;
        return &chunk;
    }

    void ChunkRing::publish()
    {
        {
            std::lock_guard<std::mutex> held (lock);
            ++produced;
        }
        // The waiter is notified after the lock is dropped, so it does not wake into a held mutex.
        changed.notify_all();
    }

    ChunkRing::Chunk* ChunkRing::acquireFull()
    {
        std::unique_lock<std::mutex> held (lock);
        changed.wait (held, [this] { return stopped || produced > consumed; });
        if (stopped)
            return nullptr;
        return &chunks[consumed % chunks.size()];
    }

    void ChunkRing::release()
    {
        {
            std::lock_guard<std::mutex> held (lock);
            ++consumed;
        }
        changed.notify_all();
    }

    void ChunkRing::stop()
    {
        {
            std::lock_guard<std::mutex> held (lock);
            stopped = true;
        }
        changed.notify_all();
    }
}
