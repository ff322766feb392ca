#include "ThemeState.h"
#include "Settings.h"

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
    fallbackDark = dark;
}

bool ThemeState::storedDark()
{
    const auto family = family::openSettings (options ("Tolskaren", "Plugins"));
    const auto sibling = family::openSettings (options ("Brisel", "Brisel"));
    const bool siblingDark = sibling->getBoolValue ("darkMode", false);
    return family->getBoolValue ("darkMode", siblingDark);
}
