#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace lirovan::render
{
    // A batch's --report: JSON Lines, one object per file, each written and
    // flushed as its file finishes, so that a batch stopped half-way (or
    // killed) still tells what it did. A report continued (a batch that
    // resumes with --skip-existing) keeps its lines and gains new ones.
    class BatchReport
    {
    public:
        // Throws ToolError when the file cannot be written.
        BatchReport (const juce::File& target, bool continued);

        // Returns false when the line could not be written (disk full).
        bool add (const juce::String& line);

    private:
        std::unique_ptr<juce::FileOutputStream> stream;
    };
}
