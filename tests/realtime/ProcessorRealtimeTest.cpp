// The processor's audio path, counted: thousands of blocks of every size from
// 1 to 4096 samples while every parameter moves (from the audio thread
// between blocks, as a plug-in wrapper delivers automation, and from another
// thread at the same time), the engine learns and is told to start over, a
// learned state is restored again and again on a state thread, bypass fades
// in and out, gain match and true peak are on and listen toggles; in live
// mode too, and with the mode switched back and forth as audio runs. The
// audio thread must neither allocate nor lock in any of it.

#include "AudioThreadCounters.h"
#include "RealtimeSupport.h"

#include "PluginProcessor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <iterator>
#include <random>
#include <thread>

namespace
{
    enum class Live
    {
        off,
        on,
        switching
    };

    struct Setting
    {
        int channels;
        double rate;
        Live live = Live::off;
    };

    std::string nameOf (const ::testing::TestParamInfo<Setting>& info)
    {
        return (info.param.channels == 1 ? std::string ("Mono") : std::string ("Stereo")) + std::to_string ((int) info.param.rate)
            + (info.param.live == Live::on ? "Live" : (info.param.live == Live::switching ? "SwitchingLive" : ""));
    }

    void setNormalised (juce::RangedAudioParameter& parameter, float value)
    {
        parameter.setValueNotifyingHost (juce::jlimit (0.0f, 1.0f, value));
    }

    // What the run went through, seen from the audio thread after each block:
    // a run that never reached a state proves nothing about it.
    struct Coverage
    {
        bool learned = false, fading = false, fullyBypassed = false, matching = false, truePeak = false, listening = false;
        bool live = false, modeFading = false;
        int blocksOfOneSample = 0, blocksOver2048 = 0;
    };

    class ProcessorRealtime : public ::testing::TestWithParam<Setting>
    {
    protected:
        LirovanAudioProcessor processor;
        juce::MidiBuffer midi;

        void SetUp() override
        {
            ASSERT_TRUE (processor.setBusesLayout (rtcheck::layoutFor (GetParam().channels)));
            if (GetParam().live != Live::off)
                setNormalised (parameter ("live"), 1.0f);
            processor.prepareToPlay (GetParam().rate, 4096);
        }

        juce::RangedAudioParameter& parameter (const char* id) { return *processor.parameters.getParameter (id); }

        // Plays speech until the engine has learned a voice; returns the
        // state that carries it.
        juce::MemoryBlock learnAVoice()
        {
            testsupport::Talker talker (GetParam().rate, 7);
            juce::AudioBuffer<float> buffer (GetParam().channels, 1024);
            for (int i = 0; i < (int) (GetParam().rate * 6 / 1024); ++i)
            {
                talker.fill (buffer, 1024);
                processor.processBlock (buffer, midi);
            }
            juce::MemoryBlock state;
            processor.getStateInformation (state);
            return state;
        }
    };
}

TEST_P (ProcessorRealtime, AudioThreadNeitherAllocatesNorLocks)
{
    const auto learnedState = learnAVoice();
    ASSERT_GT (processor.engine.publishedVoice[lirovan::Engine::numBands].load(), 0.5f) << "no voice learned to restore";

    const int channels = GetParam().channels;
    std::atomic<bool> running { true };
    std::atomic<int> restoresAdopted { 0 }, relearnsTaken { 0 }, automationMoves { 0 };

    // Another thread moving every parameter but bypass (the audio thread
    // drives bypass on a schedule, so that full fades happen).
    std::thread automation ([&]
    {
        std::minstd_rand random (11);
        std::uniform_real_distribution<float> anywhere (0.0f, 1.0f);
        const char* const ids[] { "amount", "highpass", "inGain", "outGain", "listen", "gainMatch", "tone" };
        while (running.load())
        {
            auto& p = parameter (ids[random() % std::size (ids)]);
            const bool isGainMatch = &p == &parameter ("gainMatch");
            setNormalised (p, isGainMatch ? (anywhere (random) < 0.8f ? 1.0f : 0.0f) : anywhere (random));
            automationMoves.fetch_add (1);
            std::this_thread::sleep_for (std::chrono::microseconds (300));
        }
    });

    // The host's state thread: restore the learned voice, save, again.
    std::thread state ([&]
    {
        while (running.load())
        {
            processor.setStateInformation (learnedState.getData(), (int) learnedState.getSize());
            std::this_thread::sleep_for (std::chrono::milliseconds (3));
            if (! processor.engine.statePending())
                restoresAdopted.fetch_add (1);
            juce::MemoryBlock saved;
            processor.getStateInformation (saved);
        }
    });

    // The editor's side: Start over, the meter mode switch, the meters' takes.
    std::thread editor ([&]
    {
        int tick = 0;
        while (running.load())
        {
            if (tick % 10 == 0)
            {
                if (! processor.engine.relearnRequested.load())
                    relearnsTaken.fetch_add (1);
                processor.engine.relearnRequested.store (true);
            }
            if (tick % 7 == 0)
                processor.io.truePeak.store (! processor.io.truePeak.load());
            for (auto* tap : { &processor.io.inTap, &processor.io.outTap })
                tap->take();
            ++tick;
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }
    });

    std::minstd_rand random (5);
    std::uniform_real_distribution<float> anywhere (0.0f, 1.0f);
    testsupport::Talker talker (GetParam().rate, 3);
    juce::AudioBuffer<float> buffer (channels, 4096);
    // Longer than the host announced and than the dry line holds at once.
    juce::AudioBuffer<float> longBlock (channels, 70000);
    talker.fill (longBlock, 70000);
    Coverage seen;

    const auto blockSize = [&]() -> int
    {
        const auto pick = random() % 10;
        if (pick < 4) return 1 + (int) (random() % 64);
        if (pick < 8) return 65 + (int) (random() % 960);
        return 1025 + (int) (random() % 3072);
    };

    rtcheck::reset();

    constexpr int blocks = 3000;
    for (int b = 0; b < blocks; ++b)
    {
        // Bypass on for a stretch, then off: fades in both directions, and
        // fully bypassed blocks in between.
        if (b % 150 == 0 || b % 150 == 40)
            setNormalised (parameter ("bypass"), b % 150 == 0 ? 1.0f : 0.0f);

        // The mode switched on the audio thread, as a wrapper may deliver it,
        // processed and bypassed (and inside a running fade now and then).
        if (GetParam().live == Live::switching && (b % 97 == 60 || b % 97 == 62))
            setNormalised (parameter ("live"), parameter ("live").getValue() > 0.5f ? 0.0f : 1.0f);

        // Automation arriving with the block, as a wrapper applies it.
        if (random() % 3 == 0)
        {
            const char* const ids[] { "amount", "highpass", "inGain", "outGain", "listen" };
            setNormalised (parameter (ids[random() % 5]), anywhere (random));
        }

        const int n = b == 0 ? 1 : (b == 1 ? 4096 : blockSize());
        talker.fill (buffer, n);
        juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), channels, n);

        {
            const rtcheck::ScopedArm arm;
            processor.processBlock (block, midi);
            if (b == 2)
                processor.processBlock (longBlock, midi);
            // A host stopping its transport resets on the audio thread.
            if (b % 500 == 250)
                processor.reset();
        }

        seen.learned |= processor.engine.learnedFrames > 0.5f;
        seen.fading |= processor.io.bypassMix > 0.0f && processor.io.bypassMix < 1.0f;
        seen.fullyBypassed |= processor.io.bypassMix >= 1.0f;
        seen.matching |= processor.io.matchReadout.load() != 0.0f;
        seen.truePeak |= processor.io.truePeak.load();
        seen.listening |= processor.parameters.getRawParameterValue ("listen")->load() > 0.5f;
        seen.live |= processor.liveSwitchOn();
        seen.modeFading |= processor.io.latencyFading();
        seen.blocksOfOneSample += n == 1;
        seen.blocksOver2048 += n > 2048;

        // Give the other threads time to act between some blocks.
        if (b % 50 == 0)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }

    const auto counted = rtcheck::counts();
    const auto log = rtcheck::report();

    running.store (false);
    automation.join();
    state.join();
    editor.join();

    EXPECT_EQ (counted.allocations(), 0) << log;
    EXPECT_EQ (counted.synchronisation(), 0) << log;

    EXPECT_TRUE (seen.learned);
    EXPECT_TRUE (seen.fading);
    EXPECT_TRUE (seen.fullyBypassed);
    EXPECT_TRUE (seen.matching);
    EXPECT_TRUE (seen.truePeak);
    EXPECT_TRUE (seen.listening);
    EXPECT_EQ (seen.live, GetParam().live != Live::off);
    EXPECT_EQ (seen.modeFading, GetParam().live == Live::switching);
    EXPECT_GT (seen.blocksOfOneSample, 0);
    EXPECT_GT (seen.blocksOver2048, 0);
    EXPECT_GT (restoresAdopted.load(), 0);
    EXPECT_GT (relearnsTaken.load(), 0);
    EXPECT_GT (automationMoves.load(), 100);
}

INSTANTIATE_TEST_SUITE_P (Layouts, ProcessorRealtime,
                          ::testing::Values (Setting { 2, 48000.0 }, Setting { 1, 44100.0 }, Setting { 2, 96000.0 },
                                             Setting { 2, 48000.0, Live::on }, Setting { 1, 44100.0, Live::switching },
                                             Setting { 2, 96000.0, Live::switching }),
                          nameOf);
