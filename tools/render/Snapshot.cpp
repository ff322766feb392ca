/*
 * Paints the plug-in's editor into an ARGB image and encodes it as PNG. paintEditor points
 * XDG_CONFIG_HOME at an empty temporary folder for the whole call, so the editor opens without
 * stored settings. It then applies any dark-mode choice, creates and scales the editor, and
 * snapshots it. Because locals are destroyed in reverse order, the editor is deleted before the
 * environment is restored and the folder is removed.
 */
#include "Snapshot.h"
#include "ToolError.h"

#include "PluginProcessor.h"

#include <cstdlib>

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
                // The old value is kept only when the variable was set, so the destructor knows
                // whether to restore it or unset it.
                if (const char* old = std::getenv ("XDG_CONFIG_HOME"))
                    previous = juce::String (juce::CharPointer_UTF8 (old));

                // A fresh child name keeps an existing folder, with whatever it holds, from being
                // reused or deleted.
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

        // The processor is told before the delete so that it drops its own pointer to the editor.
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
        const PrivateSettingsFolder settings;

        // With no choice given, the property keeps whatever the restored state holds.
        if (dark.has_value())
            processor.parameters.state.setProperty ("darkMode", *dark, nullptr);

        std::unique_ptr<juce::AudioProcessorEditor, EditorDeleter> editor (processor.createEditorIfNeeded(),
                                                                            EditorDeleter { processor });
        if (editor == nullptr)
            throw ToolError ("the plug-in did not create its editor");

        // It opens at the design size (no stored scale in the private folder).
        const auto width = juce::roundToInt (editor->getWidth() * scale);
        const auto height = juce::roundToInt (editor->getHeight() * scale);
        // A scale of 0, or one small enough to round a side to zero, ends here.
        if (width < 1 || height < 1)
            throw ToolError ("the editor has no size");
        editor->setSize (width, height);

        // With a scale factor of 1, the image has the editor's scaled size in pixels: an 800 by
        // 500 editor at scale 1.5 gives 1200 by 750.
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
