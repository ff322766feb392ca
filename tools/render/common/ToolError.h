#pragma once

#include <juce_core/juce_core.h>

#include <stdexcept>
#include <string>
#include <sys/stat.h>

namespace lirovan::render
{
    // Every failure of the tool ends up as one of these; main prints its text
    // as a single "lirovan-render: ..." line and exits non-zero. The tool is
    // a command-line program, so exceptions are the simplest honest way to
    // unwind and let temporary files clean themselves up.
    struct ToolError : std::runtime_error
    {
        using std::runtime_error::runtime_error;
    };

    // A command line the tool cannot make sense of (exit code 2).
    struct UsageError : ToolError
    {
        using ToolError::ToolError;
    };

    // A file's full path in double quotes, as error messages show it.
    inline std::string quoted (const juce::File& f) { return "\"" + f.getFullPathName().toStdString() + "\""; }

    // Opening a pipe waits for a writer that may never come, and no signal
    // ends that wait: what the tool reads must be a regular file (or a link to one).
    inline void checkRegularInput (const juce::File& f, const char* what)
    {
        struct stat info
        {};
        if (::stat (f.getFullPathName().toRawUTF8(), &info) == 0 && ! S_ISREG (info.st_mode) && ! S_ISDIR (info.st_mode))
            throw ToolError ("the " + std::string (what) + " " + quoted (f) + " is not a regular file (a pipe or a device); name the file itself");
    }
}
