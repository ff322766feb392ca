// The settings-file torture program. Run without arguments (or with
// GoogleTest's) it runs the tests; the tests also start it as a second
// plug-in process that writes the family settings file:
//
//   lirovan-settings-tests --write-loop KEY COUNT
//       writes KEY = 0, 1, ... COUNT-1, each as its own load, set and save,
//       as a window of another plug-in instance would;
//   lirovan-settings-tests --write-without-space KEY VALUE
//       writes KEY = VALUE with no room to write any file at all (a file
//       size limit of 0, which holds for root too), like a full disk;
//   lirovan-settings-tests --read-as-an-instance
//       reads the file as a new instance does (its theme, its meter mode
//       when prepared, its help and its window's scale), so that a file
//       that crashes the reader fails one test instead of the program.
//
// Each exits 0 when it came back from every access.

#include "PluginProcessor.h"
#include "Help.h"
#include "Settings.h"

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <memory>
#include <sys/resource.h>

int main (int argc, char** argv)
{
    if (argc == 4 && std::strcmp (argv[1], "--write-loop") == 0)
    {
        const juce::String key (argv[2]);
        const int count = juce::String (argv[3]).getIntValue();
        for (int i = 0; i < count; ++i)
            family::writeSetting (family::familySettingsOptions(), key, i);
        return 0;
    }

    if (argc == 4 && std::strcmp (argv[1], "--write-without-space") == 0)
    {
        // Writing past the limit raises SIGXFSZ, which would end the process;
        // ignored, the write fails with EFBIG as on a full disk.
        std::signal (SIGXFSZ, SIG_IGN);
        const rlimit none { 0, 0 };
        if (setrlimit (RLIMIT_FSIZE, &none) != 0)
            return 3;
        family::writeSetting (family::familySettingsOptions(), argv[2], juce::var (juce::String (argv[3])));
        return 0;
    }

    const juce::ScopedJuceInitialiser_GUI juce;

    if (argc == 2 && std::strcmp (argv[1], "--read-as-an-instance") == 0)
    {
        LirovanAudioProcessor processor; // reads the theme
        processor.prepareToPlay (48000.0, 512); // reads the meter mode
        const bool help = family::helpOn();
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor()); // reads the scale
        processor.editorBeingDeleted (editor.get());
        return help || ! help ? 0 : 1;
    }

    ::testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
