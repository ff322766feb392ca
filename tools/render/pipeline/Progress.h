#pragma once

#include <cstdint>

namespace lirovan::render
{
    // A one-line progress bar on standard error, redrawn at most ten times a
    // second; silent when standard error is not a terminal.
    class Progress
    {
    public:
        explicit Progress (int64_t total);
        ~Progress();

        // --quiet, and a batch (which draws its own bar), turn every bar off.
        static inline bool silenced = false;

        void update (int64_t done);
        void finish();

    private:
        void draw (int64_t done);

        int64_t total;
        bool enabled;
        bool drawn = false;
        uint32_t lastDraw = 0;
    };
}
