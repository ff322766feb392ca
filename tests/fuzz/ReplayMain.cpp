// Runs the state fuzz target over the files and folders given, without
// libFuzzer: the regular build's check that the target and its seeds (and
// every crash input kept beside them) pass.

#include <juce_core/juce_core.h>

#include <cstdint>
#include <cstdio>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size);

int main (int argc, char** argv)
{
    juce::Array<juce::File> inputs;
    for (int i = 1; i < argc; ++i)
    {
        const juce::File f (juce::File::getCurrentWorkingDirectory().getChildFile (argv[i]));
        if (f.isDirectory())
            inputs.addArray (f.findChildFiles (juce::File::findFiles, false));
        else
            inputs.add (f);
    }
    inputs.sort();

    if (inputs.isEmpty())
    {
        std::fprintf (stderr, "lirovan-state-fuzz-replay: no inputs\n");
        return 2;
    }

    for (const auto& f : inputs)
    {
        juce::MemoryBlock bytes;
        if (! f.loadFileAsData (bytes))
        {
            std::fprintf (stderr, "lirovan-state-fuzz-replay: cannot read %s\n", f.getFullPathName().toRawUTF8());
            return 1;
        }
        std::printf ("%s\n", f.getFileName().toRawUTF8());
        std::fflush (stdout);
        LLVMFuzzerTestOneInput (static_cast<const std::uint8_t*> (bytes.getData()), bytes.getSize());
    }
    std::printf ("%d passed, 0 failed\n", inputs.size());
    return 0;
}
