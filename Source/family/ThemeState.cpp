/*
 * Reads and sets one instance's theme under lock. storedDark gives the remembered starting choice
 * from the settings files, and storeDark records a new one.
 */
#include "ThemeState.h"

#include "Settings.h"

namespace family
{
bool ThemeState::isDark() const
{
    const juce::ScopedLock guard (lock);
    if (tree == nullptr)
        return fallbackDark;
    return static_cast<bool> (tree->getProperty ("darkMode", fallbackDark));
}

void ThemeState::choose (bool dark)
{
    const juce::ScopedLock guard (lock);
    if (tree != nullptr)
        tree->setProperty ("darkMode", dark, nullptr);
    // The fallback changes too, so the choice holds while no tree is attached.
    fallbackDark = dark;
}

bool ThemeState::storedDark()
{
    const auto own = openSettings (familySettingsOptions());
    const auto sibling = openSettings (siblingSettingsOptions());
    const bool siblingDark = sibling->getBoolValue ("darkMode", false);
    return own->getBoolValue ("darkMode", siblingDark);
}

void ThemeState::storeDark (bool dark)
{
    writeSetting (familySettingsOptions(), "darkMode", dark);
}
} // namespace family
