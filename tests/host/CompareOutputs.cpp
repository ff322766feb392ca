// Compares what another host made of a file with what lirovan-render made of
// it with the same settings:
//
//   lirovan-host-compare HOST.wav RENDER.wav INPUT.wav OFFSET MAX_ERROR_DB CHANNELS
//
// RENDER.wav was rendered from OFFSET samples of silence followed by
// INPUT.wav (the silence the host ran through the plug-in before the file
// began), so HOST[n] should equal RENDER[n + OFFSET]. The first CHANNELS
// channels of the host's output are compared (a host may put a mono track
// out on one channel of a stereo output).
//
// Passes when, over the whole file:
// - the best alignment within 2048 samples either way is OFFSET itself (the
//   host compensated the plug-in's latency and played the file from its
//   start);
// - the difference is at least -MAX_ERROR_DB below the render (in RMS);
// - both are finite and not silent, and the plug-in changed the sound far
//   more than the two differ (so that the check means something).
// Prints the figures either way.

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <cstdio>
#include <memory>

namespace
{
struct Sound
{
    juce::AudioBuffer<float> samples;
    double rate = 0.0;
};

bool load (const juce::File& file, Sound& sound)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    if (reader == nullptr || reader->lengthInSamples <= 0 || reader->lengthInSamples > (1 << 26))
        return false;
    sound.rate = reader->sampleRate;
    sound.samples.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
    return reader->read (&sound.samples, 0, (int) reader->lengthInSamples, 0, true, true);
}

double db (double ratio) { return 20.0 * std::log10 (juce::jmax (ratio, 1.0e-30)); }

bool allFinite (const juce::AudioBuffer<float>& b)
{
    for (int c = 0; c < b.getNumChannels(); ++c)
        for (int i = 0; i < b.getNumSamples(); ++i)
            if (! std::isfinite (b.getSample (c, i)))
                return false;
    return true;
}

// Sum of squared differences of a channel pair at one alignment, over a
// stretch of the host's output.
double misfit (const float* host, const float* render, int renderLength, int offset, int from, int to, int step)
{
    double sum = 0.0;
    for (int i = from; i < to; i += step)
    {
        const int j = i + offset;
        const double d = (double) host[i] - (j >= 0 && j < renderLength ? (double) render[j] : 0.0);
        sum += d * d;
    }
    return sum;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 7)
    {
        std::fprintf (stderr, "usage: lirovan-host-compare HOST.wav RENDER.wav INPUT.wav OFFSET MAX_ERROR_DB CHANNELS\n");
        return 2;
    }

    Sound host, render, input;
    const char* names[] { argv[1], argv[2], argv[3] };
    Sound* sounds[] { &host, &render, &input };
    for (int k = 0; k < 3; ++k)
    {
        if (! load (juce::File::getCurrentWorkingDirectory().getChildFile (names[k]), *sounds[k]))
        {
            std::fprintf (stderr, "lirovan-host-compare: cannot read %s\n", names[k]);
            return 2;
        }
    }
    const int offset = juce::String (argv[4]).getIntValue();
    const double maxErrorDb = juce::String (argv[5]).getDoubleValue();
    const int channels = juce::String (argv[6]).getIntValue();

    const int n = host.samples.getNumSamples();
    const int renderLength = render.samples.getNumSamples();
    std::printf ("host: %d ch, %d samples; render: %d ch, %d samples; input: %d ch, %d samples; expected offset %d\n",
                 host.samples.getNumChannels(), n, render.samples.getNumChannels(), renderLength,
                 input.samples.getNumChannels(), input.samples.getNumSamples(), offset);

    bool ok = true;
    const auto fail = [&ok] (const char* what) { std::printf ("FAIL: %s\n", what); ok = false; };

    if (host.rate != render.rate || host.rate != input.rate)
        fail ("sample rates differ");
    if (n != input.samples.getNumSamples())
        fail ("the host's output is not as long as the input");
    if (channels < 1 || host.samples.getNumChannels() < channels || render.samples.getNumChannels() != channels)
        fail ("the outputs do not have the channels to compare");
    if (renderLength < offset + n)
        fail ("the render is shorter than the silence and the input");
    if (! allFinite (host.samples) || ! allFinite (render.samples))
        fail ("non-finite samples");
    if (! ok)
        return 1;

    const int hostChannels = channels;
    const auto inputChannel = [&] (int c) { return juce::jmin (c, input.samples.getNumChannels() - 1); };

    // The alignment: searched on every 4th sample of the loudest second.
    const int window = juce::jmin (n, 48000);
    int from = 0;
    {
        double loudest = -1.0;
        for (int start = 0; start + window <= n; start += window / 2)
        {
            const auto level = host.samples.getRMSLevel (0, start, window);
            if (level > loudest)
                loudest = level, from = start;
        }
    }
    int best = offset;
    double bestMisfit = -1.0;
    for (int d = offset - 2048; d <= offset + 2048; ++d)
    {
        double sum = 0.0;
        for (int c = 0; c < hostChannels; ++c)
            sum += misfit (host.samples.getReadPointer (c), render.samples.getReadPointer (c),
                           renderLength, d, from, from + window, 4);
        if (bestMisfit < 0.0 || sum < bestMisfit)
            bestMisfit = sum, best = d;
    }
    std::printf ("best alignment: %d (%+d from the expected)\n", best, best - offset);
    if (best != offset)
        fail ("the host's output is not aligned with the render: latency not compensated, or the file placed elsewhere");

    // The figures at the expected alignment, per channel.
    for (int c = 0; c < hostChannels; ++c)
    {
        const float* h = host.samples.getReadPointer (c);
        const float* r = render.samples.getReadPointer (c) + offset;
        const float* x = input.samples.getReadPointer (inputChannel (c));
        double power = 0.0, errorPower = 0.0, effectPower = 0.0, maxError = 0.0;
        for (int i = 0; i < n; ++i)
        {
            power += (double) r[i] * r[i];
            const double e = (double) h[i] - r[i];
            errorPower += e * e;
            maxError = juce::jmax (maxError, std::abs (e));
            const double effect = (double) r[i] - x[i];
            effectPower += effect * effect;
        }
        const double level = std::sqrt (power / n);
        const double error = db (std::sqrt (errorPower / juce::jmax (power, 1.0e-30)));
        const double effect = db (std::sqrt (effectPower / juce::jmax (power, 1.0e-30)));
        std::printf ("channel %d: level %.1f dBFS, host - render %.1f dB (largest %.2g), render - input %.1f dB\n",
                     c + 1, db (level), error, maxError, effect);

        if (level < 1.0e-3)
            fail ("the output is (nearly) silent");
        if (error > maxErrorDb)
            fail ("the host's output differs from the render");
        if (effect < error + 20.0)
            fail ("the plug-in hardly changed the sound: the comparison would prove nothing");
    }

    std::printf (ok ? "PASS\n" : "FAIL\n");
    return ok ? 0 : 1;
}
