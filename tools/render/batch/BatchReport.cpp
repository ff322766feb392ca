#include "BatchReport.h"
#include "ToolError.h"

namespace lirovan::render
{
    BatchReport::BatchReport (const juce::File& target, bool continued)
        : stream (std::make_unique<juce::FileOutputStream> (target))
    {
        if (stream->failedToOpen())
            throw ToolError ("cannot write " + quoted (target) + ": " + stream->getStatus().getErrorMessage().toStdString());
        if (! continued && (! stream->setPosition (0) || ! stream->truncate().wasOk()))
            throw ToolError ("cannot write " + quoted (target));

        // A report cut off in the middle of a line (a batch killed) goes on
        // on a line of its own.
        const auto length = stream->getPosition();
        if (length > 0)
        {
            juce::FileInputStream in (target);
            if (in.setPosition (length - 1) && in.readByte() != '\n')
                add ({});
        }
    }

    bool BatchReport::add (const juce::String& line)
    {
        stream->writeText (line + "\n", false, false, nullptr);
        stream->flush();
        return stream->getStatus().wasOk();
    }
}
