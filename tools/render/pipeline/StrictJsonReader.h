#pragma once

#include <juce_core/juce_core.h>

#include <string>

namespace lirovan::render
{
    // Reads JSON's tokens from a text one at a time, for readers of exactly
    // the shape a file may have. A general JSON reader would accept trailing
    // garbage, quietly wrap huge numbers or take single quotes; a render
    // must not guess. Every failure is a ToolError naming the line and
    // column it was found at.
    class StrictJsonReader
    {
    public:
        // Keeps a reference: `text` must outlive the reader.
        explicit StrictJsonReader (const std::string& t) : text (t) {}

        // A number by JSON's grammar, finite as a double.
        double readNumber (const std::string& message);
        juce::String readString (const std::string& message);

        // Takes `word` (true, false, null) when it stands here as a whole word.
        bool matchWord (const char* word);

        void skipSpace();
        bool consumeIf (char c, bool skipSpaceFirst = true);
        void expect (char c, const std::string& message);
        bool atEnd() const noexcept { return pos == text.size(); }

        // Where the reader stands, and a failure reported at an earlier place.
        size_t position() const noexcept { return pos; }
        [[noreturn]] void failAt (size_t at, const std::string& message);
        [[noreturn]] void fail (const std::string& message) const;

    private:
        void readEscape (std::string& result);
        bool digits();
        bool peekDigit() const { return pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; }

        const std::string& text;
        size_t pos = 0;
    };
}
