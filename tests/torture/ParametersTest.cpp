// Every parameter swept and automated every block, from the audio thread and
// from another thread at once, and every value turned to text and back.

#include "HostedPlayer.h"
#include "PluginProcessor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

using namespace torture;

namespace
{
    // Text a user or a host script might type into a parameter's field.
    const char* const garbageTexts[] = {
        "", " ", "abc", "nan", "NaN", "-nan", "inf", "-inf", "Infinity", "1e30", "-1e30", "1e400",
        "12abc", "--5", "0x10", "5,5", "½", "∞", "On", "off", "TRUE", "yes", "%", "Hz", "dB",
        "99999999999999999999999999999999", "-0", "0.0.0", "\t\n", "e", ".", "-", "+", "1e-45",
    };

    std::string printable (const char* text)
    {
        return "\"" + juce::String (text).replace ("\n", "\\n").replace ("\t", "\\t").toStdString() + "\"";
    }

    bool inUnitRange (float v) { return std::isfinite (v) && v >= 0.0f && v <= 1.0f; }
}

//==============================================================================
// The audio thread automates every parameter every block (sweeps, exact
// bounds, random values), a second thread sets parameters at random at the
// same time, and the message thread keeps asking for values as text and
// for the state. Nothing may come out non-finite, and every saved value
// stays in its range.
TEST (HostedParameters, AutomatedEveryBlockFromTwoThreadsWhileTheMessageThreadReads)
{
    Hosted host;
    ASSERT_TRUE (host.setChannels (2));
    host->prepareToPlay (48000, 1024);

    std::vector<juce::AudioProcessorParameter*> params;
    for (const auto& info : parameterTable())
        params.push_back (&host.parameter (info.id));

    auto* const bypass = &host.parameter ("bypass");
    std::atomic<bool> stop { false };
    OutputCheck check;
    std::int64_t blocks = 0;

    std::thread audio ([&]
    {
        std::mt19937 random (11);
        std::uniform_real_distribution<float> unit (0.0f, 1.0f);
        std::uniform_int_distribution<int> size (1, 1024);
        Talker voice (48000.0, 3);
        juce::AudioBuffer<float> buffer (2, 1024);
        juce::MidiBuffer midi;
        std::int64_t position = 0;

        for (int b = 0; b < 2500; ++b)
        {
            for (size_t i = 0; i < params.size(); ++i)
            {
                float v = 0.0f;
                switch ((b / 200 + (int) i) % 4)
                {
                    case 0: v = (float) (b % 101) / 100.0f; break;       // sweep up
                    case 1: v = (b % 2 == 0) ? 0.0f : 1.0f; break;       // the bounds exactly
                    case 2: v = unit (random); break;
                    default: v = 1.0f - (float) (b % 37) / 36.0f; break; // sweep down
                }
                // Keep bypass mostly off so that the main step keeps running.
                if (params[i] == bypass && b % 400 > 30)
                    v = 0.0f;
                params[i]->setValue (v);
            }

            const int n = size (random);
            voice.fill (buffer, 0, n);
            juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), 2, n);
            host->processBlock (block, midi);
            check.scan (block, 2, n, position);
            position += n;
        }
        blocks = position;
        stop = true;
    });

    std::thread automation ([&]
    {
        std::mt19937 random (12);
        std::uniform_real_distribution<float> unit (0.0f, 1.0f);
        std::uniform_int_distribution<size_t> which (0, params.size() - 1);
        while (! stop)
        {
            const auto i = which (random);
            const float r = unit (random);
            params[i]->setValue (r < 0.1f ? 0.0f : (r > 0.9f ? 1.0f : r));
            std::this_thread::yield();
        }
    });

    // The message thread: text both ways and the saved state, all along.
    int reads = 0;
    while (! stop)
    {
        for (auto* p : params)
        {
            const auto text = p->getText (p->getValue(), 64);
            EXPECT_TRUE (inUnitRange (p->getValueForText (text))) << text;
        }
        const auto state = host.saveState();
        EXPECT_EQ (firstParameterOutOfRange (state), juce::String()) << "while automating";
        pumpMessages (1);
        ++reads;
    }

    audio.join();
    automation.join();

    EXPECT_GT (blocks, 48000 * 10);
    EXPECT_GT (reads, 10);
    EXPECT_EQ (check.nonFinite, 0);
    EXPECT_EQ (check.denormal, 0);
    EXPECT_EQ (firstParameterOutOfRange (host.saveState()), juce::String());
}

// Automation sent from the audio thread arrives: after one block the saved
// state holds the values the host sent, at both ends of every range.
TEST (HostedParameters, BoundsSentAsAutomationArriveExactly)
{
    Hosted host;
    host->prepareToPlay (48000, 256);
    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;

    for (float end : { 0.0f, 1.0f })
    {
        for (const auto& info : parameterTable())
            host.parameter (info.id).setValue (end);
        buffer.clear();
        host->processBlock (buffer, midi);

        const auto state = host.saveState();
        const auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
        ASSERT_NE (xml, nullptr);
        for (const auto& info : parameterTable())
            for (auto* child : xml->getChildWithTagNameIterator ("PARAM"))
            {
                if (child->getStringAttribute ("id") == info.id)
                {
                    EXPECT_EQ (child->getDoubleAttribute ("value"), end == 0.0f ? info.low : info.high) << info.id;
                }
            }
    }
}

// A misbehaving host sends normalised values outside 0..1, and non-finite
// ones, through the audio thread. The sound must stay finite, and what the
// plug-in then saves must still be in range.
TEST (HostedParameters, OutOfRangeAndNonFiniteAutomationFromAHost)
{
    Hosted host;
    host->prepareToPlay (48000, 512);
    const float hostile[] = { -0.5f, 1.5f, -1.0e30f, 1.0e30f, std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN(), 0.5f };

    size_t step = 0;
    const auto result = play (host, 48000, std::vector<int> (600, 512), false, 5, [&] (size_t b)
    {
        if (b % 20 != 0)
            return;
        for (const auto& info : parameterTable())
            host.parameter (info.id).setValue (hostile[(step + (size_t) (&info - parameterTable().data())) % std::size (hostile)]);
        ++step;
    });

    EXPECT_EQ (result.check.nonFinite, 0);
    EXPECT_EQ (result.check.denormal, 0);

    // Back to sane values: everything still works.
    for (const auto& info : parameterTable())
        host.parameter (info.id).setValue (0.25f);
    const auto after = play (host, 48000, std::vector<int> (100, 512), false, 6);
    EXPECT_TRUE (after.check.clean());
    EXPECT_EQ (firstParameterOutOfRange (host.saveState()), juce::String());
}

//==============================================================================
namespace
{
    // Value -> text -> value -> text must settle after one trip, and text
    // must never turn into a value outside 0..1.
    void checkTextRoundTrips (juce::AudioProcessorParameter& p, const juce::String& id,
                              const juce::RangedAudioParameter* ranged = nullptr)
    {
        SCOPED_TRACE (id.toStdString());
        const int steps = 400;
        for (int i = 0; i <= steps; ++i)
        {
            const float v = (float) i / (float) steps;
            const auto text = p.getText (v, 64);
            const float back = p.getValueForText (text);
            ASSERT_TRUE (inUnitRange (back)) << text << " from " << v;
            EXPECT_EQ (p.getText (back, 64), text) << "from " << v;
            EXPECT_EQ (p.getValueForText (p.getText (back, 64)), back) << text;

            if (p.isBoolean())
            {
                EXPECT_EQ (back, v >= 0.5f ? 1.0f : 0.0f) << text;
            }
            else if (ranged != nullptr)
            {
                // The text is the value to within the parameter's step.
                const auto& range = ranged->getNormalisableRange();
                EXPECT_NEAR (range.convertFrom0to1 (back), range.convertFrom0to1 (v), range.interval * 0.51f) << text;
            }
        }

        for (const char* garbage : garbageTexts)
        {
            const float v = p.getValueForText (juce::CharPointer_UTF8 (garbage));
            EXPECT_TRUE (inUnitRange (v)) << printable (garbage) << " gives " << v;
        }
    }
}

TEST (HostedParameters, ValueTextRoundTripsAreStableAndGarbageTextStaysInRange)
{
    Hosted host;
    for (const auto& info : parameterTable())
        checkTextRoundTrips (host.parameter (info.id), info.id);
}

// The same, straight on the processor's own parameters, where a fault is
// easier to pin down.
TEST (ProcessorParameters, ValueTextRoundTripsAreStableAndGarbageTextStaysInRange)
{
    LirovanAudioProcessor processor;
    for (const auto& info : parameterTable())
    {
        auto* p = processor.parameters.getParameter (info.id);
        checkTextRoundTrips (*p, info.id, p);
    }
}

// What the host does with a typed value: text to value, then that value set.
// A garbage text must not leave a parameter non-finite or out of range.
TEST (ProcessorParameters, TypedGarbageLeavesEveryParameterInRange)
{
    LirovanAudioProcessor processor;
    for (const auto& info : parameterTable())
    {
        auto* p = processor.parameters.getParameter (info.id);
        for (const char* garbage : garbageTexts)
        {
            p->setValueNotifyingHost (p->getValueForText (juce::CharPointer_UTF8 (garbage)));
            const float raw = processor.parameters.getRawParameterValue (info.id)->load();
            EXPECT_TRUE (std::isfinite (raw) && raw >= info.low && raw <= info.high)
                << info.id << " = " << raw << " after typing " << printable (garbage);
        }
    }
}
