// The live filter: latency, fidelity of its magnitude to the engine's bin
// gains, smoothness while the target moves, identity, bad targets, and
// independence from the block size.

#include "Engine.h"
#include "LiveFilter.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <complex>
#include <random>
#include <vector>

using lirovan::Engine;
using lirovan::LiveFilter;

namespace
{
    constexpr int numBins = Engine::numBins;

    // Every rate the engine takes, from telephony to the highest studio
    // rates.
    std::vector<double> liveRates()
    {
        return { 8000.0, 11025.0, 16000.0, 22050.0, 32000.0, 44100.0, 48000.0,
                 88200.0, 96000.0, 176400.0, 192000.0, 352800.0, 384000.0 };
    }

    // Bin gains the way the engine makes them: band gains in dB interpolated
    // along the band axis, times the third-order Butterworth high-pass.
    class TargetMaker
    {
    public:
        explicit TargetMaker (double rate)
        {
            engine.prepare (rate, 1);
        }

        std::vector<float> gains (const std::vector<float>& bandDb, float highPass) const
        {
            std::vector<float> g ((size_t) numBins);
            for (int k = 0; k < numBins; ++k)
            {
                float db = 0.0f;
                const int i = engine.binBandIndex[(size_t) k];
                if (i >= 0)
                {
                    const float x = engine.binBandX[(size_t) k];
                    db = bandDb[(size_t) i] + (bandDb[(size_t) i + 1] - bandDb[(size_t) i]) * (x - (float) i);
                }
                g[(size_t) k] = std::pow (10.0f, db / 20.0f);
                if (highPass > 20.5f)
                {
                    const auto r = (float) ((double) highPass / std::max (engine.binFrequency[(size_t) k], 0.001));
                    const float r3 = r * r * r;
                    g[(size_t) k] /= std::sqrt (r3 * r3 + 1.0f);
                }
            }
            return g;
        }

        double frequencyOf (int k) const { return engine.binFrequency[(size_t) k]; }


    private:
        Engine engine;
    };

    // Smooth curves within +-9 dB across the 46 bands: slow and fast
    // sinusoids, a smoothed random curve, and the sharpest shape the engine
    // makes, one band cut by 9 dB between untouched neighbours.
    std::vector<std::vector<float>> bandCurves()
    {
        std::vector<std::vector<float>> curves;
        for (const double period : { 30.0, 12.0, 6.0 })
        {
            std::vector<float> c (46);
            for (int b = 0; b < 46; ++b)
                c[(size_t) b] = (float) (9.0 * std::sin (2.0 * M_PI * b / period + 0.7));
            curves.push_back (c);
        }
        std::mt19937 random (7);
        std::uniform_real_distribution<float> uniform (-9.0f, 9.0f);
        std::vector<float> raw (46), smooth (46);
        for (auto& v : raw)
            v = uniform (random);
        for (int b = 0; b < 46; ++b)
        {
            float s = 0.0f;
            int n = 0;
            for (int j = std::max (0, b - 1); j <= std::min (45, b + 1); ++j, ++n)
                s += raw[(size_t) j];
            smooth[(size_t) b] = s / (float) n;
        }
        curves.push_back (smooth);
        for (const int notch : { 3, 20, 40 })
        {
            std::vector<float> c (46, 0.0f);
            c[(size_t) notch] = -9.0f;
            curves.push_back (c);
        }
        return curves;
    }

    // Runs silence until the filter has designed and faded in its target,
    // then an impulse; returns the next `count` output samples of channel 0.
    std::vector<float> impulseResponse (LiveFilter& filter, int count, int block = 256)
    {
        std::vector<float> silence ((size_t) block, 0.0f);
        for (int guard = 0; guard < 200 && ! filter.isSettled(); ++guard)
        {
            float* ch[] = { silence.data(), silence.data() };
            std::fill (silence.begin(), silence.end(), 0.0f);
            filter.process (ch, 1, block);
        }
        // Flush the history so that the impulse meets silence.
        for (int n = 0; n < filter.getLength() / block + 1; ++n)
        {
            std::fill (silence.begin(), silence.end(), 0.0f);
            float* ch[] = { silence.data() };
            filter.process (ch, 1, block);
        }
        std::vector<float> out ((size_t) count, 0.0f);
        out[0] = 1.0f;
        float* ch[] = { out.data() };
        filter.process (ch, 1, count);
        return out;
    }

    // What a steady tone `bin` bins up (a fraction between two bins) comes
    // out at in the engine's own output, in dB: its frames pass it through
    // the bins around it, each weighted by the power of the window's
    // spectrum that far away. Summed here directly from the window, over
    // 64 bins on either side.
    class StudioCurve
    {
    public:
        explicit StudioCurve (int pointsPerBin) : points (pointsPerBin)
        {
            constexpr int n = Engine::fftSize;
            power.resize ((size_t) (2 * reach * points + 1));
            for (size_t m = 0; m < power.size(); ++m)
            {
                const double delta = ((double) m - reach * points) / points;
                std::complex<double> sum {};
                for (int i = 0; i < n; ++i)
                    sum += std::sqrt (0.5 - 0.5 * std::cos (2.0 * M_PI * i / n)) * std::polar (1.0, -2.0 * M_PI * delta * i / n);
                power[m] = std::norm (sum);
            }
        }

        // The level at point j of `points` per bin.
        double db (const std::vector<float>& gains, int j) const
        {
            const int k0 = j / points, r = j % points;
            double sum = 0.0, weights = 0.0;
            for (int k = k0 - reach + 1; k <= k0 + reach - 1; ++k)
            {
                const int mirrored = std::abs (k) > numBins - 1 ? 2 * (numBins - 1) - k : std::abs (k);
                const double w = power[(size_t) ((k0 - k) * points + r + reach * points)];
                sum += w * (double) gains[(size_t) mirrored];
                weights += w;
            }
            return 20.0 * std::log10 (sum / weights);
        }

    private:
        static constexpr int reach = 64;
        int points;
        std::vector<double> power;
    };

    // In-place radix-2 transform for the long analysis.
    void fft (std::vector<std::complex<double>>& x)
    {
        const size_t n = x.size();
        for (size_t i = 1, j = 0; i < n; ++i)
        {
            size_t bit = n >> 1;
            for (; j & bit; bit >>= 1)
                j ^= bit;
            j ^= bit;
            if (i < j)
                std::swap (x[i], x[j]);
        }
        for (size_t len = 2; len <= n; len <<= 1)
        {
            const auto w = std::polar (1.0, -2.0 * M_PI / (double) len);
            for (size_t i = 0; i < n; i += len)
            {
                std::complex<double> wk (1.0, 0.0);
                for (size_t k = 0; k < len / 2; ++k, wk *= w)
                {
                    const auto a = x[i + k], b = x[i + k + len / 2] * wk;
                    x[i + k] = a + b;
                    x[i + k + len / 2] = a - b;
                }
            }
        }
    }

    // Magnitude in dB of an impulse response at multiples of 1/size cycles
    // per sample, for bins 0..size/2.
    std::vector<double> magnitudeDb (const std::vector<float>& impulse, size_t size)
    {
        std::vector<std::complex<double>> x (size);
        for (size_t n = 0; n < std::min (size, impulse.size()); ++n)
            x[n] = impulse[n];
        fft (x);
        std::vector<double> db (size / 2 + 1);
        for (size_t k = 0; k < db.size(); ++k)
            db[k] = 20.0 * std::log10 (std::abs (x[k]) + 1e-30);
        return db;
    }

    // The strongest component outside the tone's main lobe, in dB relative
    // to the tone, through a four-term Blackman-Harris window.
    double spuriousLevelDb (const std::vector<float>& signal, double toneCyclesPerSample)
    {
        const size_t n = signal.size();
        std::vector<std::complex<double>> x (n);
        for (size_t i = 0; i < n; ++i)
        {
            const double p = 2.0 * M_PI * (double) i / (double) n;
            const double w = 0.35875 - 0.48829 * std::cos (p) + 0.14128 * std::cos (2 * p) - 0.01168 * std::cos (3 * p);
            x[i] = (double) signal[i] * w;
        }
        fft (x);
        const double toneBin = toneCyclesPerSample * (double) n;
        double tone = 0.0, spur = 0.0;
        for (size_t k = 1; k < n / 2; ++k)
        {
            const double m = std::abs (x[k]);
            if (std::abs ((double) k - toneBin) <= 6.0)
                tone = std::max (tone, m);
            else
                spur = std::max (spur, m);
        }
        return 20.0 * std::log10 (spur / tone);
    }
}

TEST (LiveFilter, ImpulseComesOutAtTheReportedLatencyAtEveryRate)
{
    for (const double rate : liveRates())
    {
        TargetMaker maker (rate);
        LiveFilter filter;
        filter.prepare (rate, 1, 512);
        ASSERT_EQ (filter.getLatencySamples(), 0);

        // The identity: the impulse itself, exactly.
        const auto identity = impulseResponse (filter, 4096);
        EXPECT_EQ (identity[(size_t) filter.getLatencySamples()], 1.0f) << rate;
        for (size_t n = 1; n < identity.size(); ++n)
            ASSERT_EQ (identity[n], 0.0f) << rate << " Hz, sample " << n;

        // A correction with a high-pass: minimum phase, so the response
        // starts at once, and most of its energy comes early. It has died
        // away before the FIR ends: a response cut off while it still rings
        // swings between the bins, and in the high-pass's skirt.
        const int length = filter.getLength();
        for (const float highPass : { 90.0f, 400.0f })
        {
            filter.setTarget (maker.gains (bandCurves()[1], highPass).data());
            const auto h = impulseResponse (filter, length);
            EXPECT_GT (std::abs (h[0]), 0.05f) << rate;
            double early = 0.0, last = 0.0, total = 0.0;
            for (size_t n = 0; n < h.size(); ++n)
            {
                total += (double) h[n] * h[n];
                if (n < (size_t) std::max (256.0, 256.0 * rate / 48000.0))
                    early += (double) h[n] * h[n];
                if (n >= (size_t) (length - length / 4))
                    last += (double) h[n] * h[n];
            }
            std::printf ("[   info   ] %6.0f Hz, high-pass %3.0f Hz: %d taps, the last quarter holds %.1f dB of the energy\n",
                         rate, highPass, length, 10.0 * std::log10 (last / total));
            EXPECT_GT (early / total, 0.9) << rate;
            EXPECT_LT (10.0 * std::log10 (last / total), -40.0) << rate << " " << highPass;
        }
    }
}

TEST (LiveFilter, MagnitudeFollowsEngineLikeTargetsWithinHalfADecibel)
{
    const auto curves = bandCurves();
    for (const double rate : liveRates())
    {
        TargetMaker maker (rate);
        LiveFilter filter;
        filter.prepare (rate, 1, 512);
        const int length = filter.getLength();
        // Up to 96 kHz the filter follows the bins themselves; above, on a
        // grid `finer` times as fine, the curve the engine's own frames make
        // of them.
        const int finer = length / Engine::fftSize;
        const StudioCurve studio (2 * finer);
        double worstOnBins = 0.0, worstBetween = 0.0;

        for (size_t c = 0; c < curves.size(); ++c)
            for (const float highPass : { 20.0f, 90.0f, 200.0f, 400.0f })
            {
                const auto target = maker.gains (curves[c], highPass);
                filter.setTarget (target.data());
                // Twice as fine as the filter's grid: even points are on it,
                // odd ones lie halfway between.
                const auto measured = magnitudeDb (impulseResponse (filter, 2 * length), (size_t) (2 * length));

                for (int j = 2; j < 2 * finer * (numBins - 1); ++j)
                {
                    const double f = j * rate / (2.0 * length);
                    if (f > 12671.0)
                        break;
                    const bool onGrid = j % 2 == 0;
                    if (finer == 1 && ! onGrid)
                        continue;
                    const double wanted = finer == 1 ? 20.0 * std::log10 ((double) target[(size_t) (j / 2)]) : studio.db (target, j);
                    const double error = measured[(size_t) j] - wanted;
                    if (f < 70.0)
                    {
                        // The high-pass's stop band keeps its depth (to within
                        // a few dB, down to about -100 dB; the filter goes no
                        // deeper than -120 dB).
                        const double floored = measured[(size_t) j] - std::max (wanted, -120.0);
                        ASSERT_LT (std::abs (floored), std::max (0.5, (-wanted - 60.0) / 10.0)) << rate << " Hz, high-pass " << highPass << ", point " << j << " curve " << c << " wanted " << wanted;
                        continue;
                    }
                    (onGrid ? worstOnBins : worstBetween) = std::max (onGrid ? worstOnBins : worstBetween, std::abs (error));
                    ASSERT_LT (std::abs (error), 0.5) << rate << " Hz, curve " << c << ", high-pass " << highPass << ", point " << j;

                    // Between two of the engine's bins, up to 96 kHz, its own
                    // response is a blend of theirs; where the curve changes
                    // by several dB from one bin to the next (the band edges)
                    // the filter's may bulge, but must not swing wildly as a
                    // wrapped-round response would.
                    const int k = j / 2;
                    if (finer > 1 || maker.frequencyOf (k + 1) > 12671.0)
                        continue;
                    const double nextWanted = 20.0 * std::log10 ((double) target[(size_t) k + 1]);
                    const double between = measured[(size_t) j + 1] - 0.5 * (wanted + nextWanted);
                    worstBetween = std::max (worstBetween, std::abs (between));
                    ASSERT_LT (std::abs (between), 6.0) << rate << " Hz, curve " << c << ", high-pass " << highPass << ", bin " << k << ".5";
                }
            }
        std::printf ("[   info   ] %6.0f Hz: worst magnitude error %.4f dB on the grid, %.2f dB halfway between its points\n",
                     rate, worstOnBins, worstBetween);
    }
}

// Steady tones through the engine itself (studio, with a learned voice that
// has a resonant peak) and through the live filter following the engine's
// bin gains: the same level at every rate the engine takes, between the bins
// as on them. Within half a dB in the pass band and one dB in the steep
// skirt of the high-pass (below twice its corner), where the bins are
// coarsest against the curve: 94 Hz apart at 384 kHz.
TEST (LiveFilter, TonesComeOutAtTheStudioLevel)
{
    for (const double rate : liveRates())
        for (const float highPass : { 20.0f, 90.0f, 200.0f, 400.0f })
        {
            Engine engine;
            engine.prepare (rate, 1);
            engine.amountTarget = engine.amount = 1.0f;
            engine.highPassTarget = engine.highPass = highPass;
            Engine::Voice voice {};
            for (int b = 0; b < Engine::numBands; ++b)
                voice[(size_t) b] = -40.0f - 0.3f * (float) b + (b == 20 ? 10.0f : 0.0f);
            voice[Engine::numBands] = 1.0e6f; // learned long enough for the full weight at any rate
            engine.loadState (voice);
            engine.applyPendingState();

            // Quiet tones, below the voice gate: the voice and gains hold.
            auto amplitudeOf = [rate] (const std::vector<float>& y, double f, size_t from) {
                const auto step = std::polar (1.0, -2.0 * M_PI * f / rate);
                std::complex<double> phasor (1.0, 0.0), sum {};
                for (size_t n = from; n < y.size(); ++n, phasor *= step)
                    sum += (double) y[n] * phasor;
                return 2.0 * std::abs (sum) / (double) (y.size() - from);
            };

            // Eight tones an octave up to 12.6 kHz (or near the Nyquist
            // frequency), and in the skirt points a quarter, a half and
            // three quarters of the way between bins (up to sixteen of
            // them), where the filter's curve and the studio's differ most.
            std::vector<double> tones;
            const double top = std::min (12600.0, 0.45 * rate);
            for (double f = 75.0; f < top; f *= 1.0 + 1.0 / 8.0)
                tones.push_back (f);
            if (highPass > 20.5f)
            {
                const double quarterHz = rate / Engine::fftSize / 4.0;
                std::vector<double> between;
                for (int q = (int) std::ceil (75.0 / quarterHz); q * quarterHz < 2.0 * highPass; ++q)
                    if (q % 4 != 0)
                        between.push_back (q * quarterHz);
                const size_t stride = (between.size() + 15) / 16;
                for (size_t i = 0; i < between.size(); i += stride)
                    tones.push_back (between[i]);
            }

            double worst = 0.0, worstAt = 0.0, skirt = 0.0, skirtAt = 0.0;
            for (const double f : tones)
            {
                constexpr int total = 10 * 4096;
                std::vector<float> x (total);
                for (int n = 0; n < total; ++n)
                    x[(size_t) n] = (float) (1.0e-4 * std::sin (2.0 * M_PI * f * n / rate));

                auto studio = x;
                float* ch[] = { studio.data() };
                engine.process (ch, 1, total, false);

                LiveFilter filter;
                filter.prepare (rate, 1, 512);
                filter.setTargetImmediately (engine.binGain.data());
                auto live = x;
                float* lch[] = { live.data() };
                filter.process (lch, 1, total);

                // The analysed stretch: a whole number of periods, long after
                // both settled (the live filter is up to 16384 taps long).
                const size_t from = total - (size_t) (std::floor (16384.0 * f / rate) * rate / f);
                const double error = 20.0 * std::log10 (amplitudeOf (live, f, from) / amplitudeOf (studio, f, from));
                if (highPass > 20.5f && f < 2.0 * highPass)
                {
                    if (std::abs (error) > skirt)
                    {
                        skirt = std::abs (error);
                        skirtAt = f;
                    }
                }
                else if (std::abs (error) > worst)
                {
                    worst = std::abs (error);
                    worstAt = f;
                }
            }
            // The engine does correct: the comparison is not between two
            // untouched copies of the tones.
            float lowest = 0.0f, highest = 0.0f;
            for (int k = 0; k < numBins; ++k)
                if (engine.binFrequency[(size_t) k] > 300.0 && engine.binFrequency[(size_t) k] < 10000.0)
                {
                    lowest = std::min (lowest, 20.0f * std::log10 (engine.binGain[(size_t) k]));
                    highest = std::max (highest, 20.0f * std::log10 (engine.binGain[(size_t) k]));
                }
            EXPECT_GT (highest - lowest, 2.0f) << rate;

            std::printf ("[   info   ] %6.0f Hz, high-pass %3.0f Hz: live against studio, worst %.3f dB (at %.0f Hz), %.2f dB in the skirt (at %.0f Hz)\n",
                         rate, highPass, worst, worstAt, skirt, skirtAt);
            EXPECT_LT (worst, 0.5) << rate << " " << highPass;
            EXPECT_LT (skirt, 1.0) << rate << " " << highPass;
        }
}

// A voice-like signal through the engine (studio) and through the live
// filter handed the engine's bin gains after every frame, as live mode runs
// them: the long-term spectra agree within half a dB in every sixth-octave
// band from 100 Hz to 10 kHz.
TEST (LiveFilter, LongTermSpectrumOfAVoiceMatchesStudio)
{
    constexpr double rate = 48000.0;
    constexpr int seconds = 12;
    constexpr int total = (int) rate * seconds;

    // Syllables of a buzzy voice with a slow vibrato and a resonance near
    // 1.1 kHz, breath noise in the pauses.
    std::vector<float> voice ((size_t) total);
    {
        std::mt19937 random (21);
        std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
        double phase = 0.0, envelope = 0.0, resonance1 = 0.0, resonance2 = 0.0;
        for (int n = 0; n < total; ++n)
        {
            const double t = n / rate;
            const double pitch = 140.0 + 25.0 * std::sin (2.0 * M_PI * 0.7 * t);
            phase += pitch / rate;
            phase -= std::floor (phase);
            const bool syllable = std::fmod (t, 0.45) < 0.3;
            envelope += 0.002 * ((syllable ? 0.3 : 0.01) - envelope);
            const double buzz = 2.0 * phase - 1.0;
            // A two-pole resonance at 1.1 kHz on the buzz.
            const double w = 2.0 * M_PI * 1100.0 / rate, r = 0.995;
            const double y = buzz + 2.0 * r * std::cos (w) * resonance1 - r * r * resonance2;
            resonance2 = resonance1;
            resonance1 = y;
            voice[(size_t) n] = (float) (envelope * (buzz + 0.02 * y) + 0.002 * noise (random));
        }
    }

    Engine engine;
    engine.prepare (rate, 1);
    engine.amountTarget = engine.amount = 1.0f;
    engine.applyPendingState();
    LiveFilter filter;
    filter.prepare (rate, 1, 64);

    std::vector<float> studio = voice, live = voice;
    for (int done = 0; done < total; done += 64)
    {
        float* s[] = { studio.data() + done };
        engine.process (s, 1, 64, false);
        float* l[] = { live.data() + done };
        filter.process (l, 1, 64);
        if (engine.hopCount == 0)
            filter.setTarget (engine.binGain.data());
    }

    // Welch spectra over the last eight seconds (the correction has
    // settled by then), studio aligned by its latency.
    auto spectrum = [] (const float* x, int count) {
        constexpr int size = 8192;
        std::vector<double> power (size / 2 + 1, 0.0);
        std::vector<std::complex<double>> frame (size);
        for (int start = 0; start + size <= count; start += size / 2)
        {
            for (int n = 0; n < size; ++n)
                frame[(size_t) n] = (double) x[start + n] * (0.5 - 0.5 * std::cos (2.0 * M_PI * n / size));
            fft (frame);
            for (size_t k = 0; k < power.size(); ++k)
                power[k] += std::norm (frame[k]);
        }
        return power;
    };
    const int from = total - (int) rate * 8;
    const auto studioPower = spectrum (studio.data() + from, (int) rate * 8 - Engine::latencySamples);
    const auto livePower = spectrum (live.data() + from - Engine::latencySamples, (int) rate * 8 - Engine::latencySamples);

    double worst = 0.0, worstAt = 0.0;
    for (double centre = 100.0; centre <= 10000.0; centre *= std::exp2 (1.0 / 6.0))
    {
        double a = 0.0, b = 0.0;
        const auto first = (size_t) std::ceil (centre * std::exp2 (-1.0 / 12.0) * 8192 / rate);
        const auto last = (size_t) std::floor (centre * std::exp2 (1.0 / 12.0) * 8192 / rate);
        for (size_t k = first; k <= last; ++k)
        {
            a += studioPower[k];
            b += livePower[k];
        }
        const double difference = 10.0 * std::log10 (b / a);
        if (std::abs (difference) > worst)
        {
            worst = std::abs (difference);
            worstAt = centre;
        }
    }
    float cut = 0.0f;
    for (const float g : engine.binGain)
        cut = std::min (cut, 20.0f * std::log10 (g));
    std::printf ("[   info   ] long-term spectrum, live against studio: worst band %.3f dB (at %.0f Hz); deepest cut %.1f dB\n", worst, worstAt, cut);
    EXPECT_LT (worst, 0.5);

    // The engine did learn and correct: the comparison is not between two
    // untouched copies of the input.
    EXPECT_LT (cut, -1.0f);
}

TEST (LiveFilter, SteadyToneStaysCleanWhileTheTargetMovesAtItsFastest)
{
    for (const double rate : { 48000.0, 384000.0 })
        for (const double toneHz : { 150.0, 1000.0, 4321.0 })
        {
            TargetMaker maker (rate);
            const auto base = bandCurves()[0];
            const float step = (float) (1.5 * Engine::hopSize / rate); // dB per hop

            LiveFilter filter;
            filter.prepare (rate, 1, 512);

            constexpr int hop = Engine::hopSize;
            constexpr int analysed = 1 << 16;
            const int hops = 150;
            std::vector<float> signal ((size_t) (hops * hop));
            for (size_t n = 0; n < signal.size(); ++n)
                signal[n] = (float) (0.5 * std::sin (2.0 * M_PI * toneHz * (double) n / rate));

            // Every band moves at the fastest rate, alternate bands in opposite
            // directions; the first target lands mid-block.
            auto bands = base;
            constexpr int offset = 700;
            float* ch[] = { signal.data() };
            filter.process (ch, 1, offset);
            for (int h = 0; h < hops - 1; ++h)
            {
                for (int b = 0; b < 46; ++b)
                    bands[(size_t) b] = std::clamp (bands[(size_t) b] + (b % 2 == 0 ? step : -step), -9.0f, 9.0f);
                filter.setTarget (maker.gains (bands, 90.0f).data());
                float* at[] = { signal.data() + offset + h * hop };
                for (int done = 0; done < hop; done += 64)
                {
                    float* block[] = { at[0] + done };
                    filter.process (block, 1, 64);
                }
            }

            const std::vector<float> tail (signal.end() - analysed - 512, signal.end() - 512);
            const double spur = spuriousLevelDb (tail, toneHz / rate);
            std::printf ("[   info   ] %6.0f Hz, tone %.0f Hz: strongest other component %.1f dB\n", rate, toneHz, spur);
            EXPECT_LT (spur, -80.0) << rate << " Hz, tone " << toneHz;
        }
}

TEST (LiveFilter, AnImmediateTargetIsInForceFromTheNextSample)
{
    for (const double rate : { 48000.0, 384000.0 })
    {
        TargetMaker maker (rate);
        const auto target = maker.gains (bandCurves()[1], 200.0f);

        // The same input through a filter that has long settled on the target,
        // and through one that is told it mid-stream, in the middle of a
        // crossfade towards another target.
        std::vector<float> signal (20000);
        std::mt19937 random (9);
        std::uniform_real_distribution<float> uniform (-1.0f, 1.0f);
        for (auto& v : signal)
            v = uniform (random);

        LiveFilter settled, told;
        settled.prepare (rate, 1, 512);
        told.prepare (rate, 1, 512);
        settled.setTarget (target.data());
        told.setTarget (maker.gains (bandCurves()[3], 90.0f).data());

        auto a = signal, b = signal;
        constexpr int switchAt = 6000;
        float* ca[] = { a.data() };
        float* cb[] = { b.data() };
        settled.process (ca, 1, switchAt);
        told.process (cb, 1, switchAt - 1000);
        told.setTarget (maker.gains (bandCurves()[4], 400.0f).data());
        float* cb1[] = { b.data() + switchAt - 1000 };
        told.process (cb1, 1, 1000);
        ASSERT_TRUE (settled.isSettled());
        ASSERT_FALSE (told.isSettled());

        told.setTargetImmediately (target.data());
        EXPECT_TRUE (told.isSettled());
        float* ca2[] = { a.data() + switchAt };
        float* cb2[] = { b.data() + switchAt };
        settled.process (ca2, 1, (int) signal.size() - switchAt);
        told.process (cb2, 1, (int) signal.size() - switchAt);

        // Both filters have heard the same input: the same output from the call
        // on.
        for (size_t n = switchAt; n < signal.size(); ++n)
            ASSERT_NEAR (b[n], a[n], 1e-5f) << rate << " Hz, sample " << n;
    }
}

// Unity gains (Amount 0, no high-pass) leave the signal untouched to the
// bit once the filter has faded to them.
TEST (LiveFilter, AllOnesTargetIsExactlyTheIdentity)
{
    for (const double rate : { 48000.0, 192000.0, 384000.0 })
    {
        TargetMaker maker (rate);
        LiveFilter filter;
        filter.prepare (rate, 2, 512);

        std::mt19937 random (3);
        std::uniform_real_distribution<float> uniform (-1.0f, 1.0f);
        std::vector<float> left (48000), right (48000);

        // Away from the identity and back.
        filter.setTarget (maker.gains (bandCurves()[2], 200.0f).data());
        for (auto& v : left) v = uniform (random);
        for (auto& v : right) v = uniform (random);
        float* ch[] = { left.data(), right.data() };
        filter.process (ch, 2, 24000);
        const std::vector<float> ones ((size_t) numBins, 1.0f);
        filter.setTarget (ones.data());
        filter.process (ch, 2, 24000);

        for (auto& v : left) v = uniform (random);
        for (auto& v : right) v = 0.5f * uniform (random);
        const auto dryLeft = left, dryRight = right;
        filter.process (ch, 2, 48000);
        for (size_t n = 0; n < left.size(); ++n)
        {
            ASSERT_EQ (left[n], dryLeft[n]) << rate << " Hz, sample " << n;
            ASSERT_EQ (right[n], dryRight[n]) << rate << " Hz, sample " << n;
        }
    }
}

TEST (LiveFilter, BadAndRepeatedTargetsAreIgnoredAndAbsurdGainsStayFinite)
{
    TargetMaker maker (48000.0);
    const auto good = maker.gains (bandCurves()[1], 90.0f);

    auto run = [&] (const std::vector<std::vector<float>>& extraTargets) {
        LiveFilter filter;
        filter.prepare (48000.0, 1, 512);
        filter.setTarget (good.data());
        std::vector<float> signal (20000);
        for (size_t n = 0; n < signal.size(); ++n)
            signal[n] = (float) std::sin (0.05 * (double) n);
        float* ch[] = { signal.data() };
        filter.process (ch, 1, 8000);
        for (const auto& t : extraTargets)
            filter.setTarget (t.data());
        filter.setTarget (nullptr);
        filter.process (ch, 1, 12000);
        return signal;
    };

    const auto reference = run ({});
    std::vector<std::vector<float>> bad;
    for (const float value : { std::nanf (""), INFINITY, -INFINITY, -1.0f })
    {
        auto t = good;
        t[1000] = value;
        bad.push_back (t);
    }
    EXPECT_EQ (run (bad), reference);

    // The same target again: nothing to redo.
    {
        LiveFilter filter;
        filter.prepare (48000.0, 1, 512);
        filter.setTarget (good.data());
        std::vector<float> silence (8192, 0.0f);
        float* ch[] = { silence.data() };
        filter.process (ch, 1, 8192);
        ASSERT_TRUE (filter.isSettled());
        filter.setTarget (good.data());
        EXPECT_TRUE (filter.isSettled());
        const std::vector<float> ones ((size_t) numBins, 1.0f);
        filter.reset();
        filter.setTarget (ones.data());
        EXPECT_TRUE (filter.isSettled());
    }

    // Finite but absurd: limited, never NaN.
    std::vector<float> absurd ((size_t) numBins);
    for (int k = 0; k < numBins; ++k)
        absurd[(size_t) k] = k % 3 == 0 ? 3.0e38f : (k % 3 == 1 ? 0.0f : 1.0e-38f);
    for (const float v : run ({ absurd }))
        ASSERT_TRUE (std::isfinite (v));
}

TEST (LiveFilter, NonFiniteInputWashesOutWithinTheFilterLength)
{
    for (const double rate : { 48000.0, 384000.0 })
    {
        TargetMaker maker (rate);
        LiveFilter filter;
        filter.prepare (rate, 2, 512);
        filter.setTarget (maker.gains (bandCurves()[0], 90.0f).data());

        std::vector<float> left (40000), right (40000);
        for (size_t n = 0; n < left.size(); ++n)
            left[n] = right[n] = (float) std::sin (0.01 * (double) n);
        left[5000] = std::nanf ("");
        right[5001] = INFINITY;
        float* ch[] = { left.data(), right.data() };
        filter.process (ch, 2, (int) left.size());

        // Gone from the history and the spectra once they have moved on by the
        // filter's length and one long block.
        for (size_t n = 5002 + (size_t) filter.getLength() + 1024; n < left.size(); ++n)
        {
            ASSERT_TRUE (std::isfinite (left[n])) << rate << " Hz, sample " << n;
            ASSERT_TRUE (std::isfinite (right[n])) << rate << " Hz, sample " << n;
        }
    }
}

TEST (LiveFilter, BlockSizesDoNotChangeTheOutput)
{
    for (const double rate : { 48000.0, 384000.0 })
    {
        TargetMaker maker (rate);
        const auto curves = bandCurves();

        auto run = [&] (int block) {
            LiveFilter filter;
            filter.prepare (rate, 2, 8192);
            std::vector<float> left (40000), right (40000);
            std::mt19937 random (11);
            std::uniform_real_distribution<float> uniform (-1.0f, 1.0f);
            for (size_t n = 0; n < left.size(); ++n)
            {
                left[n] = uniform (random);
                right[n] = -left[n] * 0.5f;
            }
            // A new target every 1024 samples, 300 samples into each hop.
            int done = 0, next = 300, curve = 0;
            while (done < (int) left.size())
            {
                const int n = std::min ({ block, (int) left.size() - done, next - done });
                float* ch[] = { left.data() + done, right.data() + done };
                filter.process (ch, 2, n);
                done += n;
                if (done == next)
                {
                    filter.setTarget (maker.gains (curves[(size_t) (curve++ % (int) curves.size())], 200.0f).data());
                    next += 1024;
                }
            }
            left.insert (left.end(), right.begin(), right.end());
            return left;
        };

        const auto reference = run (8192);
        for (const int block : { 1, 17, 64, 1000 })
            EXPECT_EQ (run (block), reference) << rate << " Hz, block " << block;
    }
}

// A start from the input's history is the same as having fed the filter that
// history: with the design in force, from the next sample on; with a new
// target, a design that takes over outright within startSamples(), after
// which the output is that of a filter designed for it before the history
// came in. For histories shorter than a block and longer than the filter,
// stereo, and with channels given once for both; on the engine's grid and
// on the finer ones, whose designs take more ticks.
TEST (LiveFilter, AStartFromAHistoryIsFeedingItWithoutRunningIt)
{
    for (const double rate : { 48000.0, 192000.0, 384000.0 })
    {
        SCOPED_TRACE (std::to_string ((int) rate) + " Hz");
        TargetMaker maker (rate);
        const auto before = maker.gains (bandCurves()[0], 90.0f);
        const auto after = maker.gains (bandCurves()[4], 200.0f);

        std::mt19937 random (11);
        std::uniform_real_distribution<float> uniform (-1.0f, 1.0f);
        std::array<std::vector<float>, 2> signal;
        for (auto& s : signal)
        {
            s.resize (16000);
            for (auto& v : s)
                v = uniform (random);
        }

        struct Case
        {
            int history, channelsGiven;
            bool newTarget;
        };
        const Case cases[] { { 0, 2, false }, { 37, 2, false }, { 3072 + 517, 2, false }, { 4095, 2, false }, { 9000, 2, false }, { 3072 + 517, 1, false }, { 3072, 2, true }, { 3072 + 1000, 2, true } };
        for (const auto& c : cases)
        {
            SCOPED_TRACE (std::to_string (c.history) + " samples, " + std::to_string (c.channelsGiven) + " channels given"
                          + (c.newTarget ? ", new target" : ""));
            const auto& target = c.newTarget ? after : before;

            // Fed: designed for the target first, then the history and the rest
            // run through.
            LiveFilter fed, started;
            fed.prepare (rate, 2, 512);
            started.prepare (rate, 2, 512);
            fed.setTargetImmediately (target.data());
            started.setTargetImmediately (before.data());

            auto a = signal, b = signal;
            if (c.channelsGiven == 1)
                a[1] = b[1] = a[0];
            float* fedHistory[] = { a[0].data(), a[1].data() };
            fed.process (fedHistory, 2, c.history);

            const float* given[] = { b[0].data(), b[1].data() };
            started.startFrom (given, c.channelsGiven, c.history, target.data());
            EXPECT_EQ (started.isStarting(), c.newTarget);

            float* restA[] = { a[0].data() + c.history, a[1].data() + c.history };
            float* restB[] = { b[0].data() + c.history, b[1].data() + c.history };
            const int rest = (int) signal[0].size() - c.history;
            for (int done = 0; done < rest; done += 100)
            {
                const int n = std::min (100, rest - done);
                float* pa[] = { restA[0] + done, restA[1] + done };
                float* pb[] = { restB[0] + done, restB[1] + done };
                fed.process (pa, 2, n);
                started.process (pb, 2, n);
            }
            EXPECT_FALSE (started.isStarting());

            const int from = c.history + (c.newTarget ? started.startSamples() : 0);
            float worst = 0.0f;
            for (int ch = 0; ch < 2; ++ch)
                for (size_t n = (size_t) from; n < signal[0].size(); ++n)
                    worst = std::max (worst, std::abs (a[(size_t) ch][n] - b[(size_t) ch][n]));
            EXPECT_LT (worst, 1.0e-6f);
        }
    }
}

// Clearing the history forgets the audio and keeps the design: an impulse
// after it comes out as from a filter designed afresh, with no fade.
TEST (LiveFilter, ClearingTheHistoryKeepsTheFilterInForce)
{
    TargetMaker maker (48000.0);
    const auto target = maker.gains (bandCurves()[1], 120.0f);

    LiveFilter fresh, cleared;
    fresh.prepare (48000.0, 1, 512);
    cleared.prepare (48000.0, 1, 512);
    fresh.setTargetImmediately (target.data());
    cleared.setTargetImmediately (target.data());

    std::vector<float> noise (5000);
    std::mt19937 random (5);
    std::uniform_real_distribution<float> uniform (-1.0f, 1.0f);
    for (auto& v : noise)
        v = uniform (random);
    float* ch[] = { noise.data() };
    cleared.process (ch, 1, (int) noise.size());
    cleared.clearHistory();

    std::vector<float> a (LiveFilter::length, 0.0f), b (LiveFilter::length, 0.0f);
    a[0] = b[0] = 1.0f;
    float* pa[] = { a.data() };
    float* pb[] = { b.data() };
    fresh.process (pa, 1, (int) a.size());
    cleared.process (pb, 1, (int) b.size());
    EXPECT_TRUE (cleared.isSettled());
    float worst = 0.0f, largest = 0.0f;
    for (size_t n = 0; n < a.size(); ++n)
    {
        worst = std::max (worst, std::abs (a[n] - b[n]));
        largest = std::max (largest, std::abs (a[n] - (n == 0 ? 1.0f : 0.0f)));
    }
    EXPECT_LT (worst, 1.0e-6f);
    EXPECT_GT (largest, 0.05f) << "a response that is not the identity";
}
