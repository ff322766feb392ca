/*
 * Keeps voice profiles as files in one folder and reads profile files from anywhere. Reads go
 * through readProfileFile, which opens the file once, checks that it is a regular file of at most
 * a megabyte, reads it and hands the UTF-8 text to readProfile. list and find both turn file names
 * into voice names with nameFromFileName before reading. save writes a hidden temporary beside the
 * target, forces it to disk, renames it over the target and then syncs the folder, so a crash
 * leaves either the old file or the new one.
 */
#include "VoiceLibrary.h"
#include "VoiceNames.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lirovan::voices
{
namespace
{
    // A profile is a few kilobytes; anything much larger is not one.
    constexpr juce::int64 largestProfileBytes = 1 << 20;

    // Reads errno as it stands, so it has to be called straight after the failing call, before
    // anything else can change errno.
    juce::String systemError() { return juce::String (std::strerror (errno)); }

    // The whole of `fd` into `bytes`, for a file of at most `limit` bytes.
    bool readAll (int fd, juce::MemoryBlock& bytes, juce::int64 limit)
    {
        char chunk[16384];
        for (;;)
        {
            const auto n = ::read (fd, chunk, sizeof (chunk));
            // A read cut short by a signal is retried rather than taken as a failure.
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return false;
            // The loop stops at end of file, or once the bytes pass `limit`, and returns true in
            // both cases. The caller tells the two apart by the size, so a file that grew after
            // fstat is not read to its end.
            if (n == 0)
                return true;
            bytes.append (chunk, (size_t) n);
            if ((juce::int64) bytes.getSize() > limit)
                return true;
        }
    }

    // One write may take only part of the data, so the loop goes on from where it stopped. A write
    // of 0 bytes counts as a failure, which keeps the loop from spinning.
    bool writeAll (int fd, const char* data, size_t size)
    {
        while (size > 0)
        {
            const auto n = ::write (fd, data, size);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            data += n;
            size -= (size_t) n;
        }
        return true;
    }

    // The folder's own entry made to last, so a rename in it survives a power cut.
    void syncFolder (const juce::File& folder)
    {
        // When the folder cannot be opened it is left unsynced; the save that called this still
        // counts as done.
        const int fd = ::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0)
        {
            ::fsync (fd);
            ::close (fd);
        }
    }
}

ProfileReading readProfileFile (const juce::File& file)
{
    const auto path = file.getFullPathName();
    // O_NONBLOCK: opening a pipe must not wait for a writer. The checks
    // are made on what was opened, so nothing can be swapped in between.
    const int fd = ::open (path.toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return { std::nullopt, "cannot be read (" + systemError() + ")" };

    struct stat info
    {};
    juce::MemoryBlock bytes;
    juce::String failure;
    // Each check looks at the descriptor already open, and the first one that fails sets
    // `failure`. The size is checked twice: st_size before reading, then the bytes actually read,
    // for a file that grew in between.
    if (::fstat (fd, &info) != 0 || ! S_ISREG (info.st_mode))
        failure = "not a regular file (a pipe, a device or a folder)";
    else if (info.st_size > largestProfileBytes)
        failure = "too large to be a voice profile";
    else if (! readAll (fd, bytes, largestProfileBytes))
        failure = "cannot be read (" + systemError() + ")";
    else if ((juce::int64) bytes.getSize() > largestProfileBytes)
        failure = "too large to be a voice profile";
    ::close (fd);
    // The descriptor is closed above on every path, so this early return leaks nothing.
    if (failure.isNotEmpty())
        return { std::nullopt, failure };

    if (! juce::CharPointer_UTF8::isValidString (static_cast<const char*> (bytes.getData()), (int) bytes.getSize()))
        return { std::nullopt, "not text (UTF-8)" };
    // A file named the way the library names it gives its decoded voice name, e.g. "a%2Fb.json"
    // gives "a/b". Any other file falls back to its name without the extension. The name inside
    // the file, if it has one, still wins over both.
    const auto stem = nameFromFileName (file.getFileName());
    return readProfile (bytes.toString(), stem.isNotEmpty() ? stem : file.getFileNameWithoutExtension());
}

juce::File VoiceLibrary::defaultFolder()
{
    // The XDG rules: a relative $XDG_DATA_HOME is invalid and is ignored.
    juce::File data;
    if (const char* xdg = std::getenv ("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/')
        data = juce::File (juce::CharPointer_UTF8 (xdg));
    else
        data = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".local/share");
    return data.getChildFile ("dorvale-audio/lirovan/voices");
}

VoiceLibrary::Listing VoiceLibrary::list() const
{
    Listing listing;
    if (! where.isDirectory())
        return listing;

    // Not recursive, and folders are listed as well as files. A folder is either skipped for its
    // name or rejected by readProfileFile as not a regular file.
    for (const auto& entry : juce::RangedDirectoryIterator (where, false, "*", juce::File::findFilesAndDirectories, juce::File::FollowSymlinks::no))
    {
        const auto file = entry.getFile();
        // Hidden entries are passed over without being reported, and a save's temporary, which
        // starts with a dot, is one of them.
        if (file.getFileName().startsWithChar ('.'))
            continue;
        const auto name = nameFromFileName (file.getFileName());
        if (name.isEmpty())
        {
            // Separates a .json file whose name fileNameFor would never make from a file that is
            // not a profile at all.
            listing.skipped.push_back ({ file, file.getFileName().endsWith (".json") ? "its file name is not one the library gives a voice (the name of a saved voice, then .json)" : "not a voice profile (those end in .json)" });
            continue;
        }
        auto read = readProfileFile (file);
        if (read.profile)
            listing.voices.push_back ({ name, file, std::move (*read.profile) });
        else
            listing.skipped.push_back ({ file, read.problem });
    }

    // The directory iterator gives no particular order, so both lists are sorted to stay the same
    // from one listing to the next.
    std::sort (listing.voices.begin(), listing.voices.end(), [] (const Voice& a, const Voice& b) { return a.name < b.name; });
    std::sort (listing.skipped.begin(), listing.skipped.end(), [] (const Skipped& a, const Skipped& b) { return a.file < b.file; });
    return listing;
}

VoiceLibrary::Found VoiceLibrary::find (const juce::String& name) const
{
    if (const auto bad = problemWithName (name); bad.isNotEmpty())
        return { std::nullopt, "a voice's name " + bad };
    const auto file = fileFor (name);
    // A symlink that points nowhere still goes on to the read, so it is reported as unreadable
    // instead of as missing.
    if (! file.exists() && ! file.isSymbolicLink())
        return { std::nullopt, "no voice named \"" + name + "\" in the library (" + where.getFullPathName() + ")" };
    auto read = readProfileFile (file);
    if (! read.profile)
        return { std::nullopt, "the voice \"" + name + "\" (" + file.getFullPathName() + "): " + read.problem };
    return { Voice { name, file, std::move (*read.profile) }, {} };
}

juce::String VoiceLibrary::checkWritable() const
{
    if (! where.isDirectory())
    {
        // createDirectory also makes any missing parent folders.
        const auto made = where.createDirectory();
        if (made.failed())
            return "cannot make the voice library's folder " + where.getFullPathName() + ": " + made.getErrorMessage();
    }
    // W_OK is needed to add the new file to the folder and X_OK to reach entries inside it. Both
    // come from access, which checks against the real user's IDs.
    if (::access (where.getFullPathName().toRawUTF8(), W_OK | X_OK) != 0)
        return "cannot write into the voice library's folder " + where.getFullPathName() + " (" + systemError() + ")";
    return {};
}

juce::String VoiceLibrary::save (const VoiceProfile& profile) const
{
    if (const auto bad = problemWithName (profile.name); bad.isNotEmpty())
        return "a voice's name " + bad;
    // The name and the rate are checked before anything is written, so a profile toJson cannot
    // describe never leaves a file behind.
    if (! lirovan::Engine::supportsRate (profile.rate))
        return "a voice needs the rate its frames were counted at to be saved";
    if (const auto problem = checkWritable(); problem.isNotEmpty())
        return problem;

    const auto target = fileFor (profile.name);
    const auto text = toJson (profile).toStdString();
    // A hidden name beside the target: the same file system, so the
    // rename is atomic, and passed over by a listing meanwhile.
    auto temporary = where.getChildFile ("." + target.getFileName() + ".XXXXXX").getFullPathName().toStdString();
    // mkstemp replaces the XXXXXX in the string's own buffer and creates the file exclusively, so
    // two saves running at once never share a temporary.
    const int fd = ::mkstemp (temporary.data());
    if (fd < 0)
        return "cannot write into the voice library's folder " + where.getFullPathName() + " (" + systemError() + ")";

    // mkstemp creates the file readable only by its owner, so fchmod gives it the usual 0644. The
    // fsync puts the contents on disk before the rename makes them visible under the voice's name.
    const bool written = writeAll (fd, text.data(), text.size()) && ::fchmod (fd, 0644) == 0 && ::fsync (fd) == 0;
    // errno is taken here, before close can overwrite it, so a failed write, fchmod or fsync is
    // reported by its own error.
    const auto writeError = systemError();
    const bool closed = ::close (fd) == 0;
    if (! written || ! closed || ::rename (temporary.c_str(), target.getFullPathName().toRawUTF8()) != 0)
    {
        // When writing and closing both succeeded, the rename is the step that failed, and errno
        // still holds its error.
        const auto error = written && closed ? systemError() : writeError;
        ::unlink (temporary.c_str());
        return "cannot save the voice \"" + profile.name + "\" as " + target.getFullPathName() + " (" + error + ")";
    }
    // Runs only after the rename, so the new directory entry survives a power cut as well.
    syncFolder (where);
    return {};
}
}
