/*
 * Implements the cursor's readers over a std::string with one byte position. Each reader stops at
 * once once a failure is recorded. Readers that require a token call fail(), which keeps the first
 * message with its line and column and returns false. readNumber and readString check JSON's
 * grammar themselves before converting. skipValue walks nested values in a loop, reusing take,
 * readString and readNumber.
 */
#include "JsonCursor.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace lirovan::voices
{
namespace
{
    // Deeper than any profile needs; the limit keeps skipping bounded.
    constexpr int deepestNesting = 32;

    bool isDigit (char c) { return c >= '0' && c <= '9'; }
}

// Returns false in every case so readers can return fail(...) directly. Line and column come from
// scanning up to pos: each newline adds a line and resets the column to 1, so columns count bytes.
bool JsonCursor::fail (const juce::String& message)
{
    if (failed())
        return false;
    int line = 1, column = 1;
    for (size_t i = 0; i < std::min (pos, text.size()); ++i)
    {
        column = text[i] == '\n' ? 1 : column + 1;
        line += text[i] == '\n' ? 1 : 0;
    }
    error = message + " (line " + juce::String (line) + ", column " + juce::String (column) + ")";
    return false;
}

void JsonCursor::skipSpace()
{
    // std::strchr also matches its set's terminating NUL, so the '\0' test keeps a NUL byte from
    // counting as white space.
    while (pos < text.size() && std::strchr (" \t\r\n", text[pos]) != nullptr && text[pos] != '\0')
        ++pos;
}

bool JsonCursor::take (char c)
{
    if (failed())
        return false;
    skipSpace();
    if (pos < text.size() && text[pos] == c)
    {
        ++pos;
        return true;
    }
    return false;
}

bool JsonCursor::expect (char c)
{
    if (take (c))
        return true;
    return fail (pos < text.size() ? juce::String ("expected '") + c + "'" : juce::String ("the text ends early"));
}

bool JsonCursor::atEnd()
{
    skipSpace();
    return ! failed() && pos == text.size();
}

bool JsonCursor::digits()
{
    const auto start = pos;
    while (pos < text.size() && isDigit (text[pos]))
        ++pos;
    return pos > start;
}

bool JsonCursor::readNumber (double& value)
{
    if (failed())
        return false;
    skipSpace();
    const auto start = pos;
    // -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
    if (pos < text.size() && text[pos] == '-')
        ++pos;
    // A leading 0 takes no more digits, so 012 reads 0 and leaves 12 for the next read.
    if (pos < text.size() && text[pos] == '0')
        ++pos;
    else if (! digits())
        return fail ("expected a number");
    if (pos < text.size() && text[pos] == '.' && (++pos, ! digits()))
        return fail ("expected a number");
    if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E'))
    {
        ++pos;
        if (pos < text.size() && (text[pos] == '+' || text[pos] == '-'))
            ++pos;
        if (! digits())
            return fail ("expected a number");
    }
    // Only the span checked above reaches strtod, so forms such as hex, inf or nan, which strtod
    // would accept, never get this far.
    value = std::strtod (text.substr (start, pos - start).c_str(), nullptr);
    if (! std::isfinite (value))
    {
        // Rewinding puts the reported line and column at the number's start; 1e999 overflows to
        // infinity and fails here.
        pos = start;
        return fail ("a number too large");
    }
    return true;
}

bool JsonCursor::readString (juce::String& value)
{
    if (failed())
        return false;
    skipSpace();
    if (pos >= text.size() || text[pos] != '"')
        return fail ("expected a string");
    ++pos;

    std::string bytes;
    while (pos < text.size() && text[pos] != '"')
    {
        // Bytes are copied raw and checked as UTF-8 only after the closing quote; JSON requires
        // bytes below 0x20 to be escaped.
        const auto c = (unsigned char) text[pos++];
        if (c < 0x20)
            return fail ("a control character inside a string");
        if (c != '\\')
        {
            bytes += (char) c;
            continue;
        }
        // A backslash as the last byte leaves the loop, and the end check below then reports a
        // string that does not end.
        if (pos >= text.size())
            break;
        const char e = text[pos++];
        const char* plain = std::strchr ("\"\\/bfnrt", e);
        if (plain != nullptr && e != '\0' && e != 'u')
        {
            static const char meaning[] = "\"\\/\b\f\n\r\t";
            bytes += meaning[plain - "\"\\/bfnrt"];
            continue;
        }
        if (e != 'u' || pos + 4 > text.size() || text.substr (pos, 4).find_first_not_of ("0123456789abcdefABCDEF") != std::string::npos)
            return fail ("a bad escape in a string");
        const auto code = (juce::juce_wchar) std::strtol (text.substr (pos, 4).c_str(), nullptr, 16);
        pos += 4;
        // Surrogates stand for nothing on their own here; a name needs none.
        if (code >= 0xd800 && code <= 0xdfff)
            return fail ("a UTF-16 surrogate escape in a string");
        bytes += juce::String::charToString (code).toStdString();
    }
    if (pos >= text.size())
        return fail ("a string that does not end");
    ++pos;
    if (! juce::CharPointer_UTF8::isValidString (bytes.data(), (int) bytes.size()))
        return fail ("a string that is not UTF-8");
    value = juce::String::fromUTF8 (bytes.data(), (int) bytes.size());
    return true;
}

bool JsonCursor::readWord (const char* word)
{
    const auto n = std::strlen (word);
    if (text.compare (pos, n, word) != 0)
        return false;
    pos += n;
    return true;
}

bool JsonCursor::skipValue()
{
    // One value, its nesting kept as a count of open brackets of each
    // kind in a small stack rather than on the call stack.
    char open[deepestNesting];
    // open records the bracket of each unclosed level; expectValue says whether a value comes next
    // or a comma or close.
    int depth = 0;
    bool expectValue = true;
    while (! failed())
    {
        skipSpace();
        if (expectValue)
        {
            double number = 0.0;
            juce::String string;
            if (take ('[') || take ('{'))
            {
                if (depth == deepestNesting)
                    return fail ("values nested too deeply");
                open[depth++] = text[pos - 1];
                const char close = open[depth - 1] == '[' ? ']' : '}';
                // An empty [] or {} closes at once and counts as a finished value; an object
                // otherwise needs its first key and colon, and an array loops back for its first
                // element.
                if (take (close))
                    --depth;
                else if (open[depth - 1] == '{' && ! (readString (string) && expect (':')))
                    return false;
                else
                    continue;
            }
            else if (pos < text.size() && text[pos] == '"')
            {
                if (! readString (string))
                    return false;
            }
            else if (! (readWord ("true") || readWord ("false") || readWord ("null")) && ! readNumber (number))
            {
                return false;
            }
            expectValue = false;
        }
        // A value finished at depth 0 ends the skip. Inside a container, the next token must close
        // it or be a comma, followed in an object by a key and colon.
        if (depth == 0)
            return true;
        const char close = open[depth - 1] == '[' ? ']' : '}';
        if (take (close))
        {
            --depth;
            continue;
        }
        if (! expect (','))
            return false;
        juce::String key;
        if (open[depth - 1] == '{' && ! (readString (key) && expect (':')))
            return false;
        expectValue = true;
    }
    return false;
}
}
