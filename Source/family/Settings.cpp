#include "Settings.h"
#include "ThemeState.h"

#include <cstdlib>

namespace family
{
    juce::PropertiesFile::Options settingsOptions (const juce::String& folderName,
                                                   const juce::String& applicationName)
    {
        juce::PropertiesFile::Options options;
        options.applicationName = applicationName;
        options.filenameSuffix = ".settings";
        options.folderName = folderName;
        options.osxLibrarySubFolder = "Application Support";
        return options;
    }

    juce::PropertiesFile::Options helpSettingsOptions()
    {
        return settingsOptions ("Tolskaren", "Plugins");
    }

    juce::PropertiesFile::Options meterSettingsOptions()
    {
        return settingsOptions ("Tolskaren", "Plugins");
    }

    juce::File settingsFile (const juce::PropertiesFile::Options& options)
    {
       #if JUCE_LINUX || JUCE_BSD
        // Linux users expect their settings in the XDG configuration folder,
        // not in a visible folder of their home directory. A relative
        // $XDG_CONFIG_HOME is invalid by the XDG rules and is ignored.
        juce::File configFolder;
        if (const char* xdg = std::getenv ("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/')
            configFolder = juce::File (juce::CharPointer_UTF8 (xdg));
        else
            configFolder = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".config");

        const auto folder = options.folderName.isNotEmpty() ? configFolder.getChildFile (options.folderName)
                                                            : configFolder;
        return options.filenameSuffix.startsWithChar ('.')
                   ? folder.getChildFile (options.applicationName).withFileExtension (options.filenameSuffix)
                   : folder.getChildFile (options.applicationName + "." + options.filenameSuffix);
       #else
        return options.getDefaultFile();
       #endif
    }

    std::unique_ptr<juce::PropertiesFile> openSettings (const juce::PropertiesFile::Options& options)
    {
        return std::make_unique<juce::PropertiesFile> (settingsFile (options), options);
    }

    void writeSetting (const juce::PropertiesFile::Options& options,
                       const juce::String& key, const juce::var& value)
    {
        const auto file = openSettings (options);
        file->setValue (key, value);
        file->saveIfNeeded(); // a file that cannot be written is left as it is
    }

    bool truePeakPreferred()
    {
        return openSettings (meterSettingsOptions())->getBoolValue ("truePeak", false);
    }
}

//==============================================================================
juce::PropertiesFile::Options ThemeState::options (const juce::String& folderName,
                                                   const juce::String& applicationName)
{
    return family::settingsOptions (folderName, applicationName);
}
