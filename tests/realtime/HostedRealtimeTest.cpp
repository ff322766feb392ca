// The built VST3 as a host runs it: loaded with JUCE 7.0.5's VST3 hosting,
// prepared, and driven block by block on an audio thread while the message
// thread restores and saves its state and moves its parameters. Everything
// that happens inside each hosted processBlock call is counted: the host's
// side (JUCE 7.0.5's VST3PluginInstance) and the plug-in's side
// (JUCE 7.0.5's VST3 wrapper and our processor), which run on the same thread.
// The host's side is JUCE 7.0.5's hosting code, not a real host's: what
// it does (a juce::SpinLock and three MidiEventList locks per block) is
// printed, not held against the plug-in.
//
// JUCE 7.0.5's wrapper copies a std::vector<int> bus mapping on
// every process call (juce_VST3Common.h, `const auto mapping =
// map[busIndex];`); cmake/Vst3WrapperFixes.cmake builds the wrapper with
// that line taking a reference instead. This test is what shows the copy is
// gone. It was checked to catch the copy: with the generated override header
// in the build folder (juce-overrides/juce_audio_processors/format_types/
// juce_VST3Common.h) put back to JUCE 7.0.5's text and Lirovan_VST3
// rebuilt, ProcessCallsNeitherAllocateNorLock fails with one operator new and
// one operator delete in every block, both "by juce::JuceVST3Component::
// processAudio<float>" (setUpInputChannels is inlined there). Re-running
// cmake writes the override back.

#include "AudioThreadCounters.h"
#include "ElfSymbols.h"
#include "HostedBundle.h"
#include "RealtimeSupport.h"

#include "ScopedSettingsFolder.h"
#include "Settings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <random>
#include <sstream>
#include <thread>
#include <tuple>

namespace
{
    const juce::File bundle = testsupport::builtBundle();

    bool isInPlugIn (const std::string& file) { return file.find (".vst3/") != std::string::npos; }

    // Who made a counted call, and on which side of the VST3 interface.
    struct Culprit
    {
        std::string function;
        bool plugInSide = false;
        bool operator< (const Culprit& o) const { return std::tie (plugInSide, function) < std::tie (o.plugInSide, o.function); }
    };

    Culprit culpritOf (const rtcheck::Event& e)
    {
        // The innermost frame that is neither the counting nor the lock or
        // allocator itself.
        const auto owner = rtcheck::ownerOf (e);
        for (int i = 1; i < e.depth; ++i)
        {
            const auto place = rtcheck::placeOf (static_cast<const char*> (e.frames[i]) - 1);
            if (place.function == owner)
                return { owner, isInPlugIn (place.file) };
        }
        return { owner, false };
    }

    // An allocation the dynamic loader makes for the plug-in's
    // thread-local storage on a thread's first touch: the allocator called
    // from inside ld.so, reached through __tls_get_addr, which the plug-in
    // library called. The stack's lines are "function  (library)",
    // innermost first, starting at the allocator.
    bool isLazyTlsAllocation (const std::vector<std::string>& stack)
    {
        const auto inLoader = [] (const std::string& frame) { return frame.find ("(ld-linux") != std::string::npos; };
        const auto isTlsEntry = [&] (const std::string& frame) { return frame.rfind ("__tls_get_addr ", 0) == 0 && inLoader (frame); };

        // The counting allocator itself (when the build type left it a frame
        // of its own), then only the loader up to __tls_get_addr, then the
        // plug-in.
        size_t i = 0;
        while (i < stack.size() && stack[i].find ("(lirovan-realtime-tests)") != std::string::npos)
            ++i;
        while (i < stack.size() && inLoader (stack[i]) && ! isTlsEntry (stack[i]))
            ++i;
        return i + 1 < stack.size() && isTlsEntry (stack[i])
            && stack[i + 1].find ("(DA Lirovan.so)") != std::string::npos;
    }

    // Counted calls by culprit and kind, over many blocks.
    struct Tally
    {
        std::map<std::pair<Culprit, rtcheck::Kind>, long> calls;
        std::map<std::pair<Culprit, rtcheck::Kind>, std::vector<std::string>> firstStack;
        long lostEvents = 0;

        void addLoggedEvents()
        {
            const auto total = rtcheck::counts();
            long totalCalls = 0;
            for (auto n : total.byKind)
                totalCalls += n;
            lostEvents += totalCalls - rtcheck::loggedEvents();

            for (int i = 0; i < rtcheck::loggedEvents(); ++i)
            {
                const auto& e = rtcheck::event (i);
                const auto key = std::make_pair (culpritOf (e), e.kind);
                if (calls[key]++ == 0)
                    firstStack[key] = rtcheck::stackOf (e);
            }
        }

        long count (bool allocations, std::function<bool (const Culprit&)> which = {}) const
        {
            long n = 0;
            for (const auto& [key, c] : calls)
                if ((rtcheck::isAllocation (key.second) || rtcheck::isRelease (key.second)) == allocations
                    && (! which || which (key.first)))
                    n += c;
            return n;
        }

        std::string describe() const
        {
            std::ostringstream out;
            for (const auto& [key, c] : calls)
            {
                out << c << " x " << rtcheck::nameOf (key.second) << " on the " << (key.first.plugInSide ? "plug-in" : "host")
                    << " side, by " << key.first.function << "\n";
                const auto& stack = firstStack.at (key);
                for (size_t i = 0; i < stack.size() && i < 12; ++i)
                    out << "      " << stack[i] << "\n";
            }
            if (lostEvents > 0)
                out << lostEvents << " calls beyond the event log were counted but not named\n";
            return out.str();
        }
    };

    class HostedPlugIn : public ::testing::Test
    {
    protected:
        std::unique_ptr<testsupport::Hosted> host;
        juce::AudioPluginInstance* plugin = nullptr;

        void SetUp() override
        {
            ASSERT_TRUE (bundle.isDirectory()) << bundle.getFullPathName();
            host = std::make_unique<testsupport::Hosted> (bundle, 4096);
            plugin = &**host;
        }

        void TearDown() override
        {
            plugin = nullptr;
            host.reset();
        }

        juce::AudioProcessorParameter* parameterNamed (const juce::String& name) const
        {
            for (auto* p : plugin->getParameters())
                if (p->getName (64) == name)
                    return p;
            return nullptr;
        }
    };
}

// The counters see what the plug-in does inside its own library: saving the
// state allocates there (the parameter tree's copy, the XML text).
TEST_F (HostedPlugIn, CountersReachIntoThePlugIn)
{
    plugin->prepareToPlay (48000.0, 512);
    juce::MemoryBlock state;

    rtcheck::reset();
    {
        const rtcheck::ScopedArm arm;
        plugin->getStateInformation (state);
    }

    ASSERT_GT (rtcheck::counts().allocations(), 0);
    bool seenInPlugIn = false, seenOurCode = false;
    for (int i = 0; i < rtcheck::loggedEvents(); ++i)
        for (const auto& line : rtcheck::stackOf (rtcheck::event (i)))
        {
            seenInPlugIn |= line.find ("(DA Lirovan.so)") != std::string::npos;
            seenOurCode |= line.find ("LirovanAudioProcessor::getStateInformation") != std::string::npos;
        }
    EXPECT_TRUE (seenInPlugIn) << rtcheck::report (8);
    EXPECT_TRUE (seenOurCode) << rtcheck::report (8);
}

namespace
{
    struct HostedSetting
    {
        int channels;
        bool truePeak;
    };

    class HostedProcess : public HostedPlugIn, public ::testing::WithParamInterface<HostedSetting>
    {
    protected:
        // The meter mode is written to a settings folder of this test's own,
        // which the plug-in reads at preparation (same process, same
        // environment); other test programs running at the same time keep
        // theirs.
        ScopedSettingsFolder settings;
    };

    std::string nameOf (const ::testing::TestParamInfo<HostedSetting>& info)
    {
        return std::string (info.param.channels == 1 ? "Mono" : "Stereo") + (info.param.truePeak ? "TruePeak" : "SamplePeak");
    }
}

TEST_P (HostedProcess, ProcessCallsNeitherAllocateNorLock)
{
    const auto [channels, truePeak] = GetParam();
    constexpr double rate = 48000.0;

    // The meters' mode comes from the family settings file at preparation.
    family::writeSetting (family::familySettingsOptions(), "truePeak", truePeak);

    ASSERT_TRUE (plugin->setBusesLayout (rtcheck::layoutFor (channels)));
    plugin->prepareToPlay (rate, 4096);

    auto* bypass = plugin->getBypassParameter();
    auto* gainMatch = parameterNamed ("Gain Match");
    ASSERT_NE (bypass, nullptr);
    ASSERT_NE (gainMatch, nullptr);
    gainMatch->setValue (1.0f);

    juce::MidiBuffer midi;
    testsupport::Talker talker (rate, 9);
    juce::AudioBuffer<float> buffer (channels, 4096);

    // Learn a voice on this thread, so that the restores below carry one.
    for (int i = 0; i < (int) (rate * 6 / 1024); ++i)
    {
        talker.fill (buffer, 1024);
        plugin->processBlock (buffer, midi);
    }
    juce::MemoryBlock learnedState;
    plugin->getStateInformation (learnedState);

    std::vector<juce::AudioProcessorParameter*> moving;
    for (auto* p : plugin->getParameters())
        if (p != bypass && p != gainMatch)
            moving.push_back (p);
    ASSERT_EQ (moving.size(), 7u); // live mode and the tone among them: switched and moved while audio runs

    // The audio thread, a fresh one as a host's would be: its first block
    // (with a parameter change), then blocks of every size with automation
    // between them (the host hands it to the plug-in inside the next process
    // call) and bypass on a schedule while the message thread restores state
    // and moves parameters too, then quiet blocks with nothing changing.
    Tally first, busy, quiet;
    constexpr int busyBlocks = 1500, quietBlocks = 300;
    std::atomic<bool> firstDone { false }, busyDone { false }, messageThreadIdle { false };

    const auto processCounted = [&] (Tally& tally, int n)
    {
        talker.fill (buffer, n);
        juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), channels, n);
        rtcheck::reset();
        {
            const rtcheck::ScopedArm arm;
            plugin->processBlock (block, midi);
        }
        tally.addLoggedEvents();
    };

    std::thread audio ([&]
    {
        std::minstd_rand random (21);
        std::uniform_real_distribution<float> anywhere (0.0f, 1.0f);

        moving[0]->setValue (0.25f);
        processCounted (first, 512);
        firstDone.store (true);

        for (int b = 0; b < busyBlocks; ++b)
        {
            if (b % 120 == 0 || b % 120 == 30)
                bypass->setValue (b % 120 == 0 ? 1.0f : 0.0f);
            if (b % 4 == 0)
                moving[random() % moving.size()]->setValue (anywhere (random));

            const auto pick = random() % 10;
            processCounted (busy, pick < 4 ? 1 + (int) (random() % 64)
                                : pick < 8 ? 65 + (int) (random() % 960)
                                           : 1025 + (int) (random() % 3072));
        }
        busyDone.store (true);

        while (! messageThreadIdle.load())
            std::this_thread::yield();
        Tally settling; // delivers whatever the message thread changed last
        processCounted (settling, 256);
        for (int b = 0; b < quietBlocks; ++b)
            processCounted (quiet, 1 + (int) (random() % 4096));
    });

    // The message thread starts after the first block: a restore before it
    // would reset the host's queued parameter change, and the first block
    // would then deliver nothing.
    while (! firstDone.load())
        std::this_thread::yield();
    int restores = 0;
    std::minstd_rand random (4);
    while (! busyDone.load())
    {
        plugin->setStateInformation (learnedState.getData(), (int) learnedState.getSize());
        juce::MemoryBlock saved;
        plugin->getStateInformation (saved);
        moving[random() % moving.size()]->setValue ((float) (random() % 1000) / 1000.0f);
        ++restores;
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }
    messageThreadIdle.store (true);
    audio.join();

    const auto report = "The first block on a new audio thread:\n" + first.describe()
                      + "Blocks with automation, state restores and parameter moves:\n" + busy.describe()
                      + "Blocks with nothing changing:\n" + quiet.describe();
    std::cout << report;
    EXPECT_GT (restores, 10);

    // The one allocation a process call may make: the wrapper's
    // thread_local flag for parameter delivery
    // (`inParameterChangedCallback`) lives in the plug-in library's dynamic
    // TLS, which glibc allocates on a thread's first touch. That is once per
    // audio thread for the life of the process, not per block. It is told
    // by who calls the allocator (the dynamic loader, from __tls_get_addr
    // called by the plug-in), not by the plug-in's function, whose name
    // depends on what the build type inlined.
    for (const auto& [key, n] : first.calls)
    {
        if (rtcheck::isAllocation (key.second) || rtcheck::isRelease (key.second))
        {
            EXPECT_TRUE (isLazyTlsAllocation (first.firstStack.at (key)) && n == 1) << report;
        }
    }

    EXPECT_EQ (busy.count (true), 0) << report;
    EXPECT_EQ (quiet.count (true), 0) << report;

    // Locks on the plug-in's side come only from JUCE 7.0.5, when a
    // process call delivers parameter changes: the parameters' listener
    // locks. (The wrapper's callback lock around processBlock is compiled
    // out by this build, cmake/Vst3WrapperFixes.cmake.) Our own code takes
    // none (the in-process test proves it with the same code); anything else
    // here fails. The adapter's lock is named by whichever of its frames the
    // build type kept (parameterValueChanged, or in Debug the listener list
    // it calls, LockedListeners::call).
    const auto isParameterDelivery = [] (const Culprit& c)
    {
        return ! c.plugInSide
            || c.function.rfind ("juce::AudioProcessorParameter::sendValueChangedMessageToListeners", 0) == 0
            || c.function.rfind ("juce::AudioProcessorValueTreeState::ParameterAdapter::parameterValueChanged", 0) == 0
            || c.function.find ("juce::AudioProcessorValueTreeState::ParameterAdapter::LockedListeners::call<") != std::string::npos;
    };
    for (const auto* tally : { &first, &busy, &quiet })
        EXPECT_EQ (tally->count (false, [&] (const Culprit& c) { return ! isParameterDelivery (c); }), 0) << report;

    // With nothing changing, no lock at all on the plug-in's side.
    EXPECT_EQ (quiet.count (false, [] (const Culprit& c) { return c.plugInSide; }), 0) << report;
}

INSTANTIATE_TEST_SUITE_P (Layouts, HostedProcess,
                          ::testing::Values (HostedSetting { 2, false }, HostedSetting { 2, true }, HostedSetting { 1, true }),
                          nameOf);
