#pragma once

#include "Options.h"

#include <vector>

namespace lirovan::render
{
    // One file of a batch: where it comes from and where it goes.
    struct BatchItem
    {
        juce::File input, output;
        juce::String problem; // set: the file fails without being rendered
    };

    // Each INPUT file, and the audio files under each INPUT folder (sorted,
    // hidden ones left out), with outputs in --out-dir under the same names
    // and relative folders (plus --suffix; Ogg and MP3 come out as WAV). An
    // output that would replace an input, that two inputs would share, or
    // that exists without --overwrite, is a problem of its item.
    std::vector<BatchItem> planBatch (const Options& options);

    // Renders every item with `program` (this tool) in a process of its
    // own, --jobs at once, with one progress bar and one line per file at
    // the end. Returns the exit status: 0 all done, 1 any failed, 130
    // interrupted (every job stopped, nothing partial left). Throws
    // ToolError when the batch cannot start.
    int runBatch (const Options& options, const juce::File& program);
}
