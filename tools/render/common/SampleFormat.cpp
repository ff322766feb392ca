/*
 * Maps each SampleFormat to its lowercase option name; a value outside the enum falls through to
 * an empty string.
 */
#include "SampleFormat.h"

namespace lirovan::render
{
    juce::String sampleFormatName (SampleFormat f)
    {
        switch (f)
        {
            case SampleFormat::same:    return "same";
            case SampleFormat::int16:   return "int16";
            case SampleFormat::int24:   return "int24";
            case SampleFormat::float32: return "float32";
        }
        return {};
    }
}
