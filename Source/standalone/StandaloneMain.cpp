// The stand-alone application's entry: JUCE's own stand-alone app, started
// only where it can open its window. Without an X display JUCE 7.0.5's app
// crashes before it can say why; here it says so and exits with 1.

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

juce::JUCEApplicationBase* juce_CreateApplication(); // JUCE's stand-alone app

namespace
{
constexpr const char* appName = "DA Lirovan";

// Why no window can open here, or nothing when one can: the display
// DISPLAY names, opened and closed again through the X library that
// JUCE loads itself. Without DISPLAY there is none, as for any X client.
juce::String whyNoDisplay()
{
    const char* name = std::getenv ("DISPLAY");
    if (name == nullptr || *name == 0)
        return "DISPLAY is not set";

    juce::DynamicLibrary x11;
    if (! x11.open ("libX11.so.6"))
        return "the X11 library (libX11.so.6) cannot be loaded";

    using OpenDisplay = void* (*) (const char*);
    using CloseDisplay = int (*) (void*);
    const auto openDisplay = reinterpret_cast<OpenDisplay> (x11.getFunction ("XOpenDisplay"));
    const auto closeDisplay = reinterpret_cast<CloseDisplay> (x11.getFunction ("XCloseDisplay"));
    if (openDisplay == nullptr || closeDisplay == nullptr)
        return "the X11 library (libX11.so.6) lacks XOpenDisplay";

    auto* display = openDisplay (name);
    if (display == nullptr)
        return "cannot open display \"" + juce::String (name) + "\"";
    closeDisplay (display);
    return {};
}

bool asksForHelp (int argc, char* argv[])
{
    for (int i = 1; i < argc; ++i)
        if (std::strcmp (argv[i], "--help") == 0 || std::strcmp (argv[i], "-h") == 0)
            return true;
    return false;
}
}

int main (int argc, char* argv[])
{
    if (const auto reason = whyNoDisplay(); reason.isNotEmpty())
    {
        std::fprintf (stderr, "%s: the stand-alone application needs a display to open its window on (%s)\n", appName,
                      reason.toRawUTF8());
        return 1;
    }

    if (asksForHelp (argc, argv))
    {
        std::printf ("Usage: %s [--help]\n"
                     "Opens the plug-in in a window of its own on the display DISPLAY names;\n"
                     "the audio and MIDI devices are chosen under Options.\n",
                     argv[0]);
        return 0;
    }

    juce::JUCEApplicationBase::createInstance = &juce_CreateApplication;
    return juce::JUCEApplicationBase::main (argc, const_cast<const char**> (argv));
}
