#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <string>

namespace lirovan::render
{
    // What a walk over every page of an Ogg file finds. JUCE 7.0.5's Vorbis
    // reader, like the library under it, passes over a page that fails its
    // checksum (everything after it then arrives early) and ends a file cut
    // short at its last whole page without a word; the pages' own checksums,
    // sequence numbers and end-of-stream marks show both.
    struct OggPageCheck
    {
        enum class Verdict
        {
            whole,
            damaged,
            cutShort
        } verdict = Verdict::whole;
        std::string problem;     // as part of a sentence ("a page fails its checksum")
        int64_t lastGranule = 0; // the first stream's position (samples) at the last sound page
    };

    OggPageCheck checkOggPages (juce::InputStream& in);
}
