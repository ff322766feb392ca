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

    namespace
    {
        // The framework's XML reader recurses once per nesting level and
        // parses the whole file when a PropertiesFile is built, on whatever
        // thread (and stack) the host gives: a damaged file nested deep
        // enough crashes every instance that opens it. Our files are two
        // levels deep and a few hundred bytes; anything far beyond that is
        // not ours and reads as empty.
        bool unreadable (const juce::File& file)
        {
            constexpr juce::int64 largest = 64 * 1024;
            constexpr int deepest = 8;

            const auto size = file.getSize();
            if (size > largest)
                return true;
            if (size == 0)
                return false;

            juce::MemoryBlock bytes;
            if (! file.loadFileAsData (bytes))
                return false; // unreadable files read as empty anyway

            const auto* text = static_cast<const char*> (bytes.getData());
            const auto length = bytes.getSize();
            int depth = 0;
            for (size_t i = 0; i + 1 < length; ++i)
            {
                if (text[i] == '<')
                {
                    const char next = text[i + 1];
                    if (next == '/')
                        --depth;
                    else if (next != '?' && next != '!' && ++depth > deepest)
                        return true;
                }
                else if (text[i] == '/' && text[i + 1] == '>')
                {
                    --depth;
                }
            }
            return false;
        }
    }

    std::unique_ptr<juce::PropertiesFile> openSettings (const juce::PropertiesFile::Options& options)
    {
        const auto file = settingsFile (options);
        if (unreadable (file))
            return std::make_unique<juce::PropertiesFile> (juce::File(), options);
        return std::make_unique<juce::PropertiesFile> (file, options);
    }

    void writeSetting (const juce::PropertiesFile::Options& options,
                       const juce::String& key, const juce::var& value)
    {
        const auto target = settingsFile (options);
        if (unreadable (target))
        {
            // Replace a damaged file by what could be read of it (nothing)
            // plus the new key, without ever parsing it.
            juce::TemporaryFile temp (target);
            {
                juce::PropertiesFile fresh (temp.getFile(), options);
                fresh.setValue (key, value);
                fresh.saveIfNeeded();
            }
            temp.overwriteTargetFileWithTemporary(); // quietly fails where the file cannot be written
            return;
        }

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
