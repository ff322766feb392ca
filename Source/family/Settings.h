#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <memory>

// The family's settings files: the user's own preferences, shared by every
// instance of every plug-in of the family. Nothing keeps a file open: each
// access builds a short-lived juce::PropertiesFile, reads or writes one key,
// saves at once when it wrote, and lets it go.
//
// Keys of the family file: "help" (bool, default true), "truePeak" (bool,
// default false), "scale" (double, default 1.0), "darkMode" (bool, default:
// the sibling file's "darkMode", else false).
namespace family
{
// Options with the given folder and application name, ".settings" as
// suffix, "Application Support" as the macOS library folder and JUCE
// 7.0.5's defaults for everything else.
juce::PropertiesFile::Options settingsOptions (const juce::String& folderName,
                                               const juce::String& applicationName);

// The family file, which holds every key above. Its folder and name are
// written here and nowhere else.
juce::PropertiesFile::Options familySettingsOptions();

// The sibling product's own file, whose "darkMode" stands in until the
// family file has one.
juce::PropertiesFile::Options siblingSettingsOptions();

// Where a settings file with these options lives. On Linux and the BSDs
// that is the XDG configuration folder ($XDG_CONFIG_HOME when it holds an
// absolute path, else ~/.config) / folderName / applicationName + suffix;
// elsewhere JUCE 7.0.5's own default location.
juce::File settingsFile (const juce::PropertiesFile::Options& options);

// Opens (loads) the settings file for these options at settingsFile().
// Always use this rather than juce::PropertiesFile (options), which would
// look in JUCE 7.0.5's default place.
std::unique_ptr<juce::PropertiesFile> openSettings (const juce::PropertiesFile::Options& options);

// Loads the file, sets one key and saves at once. A file that cannot be
// written is ignored quietly.
void writeSetting (const juce::PropertiesFile::Options& options,
                   const juce::String& key, const juce::var& value);

// The stored meter mode: "truePeak" of the family file, false when absent.
bool truePeakPreferred();
}
