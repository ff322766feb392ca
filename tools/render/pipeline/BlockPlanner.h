#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

namespace lirovan::render
{
    // How the host cuts the stream into blocks: a fixed size, or sizes drawn
    // from 1 to 4096 by a seeded generator (the same seed, the same blocks).
    struct BlockSizing
    {
        static constexpr int largestRandomBlock = 4096;
        // Hosts stay well below what a plug-in may assume of a block (the
        // family I/O stage's dry line holds 65536 samples, its delay included).
        static constexpr int largestFixedBlock = 32768;

        bool random = false;
        int fixedSize = 512;
        int64_t seed = 0;

        // The most samples one block can hold; what prepareToPlay is told.
        int maximumBlockSize() const noexcept { return random ? largestRandomBlock : fixedSize; }
    };

    // Hands out the blocks of one render. A block never crosses the next
    // automation point, so a change lands exactly on its sample: the block
    // is cut there and the next one starts with a fresh size.
    class BlockPlanner
    {
    public:
        explicit BlockPlanner (const BlockSizing& sizing);

        // Size of the block starting at `position`, given the end of the stream
        // and the next point the block must stop at (an automation event;
        // pass `end` when there is none). Always at least 1 while position < end.
        int next (int64_t position, int64_t end, int64_t nextStop);

    private:
        BlockSizing sizing;
        juce::Random random;
    };
}
