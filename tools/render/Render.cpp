#include "Render.h"

#include "HostedParameters.h"
#include "HostedPlugin.h"
#include "InProcessTwin.h"
#include "RenderInputs.h"
#include "RenderLoop.h"
#include "RenderOutputs.h"
#include "RenderPlan.h"

namespace lirovan::render
{
    RenderSummary render (const Options& options)
    {
        // Loading: what can be checked is checked before the plug-in loads.
        checkDistinctFiles (options);
        RenderInputs inputs (options);
        const int channels = inputs.audio.channels();
        const double rate = inputs.audio.sampleRate();
        RenderOutputs outputs (options, inputs.format, rate, channels);

        RenderPlayHead playHead (rate); // outlives the plug-in that points to it
        HostedPlugin hosted (pluginBundle (options));
        hosted.setChannels (channels);
        const HostedParameters parameters (hosted);

        // Planning: the changes, checked against the hosted plug-in; the
        // preparation, which sets the latency; the timeline.
        const auto changes = planChanges (options.settings, inputs.events, parameters);

        std::unique_ptr<InProcessTwin> twin;
        if (options.needsInProcessTwin())
            twin = std::make_unique<InProcessTwin> (channels);

        RenderInstances instances { hosted, parameters, twin.get() };
        const int latency = prepareInstances (instances, inputs.stateIn, changes.initial, rate,
                                              options.blocks.maximumBlockSize(), playHead);
        const auto timeline = planTimeline (inputs.audio.length(), latency, options.keepLatency, changes.automation);

        // Running.
        runBlocks (instances, inputs.audio, outputs.audio(), changes.automation, timeline, options.blocks, playHead);

        // Writing: what the plug-in holds at the end, then every output in
        // place at once.
        if (outputs.needFinalState())
            outputs.writeFinalState (finalStateOf (hosted), rate);

        hosted.instance().releaseResources();
        hosted.instance().setPlayHead (nullptr);

        if (twin != nullptr)
            outputs.writeSnapshot (*twin, options.snapshotScale, options.snapshotDark);

        outputs.commit();

        RenderSummary summary;
        summary.inputSamples = timeline.inputLength;
        summary.outputSamples = outputs.audio().samplesWritten();
        summary.channels = channels;
        summary.sampleRate = rate;
        summary.format = inputs.format;
        summary.latency = latency;
        return summary;
    }
}
