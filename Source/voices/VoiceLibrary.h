#pragma once

#include "VoiceNames.h"
#include "VoiceProfile.h"

#include <juce_core/juce_core.h>

#include <vector>

namespace lirovan::voices
{
// The folder of saved voices that the plug-in and the render tool
// share, one profile per file, each file named for its voice (see
// fileNameFor). Nothing here throws: a file that cannot be read is
// skipped with a message that says why, and a write that fails says so.
class VoiceLibrary
{
public:
    explicit VoiceLibrary (juce::File folder) : where (std::move (folder)) {}

    // $XDG_DATA_HOME/dorvale-audio/lirovan/voices, or, when that is not
    // set to an absolute path, ~/.local/share/dorvale-audio/lirovan/voices.
    static juce::File defaultFolder();

    const juce::File& folder() const noexcept { return where; }

    struct Voice
    {
        juce::String name; // the library's name for it: what its file is named for
        juce::File file;
        VoiceProfile profile;
    };
    struct Skipped
    {
        juce::File file;
        juce::String reason;
    };
    struct Listing
    {
        std::vector<Voice> voices; // by name
        std::vector<Skipped> skipped;
    };

    // Every profile in the folder; hidden files (a save's temporary
    // among them) are passed over. A folder that does not exist yet is
    // an empty library.
    Listing list() const;

    // The voice saved under this name.
    struct Found
    {
        std::optional<Voice> voice;
        juce::String problem; // empty when found
    };
    Found find (const juce::String& name) const;

    // The file a voice of this name is kept in (the name must be valid).
    juce::File fileFor (const juce::String& name) const { return where.getChildFile (fileNameFor (name)); }

    // Writes the profile under its name, replacing a voice of that name:
    // atomically (a reader sees the old file or the new one, never a
    // part) and made to last before it is put in place. Makes the
    // folder when needed. Returns what went wrong, or nothing.
    juce::String save (const VoiceProfile& profile) const;

    // Whether a save could write into the folder (making it first).
    juce::String checkWritable() const;

private:
    juce::File where;
};

// A profile from a file anywhere: at most a megabyte, a regular file
// (never a pipe or a device that would hold the reader up).
ProfileReading readProfileFile (const juce::File& file);
}
