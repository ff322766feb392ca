#include "SavedState.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <cstring>
#include <map>

namespace lirovan::savedState
{

namespace
{
    constexpr size_t voiceBytes = Engine::voiceSize * sizeof (float);
}

juce::String voiceToBase64 (const Engine::Voice& voice)
{
    juce::MemoryBlock bytes (voiceBytes);
    for (size_t i = 0; i < voice.size(); ++i)
    {
        uint32_t bits = 0;
        std::memcpy (&bits, &voice[i], sizeof (bits));
        bits = juce::ByteOrder::swapIfBigEndian (bits);
        std::memcpy (static_cast<char*> (bytes.getData()) + i * sizeof (float), &bits, sizeof (bits));
    }
    return juce::Base64::toBase64 (bytes.getData(), bytes.getSize());
}

std::optional<Engine::Voice> voiceFromBase64 (const juce::String& text)
{
    juce::MemoryOutputStream decoded;
    if (! juce::Base64::convertFromBase64 (decoded, text) || decoded.getDataSize() != voiceBytes)
        return std::nullopt;

    Engine::Voice voice {};
    for (size_t i = 0; i < voice.size(); ++i)
    {
        uint32_t bits = 0;
        std::memcpy (&bits, static_cast<const char*> (decoded.getData()) + i * sizeof (float), sizeof (bits));
        bits = juce::ByteOrder::swapIfBigEndian (bits);
        std::memcpy (&voice[i], &bits, sizeof (bits));
    }
    return voice;
}

namespace
{
    constexpr const char* voiceKey = "voice";
    constexpr const char* voiceRateKey = "voiceRate";

    // Shortest text that reads back as the same number.
    template <typename Number>
    std::string exactText (Number value)
    {
        char text[32];
        const auto [end, error] = std::to_chars (text, text + sizeof (text), value);
        return error == std::errc() ? std::string (text, end) : std::string();
    }
}

juce::String voiceRateText (double countedAtRate, float count)
{
    if (! Engine::supportsRate (countedAtRate))
        return {};
    return exactText (countedAtRate) + " " + exactText (count);
}

double rateFromText (const juce::String& text, float count)
{
    const auto stored = text.toStdString();
    const char* const last = stored.data() + stored.size();
    double rate = 0.0;
    float storedCount = 0.0f;
    const auto [afterRate, rateError] = std::from_chars (stored.data(), last, rate);
    if (rateError != std::errc() || afterRate == last || *afterRate != ' ')
        return 0.0;
    const auto [afterCount, countError] = std::from_chars (afterRate + 1, last, storedCount);
    if (countError != std::errc() || afterCount != last || storedCount != count)
        return 0.0;
    return Engine::supportsRate (rate) ? rate : 0.0;
}

void storeVoice (juce::ValueTree& state, const Engine::Voice& voice, double countedAtRate)
{
    const float count = voice.back();
    if (! (count > 0.5f))
        return;
    state.setProperty (voiceKey, voiceToBase64 (voice), nullptr);
    if (const auto rate = voiceRateText (countedAtRate, count); rate.isNotEmpty())
        state.setProperty (voiceRateKey, rate, nullptr);
}

RestoredVoice takeVoice (juce::ValueTree& state)
{
    RestoredVoice restored;
    const auto text = state.getProperty (voiceKey).toString();
    const auto rate = state.getProperty (voiceRateKey).toString();
    state.removeProperty (voiceKey, nullptr);
    state.removeProperty (voiceRateKey, nullptr);

    restored.present = text.isNotEmpty();
    if (restored.present)
        restored.voice = voiceFromBase64 (text);
    if (restored.voice)
        restored.countedAtRate = rateFromText (rate, restored.voice->back());
    return restored;
}

bool safeToParse (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 8)
        return true; // too short for the reader to parse anything

    const auto declared = (int) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4));
    const auto* text = static_cast<const char*> (data) + 8;
    const int length = juce::jmin (sizeInBytes - 8, juce::jmax (0, declared));

    // Quotes are not followed: the writer escapes '<' and '>' inside
    // attribute values, so in a saved state every '<' and '/>' is markup,
    // and a damaged attribute cannot hide markup from this scan that the
    // reader would then act on.
    constexpr int deepest = 32;
    int depth = 0;

    for (int i = 0; i < length && text[i] != 0; ++i)
    {
        const char c = text[i];
        if ((unsigned char) c >= 0x80)
            return false;

        if (c == '<')
        {
            const char next = i + 1 < length ? text[i + 1] : 0;
            if (next == '!' || (next == '?' && i > 0))
                return false;
            if (next == '/')
                --depth;
            else if (next != '?' && ++depth > deepest)
                return false;
        }
        else if (c == '/' && i + 1 < length && text[i + 1] == '>')
        {
            --depth;
        }
    }
    return true;
}

void dropBinaryAttributes (juce::XmlElement& element)
{
    for (int i = element.getNumAttributes(); --i >= 0;)
        if (element.getAttributeName (i).startsWith ("base64:"))
            element.removeAttribute (element.getAttributeName (i));

    for (auto* child : element.getChildIterator())
        dropBinaryAttributes (*child);
}

namespace
{
    // A stored value as a number, read the way JUCE 7.0.5 reads one
    // (leading spaces, the longest number at the start, 0 when there is
    // none) but without its reader, whose exponent arithmetic overflows on
    // digits a damaged project can hold, and independent of the locale.
    double numberOf (const juce::var& value)
    {
        if (! value.isString())
            return (double) value;

        const auto text = value.toString().trimStart().toStdString();
        const char* first = text.data();
        const char* last = first + text.size();
        const bool negative = first != last && *first == '-';
        if (first != last && (*first == '+' || *first == '-'))
            ++first;

        double number = 0.0;
        const auto [end, error] = std::from_chars (first, last, number);
        if (end == first)
            return 0.0;
        if (error == std::errc::result_out_of_range)
        {
            // Too large or too small to hold: which one the exponent says.
            const auto exponent = std::find_if (first, end, [] (char c) { return c == 'e' || c == 'E'; });
            number = (exponent != end && exponent + 1 != end && exponent[1] == '-')
                         ? 0.0 : std::numeric_limits<double>::infinity();
        }
        return negative ? -number : number;
    }
}

juce::ValueTree legalState (const juce::ValueTree& restored, juce::AudioProcessor& processor)
{
    static const juce::Identifier paramType ("PARAM"), idKey ("id"), valueKey ("value");

    std::map<juce::String, juce::RangedAudioParameter*> byId; // in the order of their IDs
    for (auto* p : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
            byId[ranged->paramID] = ranged;

    juce::ValueTree legal (restored.getType());
    legal.copyPropertiesFrom (restored, nullptr);

    std::map<juce::String, juce::ValueTree> stored; // the last "PARAM" of an ID wins, as when restoring
    for (const auto& child : restored)
    {
        const auto id = child.getProperty (idKey).toString();
        if (child.hasType (paramType) && byId.count (id) != 0)
            stored[id] = child;
        else
            legal.appendChild (child.createCopy(), nullptr);
    }

    for (const auto& [id, parameter] : byId)
    {
        // No "PARAM": the value stays, except for a parameter newer than the
        // state, which starts at its default (live mode is off in a project
        // saved before it existed, the tone is neutral).
        const bool newerThanState = id == "live" || id == "tone";
        float normalised = newerThanState ? parameter->getDefaultValue() : parameter->getValue();
        if (const auto it = stored.find (id); it != stored.end())
        {
            const auto& value = it->second.getProperty (valueKey);
            const auto number = value.isVoid() ? std::numeric_limits<float>::quiet_NaN() : (float) numberOf (value);
            normalised = std::isnan (number) ? parameter->getDefaultValue() : parameter->convertTo0to1 (number);
        }
        legal.appendChild (juce::ValueTree (paramType, { { idKey, id }, { valueKey, parameter->convertFrom0to1 (normalised) } }),
                           nullptr);
    }
    return legal;
}

} // namespace lirovan::savedState
