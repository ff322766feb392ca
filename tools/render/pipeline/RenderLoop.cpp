#include "RenderLoop.h"
#include "BlockPlanner.h"
#include "Overlap.h"
#include "Interruption.h"
#include "Progress.h"
#include "ToolError.h"

namespace lirovan::render
{
    juce::Optional<juce::AudioPlayHead::PositionInfo> RenderPlayHead::getPosition() const
    {
        PositionInfo info;
        info.setIsPlaying (true);
        info.setTimeInSamples (position);
        info.setTimeInSeconds ((double) position / sampleRate);
        return info;
    }

    void RenderInstances::apply (const ParameterChange& change)
    {
        const auto& entry = parameters.entries()[(size_t) change.parameter];
        entry.hosted->setValue (change.normalised);
        if (twin != nullptr)
            twin->setParameter (entry.id, change.normalised);
    }

    int prepareInstances (RenderInstances& instances, const std::optional<juce::MemoryBlock>& stateIn,
                          const std::vector<ParameterChange>& initial, double rate, int maxBlock,
                          RenderPlayHead& playHead)
    {
        auto& plugin = instances.hosted.instance();

        // Restored state first, then the --set values, all before the
        // preparation: as a DAW opens a project. Off the transport, JUCE
        // 7.0.5's VST3 host hands a parameter value to the plug-in's
        // controller at once, so the preparation already sees it.
        if (stateIn)
        {
            instances.hosted.restoreState (*stateIn);
            if (instances.twin != nullptr)
                instances.twin->restoreState (*stateIn);
        }

        for (const auto& c : initial)
            instances.apply (c);

        plugin.setPlayHead (&playHead);
        plugin.setNonRealtime (true);
        plugin.prepareToPlay (rate, maxBlock);

        // JUCE 7.0.5's VST3 host reads the plug-in's latency before it
        // activates the plug-in, whose preparation is what sets it; the new
        // value then arrives as an asynchronous restart request, which a
        // command-line host without a running message loop never sees.
        // Preparing a second time reads the latency the first one set (a
        // preparation resets the plug-in completely, so nothing else changes).
        plugin.releaseResources();
        plugin.prepareToPlay (rate, maxBlock);

        const int latency = plugin.getLatencySamples();
        if (latency < 0 || latency > (1 << 20))
            throw ToolError ("the plug-in reports a latency of " + std::to_string (latency) + " samples");

        if (instances.twin != nullptr)
            instances.twin->prepare (rate, maxBlock, latency);

        return latency;
    }

    void runBlocks (RenderInstances& instances, InputFile& input, AudioSink& output,
                    const std::vector<ParameterChange>& automation, const Timeline& timeline,
                    const BlockSizing& blocks, RenderPlayHead& playHead, LoudnessMeter* inputMeter)
    {
        auto& plugin = instances.hosted.instance();
        const int channels = input.channels();
        juce::AudioBuffer<float> buffer (channels, blocks.maximumBlockSize());
        juce::MidiBuffer midi;

        BlockPlanner planner (blocks);
        Progress progress (timeline.total);

        // Decoding and encoding run on threads of their own beside this
        // one; the plug-in sees the same blocks in the same order on this
        // thread alone.
        ReadAhead reading (input, timeline.total);
        WriteBehind writing (output, channels);
        size_t nextChange = 0;

        for (int64_t position = 0; position < timeline.total;)
        {
            if (renderInterrupted.load())
                throw ToolError ("interrupted");

            // Changes due at this sample go to the instances before the
            // block; the hosted one receives them in this block's parameter
            // queue, so they are in force from its first sample.
            for (; nextChange < automation.size() && automation[nextChange].sample == position; ++nextChange)
                instances.apply (automation[nextChange]);

            const int64_t stop = nextChange < automation.size() ? automation[nextChange].sample : timeline.total;
            const int n = planner.next (position, timeline.total, stop);

            reading.read (buffer, n);
            if (inputMeter != nullptr && position < timeline.inputLength)
                inputMeter->add (buffer.getArrayOfReadPointers(), (int) std::min<int64_t> (n, timeline.inputLength - position));
            juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), channels, n);

            if (instances.twin != nullptr)
                instances.twin->takeInput (buffer, n);

            playHead.position = position;
            plugin.processBlock (block, midi);
            midi.clear();

            if (instances.twin != nullptr)
                instances.twin->processAndCompare (buffer, n, position);

            // Keep the part of the block that lies in the output range.
            const int64_t from = std::max (position, timeline.outputStart);
            const int64_t to = std::min (position + n, timeline.outputEnd);
            if (to > from)
                writing.write (buffer, (int) (from - position), (int) (to - from));

            position += n;
            progress.update (position);
        }

        writing.finish();
        progress.finish();
    }
}
