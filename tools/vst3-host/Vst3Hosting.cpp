// JUCE 7.0.5's VST3 hosting (juce::VST3PluginFormat and its plug-in instance),
// compiled on its own for the render tool and the tests that load the built
// bundle. JUCE 7.0.5 builds it only inside juce_audio_processors.cpp, and only
// when the whole module is compiled with JUCE_PLUGINHOST_VST3; the plug-in is
// built without it, so the module implementations in lirovan-juce hold no
// hosting code and this unit adds it beside them. The lines before the include
// repeat what juce_audio_processors.cpp sets up for that file.

#define JUCE_CORE_INCLUDE_OBJC_HELPERS 1
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#define JUCE_GUI_BASICS_INCLUDE_SCOPED_THREAD_DPI_AWARENESS_SETTER 1
#define JUCE_GRAPHICS_INCLUDE_COREGRAPHICS_HELPERS 1

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_extra/juce_gui_extra.h>

#if ! JUCE_PLUGINHOST_VST3
 #error "lirovan-vst3-host is compiled with JUCE_PLUGINHOST_VST3=1"
#endif

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <sys/utsname.h>
#undef KeyPress

namespace juce
{
    // As in JUCE 7.0.5's juce_audio_processors.cpp.
    template <typename Callback>
    void callOnMessageThread (Callback&& callback)
    {
        if (MessageManager::getInstance()->existsAndIsLockedByCurrentThread())
        {
            callback();
            return;
        }

        WaitableEvent completionEvent;

        MessageManager::callAsync ([&callback, &completionEvent] {
            callback();
            completionEvent.signal();
        });

        completionEvent.wait();
    }
} // namespace juce

#include <juce_audio_processors/utilities/juce_FlagCache.h>
#include <juce_audio_processors/format_types/juce_VST3PluginFormat.cpp>
