#pragma once

#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>

namespace family
{
// Whether one plug-in instance is drawn dark. The per-instance choice is the
// "darkMode" property of the processor's state tree; until the user makes
// one, the user's last choice from the settings files stands in.
struct ThemeState
{
    explicit ThemeState (juce::ValueTree* stateTree = nullptr, bool fallback = false) noexcept
        : tree (stateTree), fallbackDark (fallback) {}

    // The processor's state tree object (not a copy), so that a state the
    // host replaces later is followed.
    juce::ValueTree* tree = nullptr;

    // Reported while the tree has no "darkMode" property.
    bool fallbackDark = false;

    // The tree's "darkMode" as a bool, or fallbackDark when it is absent.
    bool isDark() const;

    // The theme action: the tree's property and the fallback become `dark`.
    void choose (bool dark);

    // Hosts may save or restore the state on a thread of their own while the
    // window's timers read the theme: whoever replaces or copies the tree
    // holds this lock, as isDark() and choose() do. Never the audio thread.
    juce::CriticalSection lock;

    // The family file's "darkMode", else the sibling file's, else false.
    // Reads both files once and closes them.
    static bool storedDark();

    // Keeps `dark` as the user's last choice: the family file's "darkMode".
    static void storeDark (bool dark);
};
} // namespace family
