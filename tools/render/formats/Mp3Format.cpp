// JUCE 7.0.5 compiles its MP3 decoder only under JUCE_USE_MP3AUDIOFORMAT,
// a setting of the whole juce_audio_formats module. Setting it for the
// plug-in would put a decoder it never uses into every bundle; instead this
// file alone turns it on and compiles the decoder's source for the render
// tool. The decoder reads MPEG-1/2 layer I-III; the patents on the format
// have run out, and Debian ships the module's source unchanged.
#undef JUCE_USE_MP3AUDIOFORMAT
#define JUCE_USE_MP3AUDIOFORMAT 1

#include <juce_audio_formats/juce_audio_formats.h>

#include "Mp3Format.h"

#include <juce_audio_formats/codecs/juce_MP3AudioFormat.cpp>

namespace lirovan::render
{
    std::unique_ptr<juce::AudioFormat> makeMp3Format()
    {
        return std::make_unique<juce::MP3AudioFormat>();
    }
}
