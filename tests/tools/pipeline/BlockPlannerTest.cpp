/*
 * Tests BlockPlanner, which returns the size of the next block from a position, the stream's end
 * and the next stop. A helper drives it across a whole stream and records the sizes. The tests
 * check that fixed sizes tile the stream, that blocks break exactly at each stop, and that random
 * sizes repeat per seed and span 1 to 4096.
 */
#include "BlockPlanner.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

using namespace lirovan::render;

namespace
{
    // Blocks of a whole stream of `total` samples with stops at `stops`.
    std::vector<int> plan (const BlockSizing& sizing, int64_t total, std::vector<int64_t> stops = {})
    {
        BlockPlanner planner (sizing);
        std::vector<int> blocks;
        size_t next = 0;
        for (int64_t pos = 0; pos < total;)
        {
            // Stops at or behind the position are passed. The duplicate 5000 and a stop the last
            // block ended on therefore never become the target again.
            while (next < stops.size() && stops[next] <= pos)
                ++next;
            // With no stop left, the stream's end is the target.
            const int n = planner.next (pos, total, next < stops.size() ? stops[next] : total);
            blocks.push_back (n);
            pos += n;
        }
        return blocks;
    }
}

TEST (RenderBlockPlanner, FixedSizesCoverTheStreamExactly)
{
    BlockSizing sizing;
    sizing.fixedSize = 512;
    const auto blocks = plan (sizing, 2000);
    // 2000 = 3 x 512 + 464: the last block is cut by the end.
    EXPECT_EQ (blocks, (std::vector<int> { 512, 512, 512, 464 }));

    sizing.fixedSize = 1;
    EXPECT_EQ (plan (sizing, 7).size(), 7u);
}

TEST (RenderBlockPlanner, BlocksEndExactlyAtEveryStop)
{
    for (bool random : { false, true })
    {
        BlockSizing sizing;
        sizing.random = random;
        sizing.seed = 3;
        // 700 and 701 force a one-sample block; 5000 appears twice; 1 forces a one-sample first
        // block.
        const std::vector<int64_t> stops { 1, 700, 701, 5000, 5000, 9999 };
        const auto blocks = plan (sizing, 20000, stops);

        std::set<int64_t> starts;
        int64_t pos = 0;
        for (int n : blocks)
        {
            starts.insert (pos);
            pos += n;
        }
        EXPECT_EQ (pos, 20000);
        for (auto s : stops)
            EXPECT_TRUE (starts.count (s)) << "no block starts at " << s << (random ? " (random)" : "");
    }
}

TEST (RenderBlockPlanner, RandomSizesAreRepeatableAndSpanTheRange)
{
    BlockSizing sizing;
    sizing.random = true;
    sizing.seed = 1234;

    const auto a = plan (sizing, 3'000'000);
    EXPECT_EQ (a, plan (sizing, 3'000'000));

    sizing.seed = 1235;
    EXPECT_NE (a, plan (sizing, 3'000'000));

    int smallest = 1 << 30, largest = 0;
    for (size_t i = 0; i + 1 < a.size(); ++i) // the last one is cut by the end
    {
        smallest = std::min (smallest, a[i]);
        largest = std::max (largest, a[i]);
    }
    EXPECT_GE (smallest, 1);
    EXPECT_LE (largest, 4096);
    // Both bounds together show the random sizes spread over the whole range, not a narrow band.
    EXPECT_LT (smallest, 100);
    EXPECT_GT (largest, 4000);
}
