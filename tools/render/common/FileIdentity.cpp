/*
 * Turns a path into what it names on disk by walking up from it until stat succeeds, so two
 * spellings of one file, made or not, compare equal; sameFile compares two such identities, and
 * isWriteProtected looks at a regular file's mode bits and at this process's write access.
 */
#include "FileIdentity.h"

#include <sys/stat.h>
#include <unistd.h>

namespace lirovan::render
{
    FileIdentity identityOf (const juce::File& file)
    {
        FileIdentity identity;
        juce::File existing = file;
        juce::StringArray missing;

        // Example: for /tmp/a/b.wav with only /tmp existing, the loop stats b.wav, then a, then
        // /tmp, ending with /tmp's device and inode and rest "a/b.wav"; each name is put in front,
        // so the order comes out right.
        for (;;)
        {
            struct stat info
            {};
            if (::stat (existing.getFullPathName().toRawUTF8(), &info) == 0)
            {
                identity.device = info.st_dev;
                identity.inode = info.st_ino;
                break;
            }
            const auto parent = existing.getParentDirectory();
            if (parent == existing)
                break; // nothing of it exists, not even the root
            missing.insert (0, existing.getFileName());
            existing = parent;
        }

        identity.rest = missing.joinIntoString ("/");
        return identity;
    }

    bool sameFile (const juce::File& a, const juce::File& b)
    {
        return identityOf (a) == identityOf (b);
    }

    bool isWriteProtected (const juce::File& file)
    {
        // The mode too: root may write anything, but a file nobody may
        // write was meant to stay.
        struct stat info
        {};
        const auto path = file.getFullPathName().toRawUTF8();
        return ::stat (path, &info) == 0 && S_ISREG (info.st_mode)
            && ((info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 || ::access (path, W_OK) != 0);
    }
}
