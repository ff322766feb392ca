/*
 * One process-wide flag, set by the stop-signal handler and read between blocks.
 */
#include "Interruption.h"

namespace lirovan::render
{
    std::atomic<bool> renderInterrupted { false };
}
