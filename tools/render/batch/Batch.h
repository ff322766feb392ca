#pragma once

#include "Options.h"

#include <vector>

namespace lirovan::render
{
    // One file of a batch: where it comes from and where it goes.
    struct BatchItem
    {
        juce::File input, output;
        juce::String problem;   // set: the file fails without being rendered
        juce::String shownName; // its path below the folder given, or its name
        bool skip = false;      // its output exists and is left (--skip-existing)
    };

    // Each INPUT file, and the audio files under each INPUT folder (sorted,
    // hidden ones left out), with outputs in --out-dir under the same names
    // and relative folders (plus --suffix; Ogg and MP3 come out as WAV).
    // Each input file once, by what it is on disk. An output that would
    // replace an input, that two inputs would share, or that exists without
    // --overwrite, is a problem of its item; with --skip-existing an
    // existing one is skipped.
    std::vector<BatchItem> planBatch (const Options& options);

    // Renders every item with `program` (this tool) in a process of its
    // own, --jobs at once, with one progress bar and one line per file at
    // the end. Returns the exit status: 0 all done (or skipped), 1 any
    // failed, 2 the command line failed in a job, 130 interrupted: every job
    // is asked to stop (SIGTERM), and killed when it has not within
    // `graceSeconds` or when a second stop is asked for; nothing partial is
    // left. Throws ToolError when the batch cannot start.
    int runBatch (const Options& options, const juce::File& program, double graceSeconds = 5.0);
}
