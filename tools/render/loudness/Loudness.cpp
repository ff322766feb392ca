/*
 * Measures a multichannel stream's integrated loudness, loudness range, sample peak and true peaks
 * on background threads, and turns those figures into one gain. add() copies each block once, in
 * planar layout, into a small shared queue. Meter 0 takes every channel for loudness, range and
 * sample peak, and meter c+1 takes channel c for its true peak at the library's rate and at 16x.
 * Each meter walks the queue by its own absolute index, and a block leaves the queue only once
 * every meter has passed it. figures() waits for the queue to empty before reading the meters, and
 * decideLoudnessGain works from those figures alone.
 */
#include "Loudness.h"
#include "ToolError.h"
#include "TruePeak16x.h"

#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

namespace lirovan::render
{
    namespace
    {
        // Zero (or anything not above it) gives -inf, so a channel that stayed at digital silence
        // reports -inf dB.
        double toDb (double linear)
        {
            return linear > 0.0 ? 20.0 * std::log10 (linear) : -std::numeric_limits<double>::infinity();
        }
    }

    // The blocks waiting to be measured, and the meters taking them.
    struct LoudnessMeter::Queue
    {
        struct Block
        {
            // For example, with 2 channels and a length of 512, channel 1 starts at index 512.
            std::vector<float> samples; // planar: channel c at c * length
            int length = 0;
        };

        struct Meter
        {
            ebur128_state* state = nullptr;
            int channel = -1; // -1: every channel, interleaved
            // This is an absolute count of blocks taken; the block at index next sits at
            // pending[next - base].
            size_t next = 0;  // index of the next block to take
            std::thread thread;
            // Beside the true peak of one channel: the same at 16x.
            std::unique_ptr<TruePeak16xMeter> fine;
        };

        // add() waits at this many blocks, so at most eight copies of the audio are held while the
        // meters lag.
        static constexpr size_t maxQueued = 8;

        std::mutex lock;
        std::condition_variable workAvailable, progress;
        std::deque<std::shared_ptr<const Block>> pending;
        size_t base = 0; // index of pending.front()
        bool stopping = false;
        // Once set, this stays set; figures() throws on it.
        bool failed = false;
        std::vector<Meter> meters;
        int channels = 0;

        Queue (int numChannels, unsigned long rate) : channels (numChannels)
        {
            // numChannels + 1 meters: index 0 for the whole stream and c + 1 for channel c, each
            // with its own state so none is shared between threads.
            meters.resize ((size_t) numChannels + 1);
            meters[0].state = ebur128_init ((unsigned) numChannels, rate,
                                            EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_SAMPLE_PEAK);
            for (int c = 0; c < numChannels; ++c)
            {
                meters[(size_t) c + 1].state = ebur128_init (1, rate, EBUR128_MODE_TRUE_PEAK);
                meters[(size_t) c + 1].channel = c;
                meters[(size_t) c + 1].fine = std::make_unique<TruePeak16xMeter>();
            }
        }

        // stopping is set under the lock so a waiting thread cannot miss it. The join comes before
        // ebur128_destroy because the thread still uses its state until it returns.
        ~Queue()
        {
            {
                const std::lock_guard<std::mutex> guard (lock);
                stopping = true;
            }
            workAvailable.notify_all();
            for (auto& m : meters)
            {
                if (m.thread.joinable())
                    m.thread.join();
                if (m.state != nullptr)
                    ebur128_destroy (&m.state);
            }
        }

        // ebur128_init gives null when it fails; the constructor turns that into a ToolError.
        bool valid() const
        {
            for (const auto& m : meters)
                if (m.state == nullptr)
                    return false;
            return true;
        }

        void start()
        {
            // Each thread holds a reference to its Meter, so meters must not be resized after
            // start().
            for (auto& m : meters)
                m.thread = std::thread ([this, &m] { run (m); });
        }

        void run (Meter& meter)
        {
            std::vector<float> interleaved;
            std::unique_lock<std::mutex> guard (lock);
            for (;;)
            {
                workAvailable.wait (guard, [&] { return stopping || meter.next < base + pending.size(); });
                // Stopping alone does not end the loop: a meter keeps taking blocks until it has
                // caught up with the queue.
                if (meter.next == base + pending.size())
                    return; // stopping, and nothing left

                // A copy of the pointer lets the measuring run unlocked while add() pushes more
                // blocks.
                const auto block = pending[meter.next - base];
                guard.unlock();

                bool ok = true;
                const auto n = (size_t) block->length;
                if (meter.channel < 0)
                {
                    // The library takes interleaved frames; with 2 channels, sample i of channel 1
                    // lands at index 2i + 1.
                    interleaved.resize (n * (size_t) channels);
                    for (int c = 0; c < channels; ++c)
                        for (size_t i = 0; i < n; ++i)
                            interleaved[i * (size_t) channels + (size_t) c] = block->samples[(size_t) c * n + i];
                    ok = ebur128_add_frames_float (meter.state, interleaved.data(), n) == EBUR128_SUCCESS;
                }
                else
                {
                    // One channel's plane is already contiguous, so it is passed straight through
                    // without copying.
                    const float* samples = block->samples.data() + (size_t) meter.channel * n;
                    ok = ebur128_add_frames_float (meter.state, samples, n) == EBUR128_SUCCESS;
                    meter.fine->add (samples, (int) n);
                }

                guard.lock();
                failed = failed || ! ok;
                ++meter.next;
                // Blocks below the slowest meter's index are done for every meter. With nexts 5, 3
                // and 4 and a base of 2, only block 2 is popped and base becomes 3.
                size_t slowest = meter.next;
                for (const auto& m : meters)
                    slowest = std::min (slowest, m.next);
                while (base < slowest)
                {
                    pending.pop_front();
                    ++base;
                }
                // This wakes add() when there is room and figures() when the queue has emptied.
                progress.notify_all();
            }
        }
    };

    LoudnessMeter::LoudnessMeter (int channels, double sampleRate)
        : queue (std::make_unique<Queue> (channels, (unsigned long) std::lround (sampleRate))),
          numChannels (channels)
    {
        if (! queue->valid())
            throw ToolError ("the loudness meter cannot measure " + std::to_string (channels) + " channels at "
                             + std::to_string (sampleRate) + " Hz");
        queue->start();
    }

    LoudnessMeter::~LoudnessMeter() = default;

    void LoudnessMeter::add (const float* const* channels, int numSamples)
    {
        if (numSamples <= 0)
            return;

        auto block = std::make_shared<Queue::Block>();
        block->length = numSamples;
        block->samples.resize ((size_t) numSamples * (size_t) numChannels);
        for (int c = 0; c < numChannels; ++c)
            std::copy_n (channels[c], numSamples, block->samples.data() + (size_t) c * (size_t) numSamples);

        auto& q = *queue;
        {
            std::unique_lock<std::mutex> guard (q.lock);
            // Blocks the caller while maxQueued blocks are waiting, which keeps it paced to the
            // slowest meter.
            q.progress.wait (guard, [&] { return q.pending.size() < Queue::maxQueued; });
            q.pending.push_back (std::move (block));
        }
        q.workAvailable.notify_all();
    }

    LoudnessFigures LoudnessMeter::figures() const
    {
        auto& q = *queue;
        std::unique_lock<std::mutex> guard (q.lock);
        // The queue empties only after every meter has finished every block, so each thread is
        // idle and reading its state here is race-free.
        q.progress.wait (guard, [&] { return q.pending.empty(); });
        if (q.failed)
            throw ToolError ("the loudness meter ran out of memory");

        // Every meter is waiting for work now, and leaves its state alone.
        auto* loudness = q.meters[0].state;
        LoudnessFigures f;
        double value = 0.0;

        // A failed read or an all-gated stream both give -inf, which decideLoudnessGain treats as
        // silence.
        f.integratedLufs = ebur128_loudness_global (loudness, &value) == EBUR128_SUCCESS && std::isfinite (value)
            ? value
            : -std::numeric_limits<double>::infinity();
        f.rangeLu = ebur128_loudness_range (loudness, &value) == EBUR128_SUCCESS && std::isfinite (value) ? value : 0.0;

        double truePeak = 0.0, samplePeak = 0.0, finePeak = 0.0;
        for (int c = 0; c < numChannels; ++c)
        {
            // The sample peak comes from meter 0 per channel, while each true peak is channel 0 of
            // that channel's own one-channel meter.
            if (ebur128_sample_peak (loudness, (unsigned) c, &value) == EBUR128_SUCCESS)
                samplePeak = std::max (samplePeak, value);
            if (ebur128_true_peak (q.meters[(size_t) c + 1].state, 0, &value) == EBUR128_SUCCESS)
                truePeak = std::max (truePeak, value);
            finePeak = std::max (finePeak, (double) q.meters[(size_t) c + 1].fine->peak());
        }
        f.truePeak16xDbtp = toDb (finePeak);
        f.truePeakDbtp = toDb (truePeak);
        f.samplePeakDbfs = toDb (samplePeak);
        return f;
    }

    LoudnessGain decideLoudnessGain (const LoudnessFigures& measured, double targetLufs, double ceilingDbtp,
                                     double headroomDb)
    {
        LoudnessGain g;
        if (! std::isfinite (measured.integratedLufs))
        {
            // The gain stays at 0 dB, and the figures are passed on as they are.
            g.silent = true;
            g.reachedLufs = measured.integratedLufs;
            g.truePeakDbtp = measured.highestTruePeakDbtp();
            return g;
        }

        // Example: measured -20 LUFS, target -14, ceiling -1 and headroom 0.01. The gain is 6 dB,
        // but a peak of -5 dBTP would reach +1, above -1.01, so the gain becomes 3.99 dB and
        // reaches -16.01 LUFS.
        g.gainDb = targetLufs - measured.integratedLufs;
        const double highest = ceilingDbtp - headroomDb;
        const double peak = measured.highestTruePeakDbtp();
        // A peak of -inf cannot pass any ceiling, so it leaves the gain alone.
        if (std::isfinite (peak) && peak + g.gainDb > highest)
        {
            g.gainDb = highest - peak;
            g.limitedByCeiling = true;
        }
        g.reachedLufs = measured.integratedLufs + g.gainDb;
        g.truePeakDbtp = peak + g.gainDb;
        return g;
    }
}
