#pragma once

#include "BlockPlanner.h"
#include "SampleFormat.h"

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

namespace lirovan::render
{
    // One --set ID=VALUE, as typed; checked against the plug-in's parameters later.
    struct ParameterSetting
    {
        juce::String id;
        juce::String value;
    };

    struct Options
    {
        bool showHelp = false;

        juce::File input, output;
        juce::File plugin;                 // empty: the bundle built with the tool
        std::vector<ParameterSetting> settings;
        juce::File automation;             // empty: none
        BlockSizing blocks;
        juce::File stateIn, stateOut;
        SampleFormat format = SampleFormat::same;
        bool keepLatency = false;
        bool dither = true;             // TPDF dither on 16-bit output
        std::optional<double> loudness; // integrated loudness target, LUFS
        double truePeakCeiling = -1.0;  // dBTP, with a loudness target
        bool limiter = false;           // a true-peak limiter after the loudness gain
        juce::File voiceJson;
        bool learnFirst = false;           // learn the voice from the whole input first
        std::vector<juce::File> learnFrom; // and/or from these recordings
        juce::File voiceIn;                // or take it from a profile or --voice-json file
        juce::String voiceInName;          // or, with no such file, from the voice library by name
        juce::String saveVoice;            // the learned voice into the library under this name
        bool listVoices = false;           // list the library; nothing else
        juce::File snapshot;
        juce::File report;        // --report FILE.json
        bool analyzeOnly = false; // learn and report; no OUTPUT, no audio written
        bool quiet = false;       // no summary line, no progress bar

        // A batch: --out-dir DIR INPUT... (files, or folders searched for audio).
        juce::File outDir; // empty: one INPUT and one OUTPUT
        std::vector<juce::File> batchInputs;
        int jobs = 0;              // renders at once; 0: one per core
        juce::String suffix;       // added to each output's name
        bool overwrite = false;    // may replace existing outputs, write-protected ones too
        bool skipExisting = false; // existing outputs are left as they are
        // The options each file of a batch is rendered with, as typed.
        juce::StringArray forwarded;

        bool isBatch() const { return outDir != juce::File(); }
        double snapshotScale = 1.0;
        std::optional<bool> snapshotDark; // unset: the theme the processor starts with

        bool learnsAhead() const { return learnFirst || ! learnFrom.empty(); }
        // Only the editor picture needs the processor built into the tool.
        bool needsInProcessTwin() const { return snapshot != juce::File(); }
    };
}
