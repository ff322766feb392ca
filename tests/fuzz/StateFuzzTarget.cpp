// Fuzz target: arbitrary bytes handed to setStateInformation of a processor
// that holds a learned voice and parameters away from their defaults.
// After each input the processor plays four frames of a voice; the target
// stops the run (abort) when
//   - bytes the processor cannot read changed its state,
//   - a parameter is non-finite or outside its range,
//   - a readable state whose "voice" is damaged replaced the learned voice,
//   - the output or anything the engine carries is non-finite.

#include "StateFuzzSupport.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{
    [[noreturn]] void fail (const juce::String& what)
    {
        std::fprintf (stderr, "state fuzz: %s\n", what.toRawUTF8());
        std::abort();
    }

    struct Fixture
    {
        Fixture()
        {
            LirovanAudioProcessor p;
            statefuzz::prepareWithLearnedVoice (p);
            p.getStateInformation (baseline);
            statefuzz::fillVoice (voice);
        }

        juce::ScopedJuceInitialiser_GUI gui; // the parameter tree's timer wants a message manager
        juce::MemoryBlock baseline;
        juce::AudioBuffer<float> voice { 2, 4 * 1024 };
    };

    Fixture& fixture()
    {
        static Fixture f;
        return f;
    }
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    auto& f = fixture();
    const int length = (int) std::min<std::size_t> (size, INT_MAX);

    LirovanAudioProcessor p;
    p.prepareToPlay (48000.0, 1024);
    p.setStateInformation (f.baseline.getData(), (int) f.baseline.getSize());
    juce::AudioBuffer<float> block (2, 1024);
    juce::MidiBuffer midi;
    block.clear();
    p.processBlock (block, midi);

    juce::MemoryBlock before;
    p.getStateInformation (before);
    const auto voiceBefore = statefuzz::publishedVoiceOf (p);

    p.setStateInformation (data, length);

    // Where JUCE 7.0.5's reader would hang or overflow, only the
    // invariants below that need no parse are checked.
    const bool classified = ! statefuzz::parserTrap (data, size);
    const auto xml = classified ? juce::AudioProcessor::getXmlFromBinary (data, length) : nullptr;
    const bool readable = xml != nullptr && xml->getTagName().equalsIgnoreCase ("STATE");

    if (! classified)
    {
    }
    else if (! readable)
    {
        juce::MemoryBlock after;
        p.getStateInformation (after);
        if (after != before)
            fail ("bytes that are no state changed the state");
    }
    else if (! statefuzz::decodesToAVoice (*xml))
    {
        const auto voiceAfter = statefuzz::publishedVoiceOf (p);
        if (std::memcmp (voiceAfter.data(), voiceBefore.data(), sizeof (float) * voiceBefore.size()) != 0)
            fail ("a damaged voice replaced the learned one");
    }

    if (const auto what = statefuzz::firstParameterOutOfRange (p); what.isNotEmpty())
        fail ("parameter " + what);

    for (int i = 0; i < 4; ++i)
    {
        for (int c = 0; c < 2; ++c)
            block.copyFrom (c, 0, f.voice, c, i * 1024, 1024);
        p.processBlock (block, midi);
        for (int c = 0; c < 2; ++c)
            for (int s = 0; s < 1024; ++s)
                if (! std::isfinite (block.getSample (c, s)))
                    fail ("non-finite output");
    }

    if (const auto what = statefuzz::firstNonFiniteEngineValue (p.engine); what.isNotEmpty())
        fail ("non-finite engine value " + what);
    if (const auto what = statefuzz::firstParameterOutOfRange (p); what.isNotEmpty())
        fail ("parameter after playing " + what);

    return 0;
}
