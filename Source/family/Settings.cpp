#include "Settings.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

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

juce::PropertiesFile::Options familySettingsOptions()
{
    return settingsOptions ("Tolskaren", "Plugins");
}

juce::PropertiesFile::Options siblingSettingsOptions()
{
    return settingsOptions ("Brisel", "Brisel");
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
// The whole file through one handle, so that it is one version of
// it even while another instance replaces it. (JUCE 7.0.5's own
// loading takes the length from the path and the bytes from the
// handle: a file replaced in between reads cut off.)
bool readWhole (const juce::File& file, std::string& bytes)
{
    const int handle = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);
    if (handle < 0)
        return false;

    struct stat info = {};
    bool ok = ::fstat (handle, &info) == 0 && S_ISREG (info.st_mode);
    char chunk[4096];
    while (ok)
    {
        const auto got = ::read (handle, chunk, sizeof (chunk));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
        {
            ok = got == 0;
            break;
        }
        bytes.append (chunk, (size_t) got);
        ok = bytes.size() <= 1024 * 1024; // far beyond any of ours: stop reading
    }
    ::close (handle);
    return ok || ! bytes.empty();
}

// JUCE 7.0.5's XML reader recurses once per nesting level: a
// damaged file nested deep enough would crash every instance that
// opens it (in the processor's constructor, in prepareToPlay, on
// whatever stack the host gives). Our files are two levels deep and
// a few hundred bytes; anything far beyond that is not ours.
bool unreadable (const std::string& bytes)
{
    constexpr size_t largest = 64 * 1024;
    constexpr int deepest = 8;
    if (bytes.size() > largest)
        return true;

    int depth = 0;
    for (size_t i = 0; i + 1 < bytes.size(); ++i)
    {
        if (bytes[i] == '<')
        {
            const char next = bytes[i + 1];
            if (next == '/')
                --depth;
            else if (next != '?' && next != '!' && ++depth > deepest)
                return true;
        }
        else if (bytes[i] == '/' && bytes[i + 1] == '>')
        {
            --depth;
        }
    }
    return false;
}

bool isBinaryFormat (const std::string& bytes)
{
    if (bytes.size() < 4)
        return false;
    const auto magic = juce::ByteOrder::littleEndianInt (bytes.data());
    return magic == juce::ByteOrder::littleEndianInt ("PROP") || magic == juce::ByteOrder::littleEndianInt ("CPRP");
}
}

std::unique_ptr<juce::PropertiesFile> openSettings (const juce::PropertiesFile::Options& options)
{
    const auto file = settingsFile (options);
    std::string bytes;
    if (! readWhole (file, bytes))
        return std::make_unique<juce::PropertiesFile> (juce::File(), options); // none: empty

    if (unreadable (bytes))
        return std::make_unique<juce::PropertiesFile> (juce::File(), options);

    // Another program's binary properties file: JUCE 7.0.5 reads it.
    if (isBinaryFormat (bytes))
        return std::make_unique<juce::PropertiesFile> (file, options);

    // The XML form, read from these bytes as JUCE 7.0.5 reads it.
    auto settings = std::make_unique<juce::PropertiesFile> (juce::File(), options);
    if (auto document = juce::parseXMLIfTagMatches (juce::String::fromUTF8 (bytes.data(), (int) bytes.size()), "PROPERTIES"))
    {
        auto& properties = settings->getAllProperties();
        for (auto* entry : document->getChildWithTagNameIterator ("VALUE"))
        {
            const auto name = entry->getStringAttribute ("name");
            if (name.isNotEmpty())
            {
                const auto* child = entry->getFirstChildElement();
                properties.set (name, child != nullptr ? child->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader()) : entry->getStringAttribute ("val"));
            }
        }
    }
    return settings;
}

void writeSetting (const juce::PropertiesFile::Options& options,
                   const juce::String& key, const juce::var& value)
{
    const auto target = settingsFile (options);
    if (! target.getParentDirectory().createDirectory())
        return;

    // The file as it is (nothing of a damaged one) plus the new key.
    juce::PropertySet properties;
    properties.addAllPropertiesFrom (*openSettings (options));
    properties.setValue (key, value);

    // In JUCE 7.0.5's XML properties format, as its own save writes
    // it. But not through its save: that writes a temporary file whose
    // name comes from a random generator (shared unguarded by threads,
    // and seeded alike in processes started together: two instances
    // could write the same temporary file), then deletes the file before
    // moving the new one in (a reader at that moment finds none).
    juce::XmlElement document ("PROPERTIES");
    const auto& all = properties.getAllProperties();
    for (int i = 0; i < all.size(); ++i)
    {
        auto* entry = document.createNewChildElement ("VALUE");
        entry->setAttribute ("name", all.getAllKeys()[i]);
        if (auto asXml = juce::parseXML (all.getAllValues()[i]))
            entry->addChildElement (asXml.release());
        else
            entry->setAttribute ("val", all.getAllValues()[i]);
    }

    // Written under a name of this process and thread alone, then renamed
    // over the file in one step: readers find the old file or the new one.
    static std::atomic<unsigned> writes { 0 };
    const auto temp = target.getSiblingFile ("." + target.getFileName() + ".writing-"
                                             + juce::String ((int) getpid()) + "-"
                                             + juce::String::toHexString ((juce::pointer_sized_int) juce::Thread::getCurrentThreadId()) + "-"
                                             + juce::String (writes.fetch_add (1)));
    bool written = false;
    {
        juce::FileOutputStream out (temp);
        if (out.openedOk() && out.setPosition (0) && out.truncate().wasOk())
        {
            document.writeTo (out, {});
            out.flush();
            written = out.getStatus().wasOk();
        }
    }

    // A file that cannot be written, or a folder where it should be,
    // is left as it is.
    if (! written || std::rename (temp.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) != 0)
        temp.deleteFile();
}

bool truePeakPreferred()
{
    return openSettings (familySettingsOptions())->getBoolValue ("truePeak", false);
}
}
