// The hosted plug-in at every sample rate a host may use, with the block
// sizes hosts use, and through changes of rate, layout and block size.

#include "HostedPlayer.h"

#include <gtest/gtest.h>

using namespace torture;

namespace
{
    constexpr double rates[] = { 8000, 11025, 16000, 22050, 44100, 48000, 88200, 96000, 176400, 192000, 384000 };

    // Identity holds to within the rounding of a forward and an inverse
    // transform of a signal peaking near 0.6.
    constexpr double identityTolerance = 2.0e-5;

    struct RateAndLayout
    {
        double rate;
        int channels;
        bool live = false;
    };

    void PrintTo (const RateAndLayout& p, std::ostream* os)
    {
        *os << p.rate << " Hz, " << p.channels << " channel(s)" << (p.live ? ", live" : "");
    }

    std::string nameOf (const testing::TestParamInfo<RateAndLayout>& info)
    {
        return std::to_string ((int) info.param.rate) + (info.param.channels == 1 ? "_mono" : "_stereo")
            + (info.param.live ? "_live" : "");
    }

    std::vector<RateAndLayout> everyRateAndLayout()
    {
        std::vector<RateAndLayout> all;
        for (bool live : { false, true })
            for (double r : rates)
                for (int c : { 1, 2 })
                    all.push_back ({ r, c, live });
        return all;
    }

    class EveryRate : public testing::TestWithParam<RateAndLayout> {};
}

// Amount 0 with the high-pass off must be the input delayed by exactly the
// reported latency, whatever the rate and however the host cuts its blocks
// (single samples, odd sizes, the largest, empty calls), while the engine
// keeps learning the voice underneath; in live mode, with no delay at all.
TEST_P (EveryRate, AmountZeroIsTheInputDelayedByTheLatency)
{
    const auto [rate, channels, live] = GetParam();
    const int expected = live ? liveLatency : latency;
    Hosted host;
    ASSERT_TRUE (host.setChannels (channels));
    host.set ("amount", 0.0f);
    host.set ("live", live ? 1.0f : 0.0f);
    host->prepareToPlay (rate, 8192);
    EXPECT_EQ (settledLatency (*host, expected), expected);

    const auto sizes = blockSequence (std::max (60000, (int) rate), (std::uint32_t) rate + (std::uint32_t) channels, true);
    const auto result = play (host, rate, sizes, true, 1, {}, expected);

    EXPECT_EQ (result.check.nonFinite, 0);
    EXPECT_EQ (result.check.denormal, 0);
    EXPECT_LT (result.maxIdentityError, identityTolerance) << "worst at sample " << result.worstAt;
    EXPECT_GT (result.check.peak, 0.02f) << "the delayed voice must come out";
    EXPECT_EQ (settledLatency (*host, expected), expected);
}

INSTANTIATE_TEST_SUITE_P (Torture, EveryRate, testing::ValuesIn (everyRateAndLayout()), nameOf);

namespace
{
    struct RateAndMode
    {
        double rate;
        bool live;
    };

    class EveryRateFullyOn : public testing::TestWithParam<RateAndMode>
    {};

    std::vector<RateAndMode> everyRateInBothModes()
    {
        std::vector<RateAndMode> all;
        for (bool live : { false, true })
            for (double r : rates)
                all.push_back ({ r, live });
        return all;
    }
}

// Everything at its most active: full amount, the high-pass at its top,
// gain match, input and output gain, with listen and bypass switched on and
// off as it plays, over enough voice for the correction to be fully learned;
// in live mode too, and with the mode switched on and off as well.
TEST_P (EveryRateFullyOn, OutputStaysFiniteAndFreeOfDenormals)
{
    const auto [rate, live] = GetParam();
    const int expected = live ? liveLatency : latency;
    Hosted host;
    ASSERT_TRUE (host.setChannels (2));
    host.set ("amount", 100.0f);
    host.set ("highpass", 400.0f);
    host.set ("gainMatch", 1.0f);
    host.set ("inGain", 12.0f);
    host.set ("outGain", -6.0f);
    host.set ("live", live ? 1.0f : 0.0f);
    host->prepareToPlay (rate, 8192);

    auto& listen = host.parameter ("listen");
    auto& bypass = host.parameter ("bypass");
    auto& liveSwitch = host.parameter ("live");
    const auto sizes = blockSequence ((int) (5.0 * rate), (std::uint32_t) rate, true);
    std::int64_t position = 0;
    size_t next = 0;

    const auto result = play (host, rate, sizes, false, 7, [&] (size_t b)
    {
        // About every 0.4 s: listen, then bypass, then both off again.
        for (; next < b; ++next)
            position += sizes[next];
        const auto phase = (position / (std::int64_t) (0.4 * rate)) % 6;
        listen.setValue (phase == 2 || phase == 3 ? 1.0f : 0.0f);
        bypass.setValue (phase == 4 ? 1.0f : 0.0f);
        // Live mode: off for a moment in each listen and bypass stretch.
        if (live)
            liveSwitch.setValue ((position / (std::int64_t) (0.1 * rate)) % 4 == 3 ? 0.0f : 1.0f);
    });
    liveSwitch.setValue (live ? 1.0f : 0.0f);

    EXPECT_EQ (result.check.nonFinite, 0);
    EXPECT_EQ (result.check.denormal, 0);
    EXPECT_GT (result.check.peak, 0.01f);
    EXPECT_LT (result.check.peak, 16.0f);
    EXPECT_EQ (settledLatency (*host, expected), expected);
}

INSTANTIATE_TEST_SUITE_P (Torture, EveryRateFullyOn, testing::ValuesIn (everyRateInBothModes()),
                          [] (const testing::TestParamInfo<RateAndMode>& p) { return std::to_string ((int) p.param.rate) + (p.param.live ? "_live" : ""); });

//==============================================================================
// A host that re-prepares the plug-in with another rate, layout or largest
// block, with or without releasing it first: every preparation starts the
// delay line afresh and the latency never changes.
TEST (HostedPreparation, RateLayoutAndBlockSizeChangesKeepTheDelayedIdentity)
{
    struct Step
    {
        double rate;
        int channels;
        int maxBlock;
        bool releaseFirst;
    };

    // JUCE 7.0.5's host changes the layout only of a released plug-in;
    // rate and largest block also change without a release.
    const Step steps[] = {
        { 48000, 2, 512, false },
        { 96000, 1, 64, true },
        { 44100, 1, 8192, false },
        { 8000, 1, 1, false },
        { 384000, 2, 4096, true },
        { 22050, 2, 100, false },
        { 16000, 1, 7, true },
        { 192000, 1, 480, false },
        { 48000, 2, 511, true },
    };

    Hosted host;
    host.set ("amount", 0.0f);
    std::uint32_t seed = 1;

    for (const auto& step : steps)
    {
        SCOPED_TRACE (juce::String (step.rate) + " Hz, " + juce::String (step.channels) + " channel(s), blocks up to "
                      + juce::String (step.maxBlock) + (step.releaseFirst ? ", released first" : ""));

        if (step.releaseFirst)
            host->releaseResources();
        ASSERT_TRUE (host.setChannels (step.channels));
        host->prepareToPlay (step.rate, step.maxBlock);
        EXPECT_EQ (settledLatency (*host), latency);

        // Blocks up to the prepared largest, with empty calls among them.
        std::vector<int> sizes;
        juce::Random random ((juce::int64) seed);
        int total = 0;
        while (total < 12000)
        {
            const int n = random.nextInt (10) == 0 ? 0 : 1 + random.nextInt (step.maxBlock);
            sizes.push_back (n);
            total += n;
        }

        const auto result = play (host, step.rate, sizes, true, seed++);
        EXPECT_EQ (result.check.nonFinite, 0);
        EXPECT_EQ (result.check.denormal, 0);
        EXPECT_LT (result.maxIdentityError, identityTolerance) << "worst at sample " << result.worstAt;
        EXPECT_GT (result.check.peak, 0.02f);
        EXPECT_EQ (settledLatency (*host), latency);
    }
}

// Calls with no samples at all, before and after preparation, change
// nothing: the delayed voice carries on as if they had not happened.
TEST (HostedPreparation, EmptyCallsBeforeAndDuringPlayback)
{
    Hosted host;
    host.set ("amount", 0.0f);

    juce::AudioBuffer<float> empty (2, 0);
    juce::MidiBuffer midi;
    host->processBlock (empty, midi); // not prepared yet

    host->prepareToPlay (44100, 256);
    std::vector<int> sizes;
    for (int i = 0; i < 400; ++i)
    {
        sizes.push_back (0);
        sizes.push_back (i % 3 == 0 ? 0 : 256);
    }
    const auto result = play (host, 44100, sizes, true);
    EXPECT_TRUE (result.check.clean());
    EXPECT_LT (result.maxIdentityError, identityTolerance);
    EXPECT_EQ (settledLatency (*host), latency);
}

// A host reads the latency when it activates the plug-in, before any audio.
// The plug-in sets it only inside its first preparation, which the wrapper
// runs after that read, so the host first sees 0 and learns 4096 only from
// a change notice sent later from the plug-in's own message thread; a host
// that renders right away compensates the wrong delay.
TEST (HostedPreparation, LatencyIsKnownWhenTheHostActivates)
{
    Hosted host;
    host->prepareToPlay (48000, 512);
    EXPECT_EQ (host->getLatencySamples(), latency);
}
