/*
 * Connects the test wrapper to the built VST3. builtBundle gives the bundle path set at build
 * time, and Hosted forwards to HostedPlugin, turning a refused channel count into false.
 */
#include "HostedBundle.h"
#include "ToolError.h"

namespace testsupport
{
    juce::File builtBundle()
    {
        return juce::File (LIROVAN_VST3_BUNDLE);
    }

    Hosted::Hosted (const juce::File& bundle, int initialBlockSize)
        : plugin (bundle, initialBlockSize)
    {
    }

    bool Hosted::setChannels (int channels)
    {
        try
        {
            plugin.setChannels (channels);
            return true;
        }
        catch (const lirovan::render::ToolError&)
        {
            return false;
        }
    }

    void Hosted::set (const juce::String& id, float value)
    {
        auto& p = parameter (id);
        // The number goes through the parameter's own text parsing, so 50 for a percent parameter
        // becomes that parameter's normalised value.
        p.setValue (p.getValueForText (juce::String (value)));
    }
}
