#pragma once

#include <juce_core/juce_core.h>

#include <sys/types.h>

namespace lirovan::render
{
    // What a path names on disk, so that two spellings of one file (a
    // symbolic link, a hard link, "a/../b") compare equal. An existing file
    // is its device and inode, links followed. A file not made yet is its
    // nearest existing folder's device and inode plus the rest of the path,
    // which is what it will be once written there.
    struct FileIdentity
    {
        dev_t device = 0;
        ino_t inode = 0;
        juce::String rest; // empty: the file exists

        bool operator== (const FileIdentity& o) const { return device == o.device && inode == o.inode && rest == o.rest; }
        bool operator!= (const FileIdentity& o) const { return ! (*this == o); }
        bool operator<(const FileIdentity& o) const
        {
            if (device != o.device)
                return device < o.device;
            if (inode != o.inode)
                return inode < o.inode;
            return rest < o.rest;
        }
    };

    FileIdentity identityOf (const juce::File& file);

    // Whether the two name one file.
    bool sameFile (const juce::File& a, const juce::File& b);

    // An existing file this process may not write (mode 0444, say), which
    // only --overwrite replaces: renaming over it would drop its protection.
    bool isWriteProtected (const juce::File& file);
}
