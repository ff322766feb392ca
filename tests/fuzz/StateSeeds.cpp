// Writes the state fuzzer's seed corpus into the folder given: real saved
// states (fresh, with a learned voice, with the theme switched, with the
// root in lower case) and the damaged states that once broke the restore.

#include "StateFuzzSupport.h"

#include <cstdio>
#include <map>

namespace
{
    juce::MemoryBlock saved (LirovanAudioProcessor& p)
    {
        juce::MemoryBlock b;
        p.getStateInformation (b);
        return b;
    }

    juce::MemoryBlock binaryOf (const juce::XmlElement& xml)
    {
        juce::MemoryBlock b;
        juce::AudioProcessor::copyXmlToBinary (xml, b);
        return b;
    }

    std::unique_ptr<juce::XmlElement> xmlOf (const juce::MemoryBlock& b)
    {
        return juce::AudioProcessor::getXmlFromBinary (b.getData(), (int) b.getSize());
    }

    void setValue (juce::XmlElement& xml, const char* id, const juce::String& value, const char* attribute = "value")
    {
        for (auto* child : xml.getChildWithTagNameIterator ("PARAM"))
            if (child->getStringAttribute ("id") == id)
            {
                child->removeAttribute ("value");
                child->setAttribute (attribute, value);
            }
    }
}

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: lirovan-state-seeds FOLDER\n");
        return 2;
    }
    const juce::ScopedJuceInitialiser_GUI gui;
    const juce::File folder (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
    if (! folder.createDirectory())
    {
        std::fprintf (stderr, "lirovan-state-seeds: cannot create %s\n", argv[1]);
        return 1;
    }

    std::map<juce::String, juce::MemoryBlock> seeds;
    {
        LirovanAudioProcessor fresh;
        seeds["fresh.state"] = saved (fresh);
    }
    LirovanAudioProcessor p;
    statefuzz::prepareWithLearnedVoice (p);
    const auto withVoice = saved (p);
    seeds["voice.state"] = withVoice;

    p.parameters.state.setProperty ("darkMode", true, nullptr);
    seeds["voice-dark.state"] = saved (p);

    auto lower = xmlOf (withVoice);
    lower->setTagName ("state");
    seeds["lowercase-root.state"] = binaryOf (*lower);

    // Damaged states that broke the restore before.
    auto nan = xmlOf (withVoice);
    setValue (*nan, "amount", "nan");
    seeds["value-nan.state"] = binaryOf (*nan);

    auto binary = xmlOf (withVoice);
    setValue (*binary, "inGain", "-3.5", "base64:value");
    seeds["value-base64.state"] = binaryOf (*binary);

    auto absurd = xmlOf (withVoice);
    statefuzz::VoiceArray extreme {};
    for (size_t i = 0; i < extreme.size(); ++i)
        extreme[i] = i % 2 == 0 ? std::numeric_limits<float>::max() : std::numeric_limits<float>::lowest();
    extreme.back() = 300.0f;
    absurd->setAttribute ("voice", juce::Base64::toBase64 (extreme.data(), sizeof (float) * extreme.size()));
    seeds["voice-extreme.state"] = binaryOf (*absurd);

    // JUCE 7.0.5's XML reader: a processing instruction followed by text
    // inside an element, and a nesting deeper than its recursion can take.
    const auto framed = testsupport::framedState;
    seeds["processing-instruction.state"] = framed ("<?xml version=\"1.0\"?> <STATE><?x?>y</STATE>");
    seeds["deep-nesting.state"] = framed ("<?xml version=\"1.0\"?> <STATE>" + juce::String::repeatedString ("<a>", 20000) + "</STATE>");

    for (const auto& [name, bytes] : seeds)
        if (! folder.getChildFile (name).replaceWithData (bytes.getData(), bytes.getSize()))
        {
            std::fprintf (stderr, "lirovan-state-seeds: cannot write %s\n", name.toRawUTF8());
            return 1;
        }

    std::printf ("%d seeds in %s\n", (int) seeds.size(), folder.getFullPathName().toRawUTF8());
    return 0;
}
