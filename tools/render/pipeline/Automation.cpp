/*
 * Turns the automation file's text into events sorted by sample. EventReader wraps a
 * StrictJsonReader. read() walks the outer array, and readEvent() walks each [sample, "id", value]
 * triple. Every fault is reported through the reader's fail calls at the position where it was
 * found.
 */
#include "Automation.h"
#include "StrictJsonReader.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace lirovan::render
{
    namespace
    {
        // The file is a JSON array of [sample, "id", value] events, and
        // nothing else.
        class EventReader
        {
        public:
            explicit EventReader (const std::string& t) : json (t) {}

            std::vector<AutomationEvent> read()
            {
                std::vector<AutomationEvent> events;
                json.expect ('[', "the file must hold a JSON array of [sample, \"id\", value] events");

                // "[]" gives no events. Otherwise the do-while needs a whole event after '[' and
                // after every ',', so a trailing comma fails in readEvent's expect ('[').
                if (! json.consumeIf (']'))
                {
                    do
                        events.push_back (readEvent (events.size()));
                    while (json.consumeIf (','));
                    json.expect (']', "expected ',' or ']' after an event");
                }

                json.skipSpace();
                if (! json.atEnd())
                    json.fail ("unexpected text after the event list");

                // Stable, so events at the same sample keep the order they had in the file.
                std::stable_sort (events.begin(), events.end(),
                                  [] (const auto& a, const auto& b) { return a.sample < b.sample; });
                return events;
            }

        private:
            AutomationEvent readEvent (size_t index)
            {
                // Events are counted from 1 in messages, so the first triple is "event 1".
                const auto what = "event " + std::to_string (index + 1);
                json.expect ('[', what + " must be an array [sample, \"id\", value]");

                AutomationEvent event;
                json.skipSpace();
                // The start of the number is kept so that a bad index is reported where it begins,
                // not after it has been read.
                const auto sampleAt = json.position();
                const auto sample = json.readNumber (what + ": the sample index must be a number");
                // Negative, fractional and very large indices are all rejected. Below 9e15 a
                // double still holds every whole number exactly, so the cast to int64_t is exact.
                // For example, 12.5 and -3 fail here, and 48000 passes.
                if (sample < 0.0 || sample != std::floor (sample) || sample > 9.0e15)
                    json.failAt (sampleAt, what + ": the sample index must be a whole number of at least 0");
                event.sample = (int64_t) sample;

                json.expect (',', what + ": expected ',' after the sample index");
                event.id = json.readString (what + ": the parameter ID must be a string");
                json.expect (',', what + ": expected ',' after the parameter ID");

                json.skipSpace();
                if (json.matchWord ("true"))
                    event.value = 1.0;
                else if (json.matchWord ("false"))
                    event.value = 0.0;
                else
                    event.value = json.readNumber (what + ": the value must be a number, true or false");

                json.expect (']', what + " must have exactly three elements");
                return event;
            }

            StrictJsonReader json;
        };
    }

    std::vector<AutomationEvent> parseAutomation (const juce::String& text)
    {
        const auto utf8 = text.toStdString();
        return EventReader (utf8).read();
    }
}
