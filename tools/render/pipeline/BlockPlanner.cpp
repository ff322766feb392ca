#include "BlockPlanner.h"

#include <algorithm>

namespace lirovan::render
{
    BlockPlanner::BlockPlanner (const BlockSizing& s)
        : sizing (s), random (s.seed)
    {
    }

    int BlockPlanner::next (int64_t position, int64_t end, int64_t nextStop)
    {
        // The nominal size is drawn for every block, also for cut ones, so
        // the sequence of sizes depends only on the seed and the cuts.
        const int nominal = sizing.random ? 1 + random.nextInt (BlockSizing::largestRandomBlock)
                                          : sizing.fixedSize;

        const int64_t limit = (nextStop > position) ? std::min (end, nextStop) : end;
        return (int) std::max<int64_t> (1, std::min<int64_t> (nominal, limit - position));
    }
}
