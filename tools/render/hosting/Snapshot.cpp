#include "Snapshot.h"
#include "ToolError.h"

#include "PluginProcessor.h"

#include <cstdlib>
#include <utility>
#include <vector>

namespace lirovan::render
{
    namespace
    {
        // Points XDG_CONFIG_HOME (where the family's settings files live on
        // Linux) at an empty temporary folder for its lifetime.
        class PrivateSettingsFolder
        {
        public:
            PrivateSettingsFolder()
            {
                if (const char* old = std::getenv ("XDG_CONFIG_HOME"))
                    previous = juce::String (juce::CharPointer_UTF8 (old));

                folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                             .getNonexistentChildFile ("lirovan-render-settings", {}, false);
                if (! folder.createDirectory())
                    throw ToolError ("cannot create a temporary settings folder for the snapshot");

                ::setenv ("XDG_CONFIG_HOME", folder.getFullPathName().toRawUTF8(), 1);
            }

            ~PrivateSettingsFolder()
            {
                if (previous)
                    ::setenv ("XDG_CONFIG_HOME", previous->toRawUTF8(), 1);
                else
                    ::unsetenv ("XDG_CONFIG_HOME");
                folder.deleteRecursively();
            }

        private:
            juce::File folder;
            std::optional<juce::String> previous;
        };

        void collectTimers (juce::Component& component, std::vector<std::pair<juce::Component::SafePointer<juce::Component>, juce::Timer*>>& timers)
        {
            if (auto* timer = dynamic_cast<juce::Timer*> (&component))
                timers.emplace_back (&component, timer);
            for (auto* child : component.getChildren())
                collectTimers (*child, timers);
        }

        void runTimersFor (juce::Component& window, int milliseconds)
        {
            std::vector<std::pair<juce::Component::SafePointer<juce::Component>, juce::Timer*>> timers;
            collectTimers (window, timers);

            for (int now = 1; now <= milliseconds; ++now)
                for (auto& [component, timer] : timers)
                    if (component != nullptr && timer->isTimerRunning() && now % timer->getTimerInterval() == 0)
                        timer->timerCallback();
        }

        struct EditorDeleter
        {
            juce::AudioProcessor& processor;
            void operator() (juce::AudioProcessorEditor* editor) const
            {
                processor.editorBeingDeleted (editor);
                delete editor;
            }
        };
    }

    juce::Image paintEditor (LirovanAudioProcessor& processor, double scale, std::optional<bool> dark)
    {
        constexpr int settleMilliseconds = 1000;

        const PrivateSettingsFolder settings;

        if (dark.has_value())
            processor.parameters.state.setProperty ("darkMode", *dark, nullptr);

        std::unique_ptr<juce::AudioProcessorEditor, EditorDeleter> editor (processor.createEditorIfNeeded(),
                                                                            EditorDeleter { processor });
        if (editor == nullptr)
            throw ToolError ("the plug-in did not create its editor");

        // It opens at the design size (no stored scale in the private folder).
        const auto width = juce::roundToInt (editor->getWidth() * scale);
        const auto height = juce::roundToInt (editor->getHeight() * scale);
        if (width < 1 || height < 1)
            throw ToolError ("the editor has no size");
        editor->setSize (width, height);

        // The window's timers (the body's 50 ms tick, the meters', the
        // strip's) bring in what it shows: the learned curves, the peaks.
        // JUCE 7.0.5's timer thread is started from the message loop,
        // which this program does not run; so the window's timers are
        // advanced here on a simulated clock, each at its own interval, as
        // if the window had been open for a second after the render: the
        // same picture every time, without waiting.
        runTimersFor (*editor, settleMilliseconds);

        auto image = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
        return image.convertedToFormat (juce::Image::ARGB);
    }

    juce::MemoryBlock encodePng (const juce::Image& image)
    {
        juce::MemoryOutputStream out;
        juce::PNGImageFormat png;
        if (! png.writeImageToStream (image, out))
            throw ToolError ("cannot encode the snapshot as PNG");
        return out.getMemoryBlock();
    }
}
