#pragma once

#include <atomic>

namespace lirovan::render
{
    // Set from a signal handler; the render stops at the next block and
    // fails, leaving no output behind.
    extern std::atomic<bool> renderInterrupted;
}
