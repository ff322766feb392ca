#pragma once

#include <juce_graphics/juce_graphics.h>

#include <optional>

class LirovanAudioProcessor;

namespace lirovan::render
{
    // Builds the processor's editor off screen, sizes it to `scale` times
    // the size it opens at, runs its timers for a simulated second (so it
    // shows what the engine learned, as an open window would), and paints it into an
    // image with the software renderer. `dark`, when given, sets the
    // instance's theme first.
    //
    // The editor reads and writes the user's settings file (window scale,
    // help); while it lives here it gets a settings folder of its own, so
    // the picture looks the same for everybody and the user's stored
    // preferences are neither read nor changed.
    juce::Image paintEditor (LirovanAudioProcessor& processor, double scale, std::optional<bool> dark);

    juce::MemoryBlock encodePng (const juce::Image& image);
}
