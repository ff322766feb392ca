/*
 * Builds the table of the hosted plug-in's parameters that --set and --automation address, and
 * checks and converts values for them. The constructor maps the wrapper's numeric IDs back to the
 * string IDs named in the saved state, then keeps, in the plug-in's order, each hosted parameter
 * that has a match. indexOf finds an entry, parseValue reads typed text, and normalise checks a
 * value and lets the plug-in convert it.
 */
#include "HostedParameters.h"
#include "StrictNumbers.h"
#include "ToolError.h"

#include <cstdio>
#include <map>

namespace lirovan::render
{
    namespace
    {
        // The parameter's ends as numbers, from the text the plug-in shows
        // for them ("20.0" and "400.0"; the unit is its label).
        std::optional<double> shownValue (const juce::AudioProcessorParameter& p, float normalised)
        {
            // Gives nothing when parseNumber finds no number in the shown text; the constructor
            // then leaves the parameter out.
            return parseNumber (p.getText (normalised, 64).trim());
        }
    }

    HostedParameters::HostedParameters (HostedPlugin& plugin)
    {
        const auto state = plugin.saveState();
        const auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
        if (xml == nullptr)
            throw ToolError ("the plug-in gave no readable state to read its parameters from");

        // The state names each parameter; the hosted side numbers them.
        std::map<juce::String, juce::String> idByNumber;
        // When two IDs hash to the same number, the later PARAM overwrites the earlier in the map.
        for (const auto* param : xml->getChildWithTagNameIterator ("PARAM"))
        {
            const auto id = param->getStringAttribute ("id");
            if (id.isNotEmpty())
                idByNumber[HostedPlugin::vst3ParameterId (id)] = id;
        }

        // In the plug-in's own order.
        for (auto* p : plugin.instance().getParameters())
        {
            const auto* numbered = dynamic_cast<juce::HostedAudioProcessorParameter*> (p);
            // Parameters without a hosted ID, or whose number no PARAM produced, are skipped and
            // cannot be addressed.
            const auto found = numbered != nullptr ? idByNumber.find (numbered->getParameterID()) : idByNumber.end();
            if (found == idByNumber.end())
                continue;

            Entry e;
            e.id = found->second;
            e.hosted = p;
            e.name = p->getName (64);
            e.unit = p->getLabel();
            // A discrete parameter with exactly two steps takes only 0 or 1, so no range is read
            // for it.
            e.isSwitch = p->isDiscrete() && p->getNumSteps() == 2;
            if (! e.isSwitch)
            {
                const auto low = shownValue (*p, 0.0f), high = shownValue (*p, 1.0f);
                if (! low || ! high)
                    continue; // not set by a number
                e.low = *low;
                e.high = *high;
            }
            table.push_back (e);
        }
    }

    int HostedParameters::indexOf (const juce::String& id) const
    {
        // The first match wins; on failure the message lists every known ID in table order.
        for (size_t i = 0; i < table.size(); ++i)
            if (table[i].id == id)
                return (int) i;

        juce::StringArray known;
        for (const auto& e : table)
            known.add (e.id);
        throw ToolError ("unknown parameter ID \"" + id.toStdString() + "\" (known: "
                         + known.joinIntoString (", ").toStdString() + ")");
    }

    float HostedParameters::normalise (int index, double value) const
    {
        // index must come from indexOf; it is not range-checked here.
        const auto& e = table[(size_t) index];
        const auto shown = juce::String (value, 6, false);

        if (e.isSwitch)
        {
            if (value != 0.0 && value != 1.0)
                throw ToolError (e.id.toStdString() + "=" + shown.toStdString() + " is not a switch value (0 or 1)");
            return (float) value;
        }

        // The test is written as a negation so that NaN, which fails both comparisons, is refused
        // too.
        if (! (value >= e.low && value <= e.high))
            throw ToolError (e.id.toStdString() + "=" + shown.toStdString() + " is out of range ("
                             + juce::String (e.low).toStdString() + " to " + juce::String (e.high).toStdString()
                             + (e.unit.isNotEmpty() ? " " + e.unit.toStdString() : std::string()) + ")");

        // Seventeen significant digits read back to the same double.
        char text[40];
        // Example: 0.1 becomes "0.10000000000000001". The normalised value then comes from the
        // plug-in's own text parser, not from a formula here.
        std::snprintf (text, sizeof (text), "%.17g", value);
        return e.hosted->getValueForText (text);
    }

    double HostedParameters::parseValue (int index, const juce::String& text) const
    {
        const auto& e = table[(size_t) index];

        // The words are matched case-insensitively and only for switches. A switch also accepts a
        // number, which normalise then limits to 0 or 1.
        if (e.isSwitch)
        {
            const auto lower = text.toLowerCase();
            if (lower == "true" || lower == "on")
                return 1.0;
            if (lower == "false" || lower == "off")
                return 0.0;
        }

        if (const auto v = parseNumber (text))
            return *v;

        throw ToolError (e.id.toStdString() + "=" + text.toStdString() + ": \"" + text.toStdString() + "\" is not a number");
    }
}
