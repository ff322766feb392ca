#include "HostedPlugin.h"
#include "ToolError.h"

#include "PluginProcessor.h"
#include "RenderToolSupport.h"

#include <gtest/gtest.h>

using namespace lirovan::render;

TEST (RenderHostedPlugin, ReachesEveryParameterByItsOwnId)
{
    // The bundle's parameters, found through the wrapper's numbering of the
    // IDs, are the processor's parameters of the same name and range.
    HostedPlugin hosted (juce::File (rendertest::bundlePath()));
    LirovanAudioProcessor reference;

    for (auto* p : reference.getParameters())
    {
        auto* own = dynamic_cast<juce::RangedAudioParameter*> (p);
        ASSERT_NE (own, nullptr);
        auto& remote = hosted.parameter (own->getParameterID());
        EXPECT_EQ (remote.getName (64), own->getName (64)) << own->getParameterID();
        EXPECT_NEAR (remote.getDefaultValue(), own->getDefaultValue(), 1.0e-6f) << own->getParameterID();
    }

    EXPECT_THROW (hosted.parameter ("loudness"), ToolError);
    EXPECT_EQ (&hosted.parameter ("bypass"), hosted.instance().getBypassParameter());
}

TEST (RenderHostedPlugin, StateBytesCrossTheHostUnchanged)
{
    HostedPlugin hosted (juce::File (rendertest::bundlePath()));

    // A state saved by the processor itself, with non-default parameters.
    LirovanAudioProcessor source;
    source.parameters.getParameter ("amount")->setValueNotifyingHost (0.33f);
    source.parameters.getParameter ("listen")->setValueNotifyingHost (1.0f);
    juce::MemoryBlock saved;
    source.getStateInformation (saved);

    hosted.restoreState (saved);
    const auto back = hosted.saveState();

    // The same bytes come back: the wrapper's own trailer is gone.
    EXPECT_EQ (back, saved);
    EXPECT_NEAR (hosted.parameter ("amount").getValue(), 0.33f, 1.0e-6f);
    EXPECT_EQ (hosted.parameter ("listen").getValue(), 1.0f);
}

TEST (RenderHostedPlugin, RefusesWhatIsNotThePlugin)
{
    rendertest::ScratchFolder scratch;
    scratch.file ("empty.vst3").createDirectory();
    scratch.file ("plain.vst3").replaceWithText ("not a bundle");

    for (const auto& bundle : { scratch.file ("missing.vst3"), scratch.file ("empty.vst3"), scratch.file ("plain.vst3"),
                                scratch.path() })
        EXPECT_THROW (HostedPlugin { bundle }, ToolError) << bundle.getFullPathName();
}

TEST (RenderHostedPlugin, UnwrapDropsOnlyTheWrappersTrailer)
{
    juce::MemoryBlock own ("VC2!abc", 7);
    EXPECT_EQ (HostedPlugin::unwrapComponentState (HostedPlugin::wrapComponentState (own)), own);

    // What the wrapper streams: the state, 8 zero bytes, no private data,
    // its size (0) and the marker.
    juce::MemoryOutputStream streamed;
    streamed.write (own.getData(), own.getSize());
    streamed.writeInt64 (0);
    streamed.writeInt64 (0);
    streamed << "JUCEPrivateData";
    EXPECT_EQ (HostedPlugin::unwrapComponentState (HostedPlugin::wrapComponentState (streamed.getMemoryBlock())), own);

    EXPECT_TRUE (HostedPlugin::unwrapComponentState (juce::MemoryBlock ("junk", 4)).isEmpty());
}
