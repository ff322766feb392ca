// The one program as a VST3 host lists it: every program a validator or a
// host's preset menu reads must have a name.

#include "TortureSupport.h"

#define JUCE_VST3HEADERS_INCLUDE_HEADERS_ONLY 1
#include <juce_audio_processors/format_types/juce_VST3Headers.h>

#include <gtest/gtest.h>

using namespace torture;

namespace
{
    // The hosted plug-in's VST3 component, as JUCE 7.0.5's extensions visitor hands it out.
    Steinberg::Vst::IComponent* componentOf (juce::AudioPluginInstance& instance)
    {
        struct Visitor : juce::ExtensionsVisitor
        {
            void visitVST3Client (const VST3Client& client) override { component = client.getIComponentPtr(); }
            Steinberg::Vst::IComponent* component = nullptr;
        } visitor;
        instance.getExtensions (visitor);
        return visitor.component;
    }
} // namespace

TEST (HostedProgramList, EveryListedProgramHasAName)
{
    Hosted host;
    auto* component = componentOf (*host);
    ASSERT_NE (component, nullptr);

    Steinberg::Vst::IUnitInfo* units = nullptr;
    ASSERT_EQ (component->queryInterface (Steinberg::Vst::IUnitInfo::iid, reinterpret_cast<void**> (&units)), Steinberg::kResultOk);
    ASSERT_NE (units, nullptr);

    ASSERT_EQ (units->getProgramListCount(), 1);
    Steinberg::Vst::ProgramListInfo list {};
    ASSERT_EQ (units->getProgramListInfo (0, list), Steinberg::kResultTrue);
    ASSERT_EQ (list.programCount, 1);
    for (Steinberg::int32 i = 0; i < list.programCount; ++i)
    {
        Steinberg::Vst::String128 name {};
        ASSERT_EQ (units->getProgramName (list.id, i, name), Steinberg::kResultTrue);
        EXPECT_EQ (juce::String (juce::CharPointer_UTF16 (reinterpret_cast<const juce::CharPointer_UTF16::CharType*> (name))), "Default") << i;
    }
    units->release();
}
