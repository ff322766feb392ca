#include "Automation.h"
#include "ToolError.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

namespace lirovan::render
{
    namespace
    {
        // A strict reader for exactly the shape the file may have. A general
        // JSON reader would accept trailing garbage, quietly wrap huge
        // numbers or take single quotes; a render must not guess.
        class EventReader
        {
        public:
            explicit EventReader (const std::string& t) : text (t) {}

            std::vector<AutomationEvent> read()
            {
                std::vector<AutomationEvent> events;
                expect ('[', "the file must hold a JSON array of [sample, \"id\", value] events");

                if (! consumeIf (']'))
                {
                    do
                        events.push_back (readEvent (events.size()));
                    while (consumeIf (','));
                    expect (']', "expected ',' or ']' after an event");
                }

                skipSpace();
                if (pos != text.size())
                    fail ("unexpected text after the event list");

                std::stable_sort (events.begin(), events.end(),
                                  [] (const auto& a, const auto& b) { return a.sample < b.sample; });
                return events;
            }

        private:
            AutomationEvent readEvent (size_t index)
            {
                const auto what = "event " + std::to_string (index + 1);
                expect ('[', what + " must be an array [sample, \"id\", value]");

                AutomationEvent event;
                skipSpace();
                const auto sampleAt = pos;
                const auto sample = readNumber (what + ": the sample index must be a number");
                if (sample < 0.0 || sample != std::floor (sample) || sample > 9.0e15)
                {
                    pos = sampleAt;
                    fail (what + ": the sample index must be a whole number of at least 0");
                }
                event.sample = (int64_t) sample;

                expect (',', what + ": expected ',' after the sample index");
                event.id = readString (what + ": the parameter ID must be a string");
                expect (',', what + ": expected ',' after the parameter ID");

                skipSpace();
                if (matchWord ("true"))
                    event.value = 1.0;
                else if (matchWord ("false"))
                    event.value = 0.0;
                else
                    event.value = readNumber (what + ": the value must be a number, true or false");

                expect (']', what + " must have exactly three elements");
                return event;
            }

            double readNumber (const std::string& message)
            {
                skipSpace();
                const auto start = pos;

                // JSON's number grammar: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
                consumeIf ('-', false);
                if (peekDigit() && text[pos] == '0')
                    ++pos;
                else if (! digits())
                    fail (message);
                if (consumeIf ('.', false) && ! digits())
                    fail (message);
                if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E'))
                {
                    ++pos;
                    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-'))
                        ++pos;
                    if (! digits())
                        fail (message);
                }

                const auto token = text.substr (start, pos - start);
                const double value = std::strtod (token.c_str(), nullptr);
                if (! std::isfinite (value))
                {
                    pos = start;
                    fail (message + " (too large)");
                }
                return value;
            }

            juce::String readString (const std::string& message)
            {
                skipSpace();
                if (! consumeIf ('"', false))
                    fail (message);

                std::string result;
                while (pos < text.size() && text[pos] != '"')
                {
                    const auto c = (unsigned char) text[pos++];
                    if (c < 0x20)
                        fail ("control character inside a string");
                    if (c != '\\')
                    {
                        result += (char) c;
                        continue;
                    }
                    if (pos >= text.size())
                        break;
                    const char e = text[pos++];
                    switch (e)
                    {
                        case '"': case '\\': case '/': result += e; break;
                        case 'b': result += '\b'; break;
                        case 'f': result += '\f'; break;
                        case 'n': result += '\n'; break;
                        case 'r': result += '\r'; break;
                        case 't': result += '\t'; break;
                        case 'u':
                        {
                            if (pos + 4 > text.size())
                                fail ("bad \\u escape in a string");
                            const auto hex = text.substr (pos, 4);
                            if (hex.find_first_not_of ("0123456789abcdefABCDEF") != std::string::npos)
                                fail ("bad \\u escape in a string");
                            pos += 4;
                            result += juce::String::charToString ((juce::juce_wchar) std::strtol (hex.c_str(), nullptr, 16)).toStdString();
                            break;
                        }
                        default:
                            --pos;
                            fail ("bad escape in a string");
                    }
                }
                if (! consumeIf ('"', false))
                    fail ("unterminated string");
                return juce::String::fromUTF8 (result.data(), (int) result.size());
            }

            bool digits()
            {
                const auto start = pos;
                while (peekDigit())
                    ++pos;
                return pos > start;
            }

            bool peekDigit() const { return pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; }

            bool matchWord (const char* word)
            {
                const std::string w (word);
                if (text.compare (pos, w.size(), w) != 0)
                    return false;
                const auto after = pos + w.size();
                if (after < text.size() && std::isalnum ((unsigned char) text[after]))
                    return false;
                pos = after;
                return true;
            }

            void skipSpace()
            {
                while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t' || text[pos] == '\n' || text[pos] == '\r'))
                    ++pos;
            }

            bool consumeIf (char c, bool skipSpaceFirst = true)
            {
                if (skipSpaceFirst)
                    skipSpace();
                if (pos < text.size() && text[pos] == c)
                {
                    ++pos;
                    return true;
                }
                return false;
            }

            void expect (char c, const std::string& message)
            {
                if (! consumeIf (c))
                    fail (message);
            }

            [[noreturn]] void fail (const std::string& message) const
            {
                int line = 1, column = 1;
                for (size_t i = 0; i < std::min (pos, text.size()); ++i)
                {
                    if (text[i] == '\n') { ++line; column = 1; }
                    else                 { ++column; }
                }
                throw ToolError (message + " (line " + std::to_string (line) + ", column " + std::to_string (column) + ")");
            }

            const std::string& text;
            size_t pos = 0;
        };
    }

    std::vector<AutomationEvent> parseAutomation (const juce::String& text)
    {
        const auto utf8 = text.toStdString();
        return EventReader (utf8).read();
    }
}
