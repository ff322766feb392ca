/*
 * Builds a table of the reference processor's ranged parameters and turns values typed on the
 * command line or read from automation into normalised values, throwing ToolError for any bad one.
 * The constructor fills the table once. indexOf maps an ID to an index, and normalise and
 * parseValue take that index without checking it, so it must come from indexOf.
 */
#include "ParameterTable.h"
#include "Options.h"
#include "ToolError.h"

namespace lirovan::render
{
    ParameterTable::ParameterTable (juce::AudioProcessor& reference)
    {
        for (auto* p : reference.getParameters())
        {
            // Parameters that are not RangedAudioParameter get no entry, so indexOf rejects their
            // IDs.
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
            {
                Entry e;
                e.id = ranged->getParameterID();
                e.name = ranged->getName (64);
                e.unit = ranged->getLabel();
                e.range = ranged->getNormalisableRange();
                e.isSwitch = ranged->isBoolean();
                table.push_back (e);
            }
        }
    }

    int ParameterTable::indexOf (const juce::String& id) const
    {
        // A linear search where the first match wins if two entries share an ID.
        for (size_t i = 0; i < table.size(); ++i)
            if (table[i].id == id)
                return (int) i;

        // The error names every ID the table knows, so a mistyped ID shows its alternatives.
        juce::StringArray known;
        for (const auto& e : table)
            known.add (e.id);
        throw ToolError ("unknown parameter ID \"" + id.toStdString() + "\" (known: "
                         + known.joinIntoString (", ").toStdString() + ")");
    }

    float ParameterTable::normalise (int index, double value) const
    {
        const auto& e = table[(size_t) index];
        const auto shown = juce::String (value, 6, false);

        if (e.isSwitch)
        {
            // The comparison is exact, so 0.5 is rejected, and 0 or 1 is already the normalised
            // value.
            if (value != 0.0 && value != 1.0)
                throw ToolError (e.id.toStdString() + "=" + shown.toStdString() + " is not a switch value (0 or 1)");
            return (float) value;
        }

        const auto low = (double) e.range.start, high = (double) e.range.end;
        // The test is written negated so that NaN, which fails every comparison, is rejected as
        // out of range too.
        if (! (value >= low && value <= high))
            throw ToolError (e.id.toStdString() + "=" + shown.toStdString() + " is out of range ("
                             + juce::String (low).toStdString() + " to " + juce::String (high).toStdString()
                             + (e.unit.isNotEmpty() ? " " + e.unit.toStdString() : std::string()) + ")");

        // For a linear range 0 to 10, a value of 2.5 gives 0.25; a skewed range maps it by its own
        // curve.
        return e.range.convertTo0to1 ((float) value);
    }

    double ParameterTable::parseValue (int index, const juce::String& text) const
    {
        const auto& e = table[(size_t) index];

        // The words are matched without regard to case, and any other text falls through to the
        // number parse, so a switch also accepts "1".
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
