/*
 * Loads the plug-in from a VST3 bundle through JUCE's VST3 hosting and translates between the
 * plug-in's own state bytes and the XML document the host side keeps. The constructor refuses a
 * missing bundle, a wrong extension or a plug-in of another name before creating an instance.
 * Parameters are found by the numeric ID that vst3ParameterId derives from each string ID.
 * saveState and restoreState unwrap and wrap the state around the host's calls.
 */
#include "HostedPlugin.h"
#include "ToolError.h"

#include <cstring>

namespace lirovan::render
{
    namespace
    {
        // JUCE 7.0.5's VST3 wrapper ends the component stream with
        // 8 zero bytes, its private data, the private data's size (8 bytes)
        // and this marker.
        constexpr const char* privateDataMarker = "JUCEPrivateData";
    }

    HostedPlugin::HostedPlugin (const juce::File& bundle, int initialBlockSize)
    {
        if (! bundle.exists())
            throw ToolError ("no VST3 bundle at " + quoted (bundle));
        if (! bundle.hasFileExtension (".vst3"))
            throw ToolError (quoted (bundle) + " is not a VST3 bundle (no .vst3 extension)");

        juce::OwnedArray<juce::PluginDescription> found;
        format.findAllTypesForFile (found, bundle.getFullPathName());

        if (found.isEmpty())
            throw ToolError ("cannot load the VST3 plug-in " + quoted (bundle));

        // Only the first description found is checked and then instantiated, at 48 kHz.
        const auto* description = found.getFirst();
        if (description->name != expectedName)
            throw ToolError (quoted (bundle) + " holds \"" + description->name.toStdString()
                             + "\", not " + expectedName);

        juce::String error;
        plugin = format.createInstanceFromDescription (*description, 48000.0, initialBlockSize, error);
        if (plugin == nullptr)
            throw ToolError ("cannot create the plug-in from " + quoted (bundle)
                             + (error.isNotEmpty() ? ": " + error.toStdString() : std::string()));
    }

    HostedPlugin::~HostedPlugin()
    {
        // Releases the instance's resources before the unique_ptr member deletes it.
        if (plugin != nullptr)
            plugin->releaseResources();
    }

    void HostedPlugin::setChannels (int channels)
    {
        // Any count other than 1 is taken as stereo.
        const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();

        auto layout = plugin->getBusesLayout();
        if (layout.inputBuses.isEmpty() || layout.outputBuses.isEmpty())
            throw ToolError ("the plug-in has no main input and output bus");

        // Only the main bus on each side changes; any other buses keep their layout.
        layout.inputBuses.getReference (0) = set;
        layout.outputBuses.getReference (0) = set;

        if (! plugin->setBusesLayout (layout))
            throw ToolError ("the plug-in refuses " + set.getDescription().toStdString() + " in and out");
    }

    juce::String HostedPlugin::vst3ParameterId (const juce::String& id)
    {
        // As the wrapper does it (with its default of 31-bit IDs): the
        // String hash of the ID with the top bit cleared.
        const auto hash = (juce::uint32) id.hashCode() & 0x7fffffffu;
        return juce::String (hash);
    }

    juce::AudioProcessorParameter* HostedPlugin::findParameter (const juce::String& id) const
    {
        const auto wanted = vst3ParameterId (id);
        // This is a linear search that passes over parameters not of the hosted-ID type and
        // returns the first match.
        for (auto* p : plugin->getParameters())
            if (auto* withId = dynamic_cast<juce::HostedAudioProcessorParameter*> (p))
                if (withId->getParameterID() == wanted)
                    return p;
        return nullptr;
    }

    juce::AudioProcessorParameter& HostedPlugin::parameter (const juce::String& id) const
    {
        if (auto* p = findParameter (id))
            return *p;

        throw ToolError ("the hosted plug-in has no parameter \"" + id.toStdString() + "\"");
    }

    juce::MemoryBlock HostedPlugin::wrapComponentState (const juce::MemoryBlock& pluginState)
    {
        juce::XmlElement document ("VST3PluginState");
        // Only the component stream goes into the document; it carries no controller stream.
        document.createNewChildElement ("IComponent")->addTextElement (pluginState.toBase64Encoding());

        juce::MemoryBlock wrapped;
        juce::AudioProcessor::copyXmlToBinary (document, wrapped);
        return wrapped;
    }

    juce::MemoryBlock HostedPlugin::unwrapComponentState (const juce::MemoryBlock& hostState)
    {
        const auto document = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());
        if (document == nullptr)
            return {};

        const auto* component = document->getChildByName ("IComponent");
        juce::MemoryBlock bytes;
        if (component == nullptr || ! bytes.fromBase64Encoding (component->getAllSubText()))
            return {};

        const auto markerSize = std::strlen (privateDataMarker);
        const auto size = bytes.getSize();
        const auto* data = static_cast<const char*> (bytes.getData());

        // The trailer needs at least the marker plus 16 bytes (eight zeros and the eight-byte
        // size) before its private size can be read.
        if (size >= markerSize + 16 && std::memcmp (data + size - markerSize, privateDataMarker, markerSize) == 0)
        {
            juce::uint64 privateSize = 0;
            std::memcpy (&privateSize, data + size - markerSize - 8, 8);
            privateSize = juce::ByteOrder::swapIfBigEndian (privateSize);

            // Example: 100 state bytes, 8 zeros, 4 private bytes, the 8-byte size and the 15-byte
            // marker make 135 bytes. The trailer is 4 + 15 + 16 = 35, which leaves the 100.
            // Testing privateSize against size first keeps the sum from wrapping; a trailer that
            // does not fit leaves the decoded bytes whole.
            const auto trailer = privateSize + markerSize + 16;
            if (privateSize <= size && trailer <= size)
                bytes.setSize (size - (size_t) trailer);
        }

        return bytes;
    }

    void HostedPlugin::restoreState (const juce::MemoryBlock& pluginState)
    {
        const auto wrapped = wrapComponentState (pluginState);
        // The host side takes the wrapped document, not the plug-in's raw bytes.
        plugin->setStateInformation (wrapped.getData(), (int) wrapped.getSize());
    }

    juce::MemoryBlock HostedPlugin::saveState()
    {
        juce::MemoryBlock hostState;
        plugin->getStateInformation (hostState);
        // This is empty when the host state holds no readable component stream.
        return unwrapComponentState (hostState);
    }
}
