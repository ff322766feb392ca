#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <cstdlib>
#include <initializer_list>
#include <utility>
#include <optional>
#include <string>

// Points XDG_CONFIG_HOME and HOME at a fresh temporary folder for the life of
// the object, so a test reads and writes settings files of its own and never
// the user's, however the test program is started.
class ScopedSettingsFolder
{
public:
    ScopedSettingsFolder()
        : root (juce::File::createTempFile ("lirovan-settings")),
          oldConfig (read ("XDG_CONFIG_HOME")),
          oldHome (read ("HOME"))
    {
        root.createDirectory();
        ::setenv ("XDG_CONFIG_HOME", config().getFullPathName().toRawUTF8(), 1);
        ::setenv ("HOME", home().getFullPathName().toRawUTF8(), 1);
    }

    ~ScopedSettingsFolder()
    {
        restore ("XDG_CONFIG_HOME", oldConfig);
        restore ("HOME", oldHome);
        root.deleteRecursively();
    }

    juce::File config() const { return root.getChildFile ("config"); }
    juce::File home() const { return root.getChildFile ("home"); }

    juce::File familyFile() const { return config().getChildFile ("Tolskaren/Plugins.settings"); }
    juce::File siblingFile() const { return config().getChildFile ("Brisel/Brisel.settings"); }

    // Writes a settings file in JUCE 7.0.5's XML form, as another
    // plug-in of the family would have left it.
    static void store (const juce::File& file, std::initializer_list<std::pair<const char*, juce::var>> values)
    {
        juce::PropertiesFile properties (file, juce::PropertiesFile::Options {});
        for (const auto& [key, value] : values)
            properties.setValue (key, value);
        properties.saveIfNeeded();
    }

    // A case of the dark-mode fallback: what the two files say (nothing
    // where there is no file) and whether the window should be dark.
    struct DarkModeCase
    {
        const char* name;
        std::optional<bool> family, sibling;
        bool dark;
    };

    // Leaves the family's and the sibling's settings files with these
    // dark-mode choices, and no file where a choice is missing.
    void storeDarkModes (std::optional<bool> family, std::optional<bool> sibling) const
    {
        familyFile().deleteFile();
        siblingFile().deleteFile();
        if (family.has_value())
            store (familyFile(), { { "darkMode", *family } });
        if (sibling.has_value())
            store (siblingFile(), { { "darkMode", *sibling } });
    }

private:
    static std::optional<std::string> read (const char* name)
    {
        if (const char* value = std::getenv (name))
            return std::string (value);
        return std::nullopt;
    }

    static void restore (const char* name, const std::optional<std::string>& value)
    {
        if (value.has_value())
            ::setenv (name, value->c_str(), 1);
        else
            ::unsetenv (name);
    }

    juce::File root;
    std::optional<std::string> oldConfig, oldHome;
};
