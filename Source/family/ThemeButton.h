#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace family
{
// The light / dark switch: a ring with its right half filled. Its owner
// gives it the click action.
class ThemeButton : public juce::Button
{
public:
    ThemeButton();

    void paintButton (juce::Graphics&, bool highlighted, bool down) override;
};
} // namespace family
