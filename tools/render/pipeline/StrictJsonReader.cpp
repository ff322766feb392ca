/*
 * Implements the strict token reader. Each read skips JSON whitespace first, moves pos only over
 * what it accepts, and on a mismatch throws through fail(), which turns pos into a 1-based line
 * and column. readNumber and readString check the text against JSON's grammar before converting
 * it, and readEscape handles the character after each backslash.
 */
#include "StrictJsonReader.h"
#include "ToolError.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace lirovan::render
{
    double StrictJsonReader::readNumber (const std::string& message)
    {
        skipSpace();
        const auto start = pos;

        // JSON's number grammar: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
        consumeIf ('-', false);
        // A leading 0 stands alone. For "012" only the 0 is taken, and "12" is left unread.
        if (peekDigit() && text[pos] == '0')
            ++pos;
        else if (! digits())
            fail (message);
        // A dot must be followed by at least one digit, so "1." fails and "1.5" passes.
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
        // strtod sees only the checked token, so it cannot read past it. An overflow such as 1e999
        // comes back infinite and is reported at the number's start.
        const double value = std::strtod (token.c_str(), nullptr);
        if (! std::isfinite (value))
            failAt (start, message + " (too large)");
        return value;
    }

    juce::String StrictJsonReader::readString (const std::string& message)
    {
        skipSpace();
        if (! consumeIf ('"', false))
            fail (message);

        std::string result;
        while (pos < text.size() && text[pos] != '"')
        {
            const auto c = (unsigned char) text[pos++];
            // Raw control characters, newlines included, are refused, because JSON requires them
            // to be escaped.
            if (c < 0x20)
                fail ("control character inside a string");
            // A backslash at the very end of the text is skipped, and the missing closing quote is
            // then reported.
            if (c != '\\')
                result += (char) c;
            else if (pos < text.size())
                readEscape (result);
        }
        if (! consumeIf ('"', false))
            fail ("unterminated string");
        // The bytes are gathered as UTF-8 and decoded once at the end.
        return juce::String::fromUTF8 (result.data(), (int) result.size());
    }

    // The character after a backslash, and the four hex digits of \u.
    void StrictJsonReader::readEscape (std::string& result)
    {
        const char e = text[pos++];
        switch (e)
        {
            case '"':
            case '\\':
            case '/':
                result += e;
                break;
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
                // The code unit is converted to its UTF-8 bytes and appended to the byte string.
                result += juce::String::charToString ((juce::juce_wchar) std::strtol (hex.c_str(), nullptr, 16)).toStdString();
                break;
            }
            default:
                // Stepping back makes the error point at the bad escape character itself.
                --pos;
                fail ("bad escape in a string");
        }
    }

    bool StrictJsonReader::digits()
    {
        const auto start = pos;
        while (peekDigit())
            ++pos;
        return pos > start;
    }

    bool StrictJsonReader::matchWord (const char* word)
    {
        const std::string w (word);
        if (text.compare (pos, w.size(), w) != 0)
            return false;
        const auto after = pos + w.size();
        // The word must end before an alphanumeric character, so "nullx" does not match null. pos
        // moves only on a match.
        if (after < text.size() && std::isalnum ((unsigned char) text[after]))
            return false;
        pos = after;
        return true;
    }

    void StrictJsonReader::skipSpace()
    {
        while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t' || text[pos] == '\n' || text[pos] == '\r'))
            ++pos;
    }

    bool StrictJsonReader::consumeIf (char c, bool skipSpaceFirst)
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

    void StrictJsonReader::expect (char c, const std::string& message)
    {
        // consumeIf skips whitespace first by default, so expect() tolerates spaces before `c`.
        if (! consumeIf (c))
            fail (message);
    }

    void StrictJsonReader::failAt (size_t at, const std::string& message)
    {
        // Moving pos back lets fail() report where a token began rather than where reading
        // stopped.
        pos = at;
        fail (message);
    }

    void StrictJsonReader::fail (const std::string& message) const
    {
        int line = 1, column = 1;
        for (size_t i = 0; i < std::min (pos, text.size()); ++i)
        {
            if (text[i] == '\n')
            {
                ++line;
                column = 1;
            }
            else
            {
                ++column;
            }
        }
        throw ToolError (message + " (line " + std::to_string (line) + ", column " + std::to_string (column) + ")");
    }
}
