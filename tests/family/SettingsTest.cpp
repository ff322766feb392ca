/*
 * Tests the family settings helpers against files in a scoped folder. It covers the options that
 * name the family and sibling files, where those files resolve under the XDG config folder, and
 * what reading a missing, valid or malformed file gives. It also checks how writes create the
 * folder and merge keys, and how the stored theme falls back from the family file to the
 * sibling's. Writes go through writeSetting and are read back with openSettings or the shared
 * accessors truePeakPreferred and ThemeState::storedDark.
 */
#include "Settings.h"
#include "ThemeState.h"
#include "ScopedSettingsFolder.h"

#include <gtest/gtest.h>

#include <optional>

namespace
{
    // Each test gets its own ScopedSettingsFolder as a fixture member.
    class SettingsFiles : public ::testing::Test
    {
    protected:
        ScopedSettingsFolder folder;
    };
}

TEST_F (SettingsFiles, FamilyOptionsAreTheFrameworkDefaultsPlusNameFolderAndSuffix)
{
    const auto options = family::familySettingsOptions();
    EXPECT_EQ (options.applicationName, "Plugins");
    EXPECT_EQ (options.filenameSuffix, ".settings");
    EXPECT_EQ (options.folderName, "Tolskaren");
    EXPECT_EQ (options.osxLibrarySubFolder, "Application Support");

    // Default-constructed options supply the framework's values for the fields the family options
    // leave alone; the save delay is checked against them as well as against 3000 ms.
    const juce::PropertiesFile::Options defaults;
    EXPECT_FALSE (options.commonToAllUsers);
    EXPECT_FALSE (options.ignoreCaseOfKeyNames);
    EXPECT_FALSE (options.doNotSave);
    EXPECT_EQ (options.millisecondsBeforeSaving, 3000);
    EXPECT_EQ (options.storageFormat, juce::PropertiesFile::storeAsXML);
    EXPECT_EQ (options.processLock, nullptr);
    EXPECT_EQ (options.millisecondsBeforeSaving, defaults.millisecondsBeforeSaving);

    const auto sibling = family::siblingSettingsOptions();
    EXPECT_EQ (sibling.folderName, "Brisel");
    EXPECT_EQ (sibling.applicationName, "Brisel");
    EXPECT_EQ (sibling.filenameSuffix, ".settings");
}

TEST_F (SettingsFiles, LiveInTheXdgConfigFolder)
{
    // Each file resolves to the path the scoped folder expects, the sibling's in its own folder.
    EXPECT_EQ (family::settingsFile (family::familySettingsOptions()), folder.familyFile());
    EXPECT_EQ (family::settingsFile (family::siblingSettingsOptions()), folder.siblingFile());

    // What is written there is what is read back.
    family::writeSetting (family::familySettingsOptions(), "truePeak", true);
    EXPECT_TRUE (folder.familyFile().existsAsFile());
    EXPECT_TRUE (family::openSettings (family::familySettingsOptions())->getBoolValue ("truePeak", false));

    // Without $XDG_CONFIG_HOME, or with a relative one (invalid by the XDG
    // rules), ~/.config is used.
    for (const char* xdg : { static_cast<const char*> (nullptr), "", "relative/config" })
    {
        // The trace names each variant in words, since a null pointer cannot be printed as text.
        SCOPED_TRACE (xdg == nullptr ? "unset" : xdg);
        if (xdg == nullptr)
            ::unsetenv ("XDG_CONFIG_HOME");
        else
            ::setenv ("XDG_CONFIG_HOME", xdg, 1);

        // Every variant resolves to .config under the home folder, then the family folder, then
        // the application name plus ".settings".
        EXPECT_EQ (family::settingsFile (family::familySettingsOptions()),
                   folder.home().getChildFile (".config/Tolskaren/Plugins.settings"));
    }
}

TEST_F (SettingsFiles, MissingFilesGiveTheDefaults)
{
    const auto file = family::openSettings (family::familySettingsOptions());
    // Each read falls back to the default passed to the call, and the shared accessors report
    // false.
    EXPECT_TRUE (file->getBoolValue ("help", true));
    EXPECT_DOUBLE_EQ (file->getDoubleValue ("scale", 1.0), 1.0);
    EXPECT_FALSE (family::truePeakPreferred());
    EXPECT_FALSE (family::ThemeState::storedDark());

    // Reading leaves nothing behind.
    EXPECT_FALSE (folder.familyFile().exists());
    EXPECT_FALSE (folder.familyFile().getParentDirectory().exists());
}

TEST_F (SettingsFiles, StoredValuesAreRead)
{
    // Three kinds of value are stored directly, including a string under "scale" to check how a
    // double is read from text.
    ScopedSettingsFolder::store (folder.familyFile(), { { "help", false }, { "truePeak", true }, { "scale", "not a number" } });

    const auto file = family::openSettings (family::familySettingsOptions());
    EXPECT_FALSE (file->getBoolValue ("help", true));
    EXPECT_TRUE (family::truePeakPreferred());
    // Text that is no number reads as 0 (the window then clamps it).
    EXPECT_DOUBLE_EQ (file->getDoubleValue ("scale", 1.0), 0.0);
}

TEST_F (SettingsFiles, ThemeFallbackPrefersTheFamilyFileThenTheSibling)
{
    // Each case gives the family file's darkMode, then the sibling's, then the expected result;
    // nullopt leaves that file without a theme.
    const ScopedSettingsFolder::DarkModeCase cases[] {
        { "neither file", std::nullopt, std::nullopt, false },
        { "sibling dark only", std::nullopt, true, true },
        { "sibling light only", std::nullopt, false, false },
        { "family light beats sibling dark", false, true, false },
        { "family dark beats sibling light", true, false, true },
        { "family dark alone", true, std::nullopt, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        folder.storeDarkModes (c.family, c.sibling);

        // The result follows the first file holding a darkMode, family before sibling, and is
        // false when neither holds one.
        EXPECT_EQ (family::ThemeState::storedDark(), c.dark);
    }

    // A sibling file that holds other keys but no theme counts as no choice.
    folder.familyFile().deleteFile();
    ScopedSettingsFolder::store (folder.siblingFile(), { { "help", false } });
    EXPECT_FALSE (family::ThemeState::storedDark());
}

TEST_F (SettingsFiles, WriteCreatesTheFolderAndKeepsOtherKeys)
{
    ASSERT_FALSE (folder.config().exists());

    // This first write must create the missing config folder and the family folder inside it.
    family::writeSetting (family::familySettingsOptions(), "help", false);
    ASSERT_TRUE (folder.familyFile().existsAsFile());

    family::writeSetting (family::familySettingsOptions(), "truePeak", true);
    family::writeSetting (family::familySettingsOptions(), "darkMode", true);
    family::writeSetting (family::familySettingsOptions(), "scale", 1.75);

    const auto file = family::openSettings (family::familySettingsOptions());
    EXPECT_FALSE (file->getBoolValue ("help", true));
    EXPECT_TRUE (file->getBoolValue ("truePeak", false));
    EXPECT_TRUE (file->getBoolValue ("darkMode", false));
    EXPECT_DOUBLE_EQ (file->getDoubleValue ("scale", 1.0), 1.75);
    // Four writes to four distinct keys leave exactly four properties, so each write keeps the
    // keys written before it.
    EXPECT_EQ (file->getAllProperties().size(), 4);

    // The sibling's file is never written.
    EXPECT_FALSE (folder.siblingFile().exists());
}

TEST_F (SettingsFiles, UnwritableFileIsIgnoredQuietly)
{
    // A plain file where the folder should be: nothing can be saved there
    // (even for root, which permission bits would not stop).
    ASSERT_TRUE (folder.config().createDirectory());
    // The text file takes the name the family folder needs, so creating that folder, and with it
    // the settings file, fails.
    ASSERT_TRUE (folder.config().getChildFile ("Tolskaren").replaceWithText ("in the way"));

    family::writeSetting (family::familySettingsOptions(), "truePeak", true);
    // The failed write raises no error, and a later read sees the default.
    EXPECT_FALSE (family::truePeakPreferred());

    // The theme choice stays in force for the instance that made it, through
    // its tree and its fallback, but does not reach the next instance.
    juce::ValueTree state ("STATE");
    // isDark answers from the tree property and fallbackDark, neither of which needs the file.
    family::ThemeState theme { &state };
    state.setProperty ("darkMode", true, nullptr);
    theme.fallbackDark = true;
    family::writeSetting (family::familySettingsOptions(), "darkMode", true);

    EXPECT_TRUE (theme.isDark());
    // storedDark reads the file, which was never written, so a new instance would start light.
    EXPECT_FALSE (family::ThemeState::storedDark());
}
