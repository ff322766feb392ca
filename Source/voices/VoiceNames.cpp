#include "VoiceNames.h"

#include <cstring>

namespace lirovan::voices
{
namespace
{
    constexpr int longestName = 100;
    const char* const extension = ".json";

    bool isControl (juce::juce_wchar c)
    {
        return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x2028 || c == 0x2029;
    }

    // Whether `c`, after `previous` (0 at the start), is written as
    // %XX. A dot at the end would meet the extension's.
    bool needsEscape (juce::juce_wchar c, juce::juce_wchar previous, bool last)
    {
        if (c == '.')
            return previous == 0 || previous == '.' || last;
        return c < 0x80 && std::strchr ("/\\%:*?\"<>|", (char) c) != nullptr;
    }

    int hexValue (juce::juce_wchar c)
    {
        return juce::CharacterFunctions::getHexDigitValue (c);
    }
}

juce::String problemWithName (const juce::String& name)
{
    if (name.isEmpty())
        return "is empty";
    if (name.length() > longestName)
        return "is longer than " + juce::String (longestName) + " characters";
    for (auto p = name.getCharPointer(); ! p.isEmpty(); ++p)
        if (isControl (*p))
            return "holds a control character";
    if (name.trim() != name)
        return "begins or ends with a space";
    // Linux file names hold at most 255 bytes; escapes and UTF-8 take several a character.
    if (fileNameFor (name).getNumBytesAsUTF8() > 255)
        return "is too long for a file name";
    return {};
}

juce::String fileNameFor (const juce::String& name)
{
    juce::String result;
    juce::juce_wchar previous = 0;
    for (auto p = name.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;
        if (needsEscape (c, previous, (p + 1).isEmpty()))
            result << "%" << juce::String::toHexString ((int) c).toUpperCase().paddedLeft ('0', 2);
        else
            result += juce::String::charToString (c);
        previous = c;
    }
    return result + extension;
}

juce::String nameFromFileName (const juce::String& fileName)
{
    if (! fileName.endsWith (extension))
        return {};
    const auto stem = fileName.dropLastCharacters ((int) std::strlen (extension));

    // The escapes are of single bytes: every character written as one is ASCII.
    juce::String name;
    for (auto p = stem.getCharPointer(); ! p.isEmpty(); ++p)
    {
        auto c = *p;
        if (c == '%')
        {
            const auto high = hexValue (*++p);
            const auto low = high < 0 ? -1 : hexValue (*++p);
            if (low < 0)
                return {};
            c = (juce::juce_wchar) (high * 16 + low);
        }
        name += juce::String::charToString (c);
    }
    // Only the one spelling fileNameFor makes: two files never stand for one name.
    if (problemWithName (name).isNotEmpty() || fileNameFor (name) != fileName)
        return {};
    return name;
}
}
