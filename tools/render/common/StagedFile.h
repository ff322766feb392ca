#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace lirovan::render
{
    // A small output (state, JSON, picture) that appears under its name only
    // when commit() is called; until then it lives under a hidden temporary
    // name beside the target, which goes away if the render fails.
    class StagedFile
    {
    public:
        // Checks right away that the target's folder exists and is writable.
        explicit StagedFile (const juce::File& target);

        void write (const void* data, size_t size);
        void write (const juce::MemoryBlock& block) { write (block.getData(), block.getSize()); }
        void commit();

        const juce::File& target() const noexcept { return targetFile; }

    private:
        juce::File targetFile;
        std::unique_ptr<juce::TemporaryFile> temporary;
    };
}
