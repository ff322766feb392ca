#pragma once

#include "Options.h"

#include <juce_core/juce_core.h>

namespace lirovan::render
{
    // Parses the arguments after the program name. Relative paths are taken
    // from `workingDirectory`. Throws UsageError with a one-line message.
    Options parseOptions (const juce::StringArray& arguments, const juce::File& workingDirectory);

    // The --help text.
    juce::String usageText();

    // Parses --block's value: "N" (1 to 65536) or "random:SEED". Throws UsageError.
    BlockSizing parseBlockSizing (const juce::String& text);
}
