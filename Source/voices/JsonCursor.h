#pragma once

#include <juce_core/juce_core.h>

#include <string>

namespace lirovan::voices
{
// Reads JSON's tokens one at a time, strictly by JSON's grammar, for a
// reader of exactly the shape a profile has. It never throws and never
// recurses: the first failure is kept with the line and column it was
// found at, and every later call fails too. A damaged file costs a
// message, not a crash, whatever is in it.
class JsonCursor
{
public:
    explicit JsonCursor (std::string t) : text (std::move (t)) {}

    bool readNumber (double& value);
    bool readString (juce::String& value);
    bool expect (char c);
    // Takes `c` after any white space when it comes next.
    bool take (char c);
    // Skips one value of any kind, nested up to a fixed depth.
    bool skipValue();
    // Only white space left.
    bool atEnd();

    bool failed() const noexcept { return error.isNotEmpty(); }
    // The first failure, with its line and column; empty when none.
    const juce::String& problem() const noexcept { return error; }
    // Records a failure at the current place (the first one only).
    bool fail (const juce::String& message);

private:
    void skipSpace();
    bool digits();
    bool readWord (const char* word);

    std::string text;
    size_t pos = 0;
    juce::String error;
};
}
