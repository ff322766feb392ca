/*
 * Stages a small output under a hidden temporary name beside the target and renames it over the
 * target on commit. The constructor checks the folder, refuses folders and non-regular targets,
 * and opens the temporary file once, so an unwritable place fails before any rendering.
 */
#include "StagedFile.h"
#include "ToolError.h"

#include <sys/stat.h>

namespace lirovan::render
{
    StagedFile::StagedFile (const juce::File& target)
        : targetFile (target)
    {
        if (! target.getParentDirectory().isDirectory())
            throw ToolError ("the folder of " + quoted (target) + " does not exist");
        if (target.isDirectory())
            throw ToolError (quoted (target) + " is a folder");

        // Renamed over, a pipe or a device would turn into a regular file.
        struct stat info
        {};
        if (::stat (target.getFullPathName().toRawUTF8(), &info) == 0 && ! S_ISREG (info.st_mode))
            throw ToolError (quoted (target) + " exists and is not a regular file (a pipe or a device); name a regular file");

        // The probe stream is only a test of writability; it closes when the constructor ends, and
        // write() opens the file afresh.
        temporary = std::make_unique<juce::TemporaryFile> (target, juce::TemporaryFile::useHiddenFile);
        juce::FileOutputStream probe (temporary->getFile());
        if (probe.failedToOpen())
            throw ToolError ("cannot write " + quoted (target) + ": " + probe.getStatus().getErrorMessage().toStdString());
    }

    void StagedFile::write (const void* data, size_t size)
    {
        // Each call reopens, rewinds and truncates, so a second write replaces the first instead
        // of adding to it, since a JUCE FileOutputStream opens at the end of an existing file.
        juce::FileOutputStream out (temporary->getFile());
        if (out.failedToOpen() || ! out.setPosition (0) || ! out.truncate().wasOk()
            || ! out.write (data, size) || (out.flush(), ! out.getStatus().wasOk()))
            throw ToolError ("writing " + quoted (targetFile) + " failed");
    }

    void StagedFile::commit()
    {
        if (! temporary->overwriteTargetFileWithTemporary())
            throw ToolError ("cannot move " + quoted (targetFile) + " into place");
    }
}
