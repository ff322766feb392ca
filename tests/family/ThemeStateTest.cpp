/*
 * Checks how ThemeState decides isDark: the darkMode property of the tree it points to when
 * present, otherwise fallbackDark, read again on each call so that a replaced tree is followed.
 */
#include "ThemeState.h"

#include <gtest/gtest.h>

TEST (ThemeState, TreePropertyWinsOverTheFallback)
{
    struct Case
    {
        const char* name;
        juce::var property; // void: the tree has no "darkMode"
        bool fallback;
        bool dark;
    };

    // The last case stores the string "1", which the var conversion to bool reads as true.
    const Case cases[] {
        { "absent, fallback light", {}, false, false },
        { "absent, fallback dark", {}, true, true },
        { "false beats fallback dark", false, true, false },
        { "true beats fallback light", true, false, true },
        { "non-bool converts as var does", "1", false, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::ValueTree state ("STATE");
        if (! c.property.isVoid())
            state.setProperty ("darkMode", c.property, nullptr);

        family::ThemeState theme { &state, c.fallback };
        EXPECT_EQ (theme.isDark(), c.dark);
    }
}

TEST (ThemeState, WithoutATreeReportsTheFallback)
{
    // A default ThemeState has no tree and a light fallback.
    family::ThemeState theme;
    EXPECT_FALSE (theme.isDark());
    theme.fallbackDark = true;
    EXPECT_TRUE (theme.isDark());
}

TEST (ThemeState, FollowsAStateThatIsReplaced)
{
    juce::ValueTree state ("STATE");
    // The theme holds the address of this variable, so a different tree assigned to it is seen on
    // the next isDark call.
    family::ThemeState theme { &state, false };

    juce::ValueTree restored ("STATE");
    restored.setProperty ("darkMode", true, nullptr);
    state = restored; // what the parameter tree's replaceState does to its state member
    EXPECT_TRUE (theme.isDark());

    // A fresh tree without darkMode hands the decision back to the fallback.
    state = juce::ValueTree ("STATE");
    theme.fallbackDark = true;
    EXPECT_TRUE (theme.isDark());
    state.setProperty ("darkMode", false, nullptr);
    EXPECT_FALSE (theme.isDark());
}
