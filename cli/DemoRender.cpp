/*
 * Synthesises a short drum and bass loop, writes it as a dry WAV file and renders it through the
 * processor with several settings, printing levels for comparison. runDemo controls the sequence:
 * the dry file has to exist first, because every version reads it as its input, and the dry loop's
 * treble energy is the reference for each version's figure. Peak and RMS of a version come from
 * the render result, while its treble is measured by reading the written file back. A version that
 * fails is reported and sets the exit code to 1, but the others still run.
 */
#include "DemoRender.h"

#include "BatchRenderer.h"
#include "state/AtomicFileWriter.h"

#include <cmath>
#include <cstdio>

namespace
{
constexpr double demoRate = 48000.0;
// Gives 0.15 s, which is 7200 samples at demoRate.
constexpr double stepSeconds = 60.0 / 100.0 / 4.0; // sixteenth notes at 100 BPM
constexpr int numSteps = 32;                       // two bars

double twoPi()
{
    return juce::MathConstants<double>::twoPi;
}

/** A kick (falling sine), snare (noise and tone), hats (differentiated noise) and a saw bass
    through a swept one-pole low-pass: enough material for the reducer, the network and the tone
    filters to be heard. Deterministic, so every demo sounds the same. */
juce::AudioBuffer<float> synthesiseLoop()
{
    // Rounded once to whole samples, so all steps are equally long and 32 of them make 230400
    // samples, or 4.8 s.
    const auto stepLength = (int) std::lround (stepSeconds * demoRate);
    juce::AudioBuffer<float> loop (2, stepLength * numSteps);
    loop.clear();
    // The fixed seed makes the noise repeatable. Snare and hats draw from this one generator in
    // turn, so adding, removing or reordering a noise voice changes all the noise after it.
    juce::Random noise (1200);

    // Voices are added to what is already there, so they may overlap. The voice is called once per
    // frame and its value goes to both channels, since its state must advance by one sample at a
    // time. The length is cut at the end of the loop.
    const auto addVoice = [&] (int step, double seconds, float left, float right, auto&& voice)
    {
        const int start = step * stepLength;
        const int length = juce::jmin ((int) (seconds * demoRate), loop.getNumSamples() - start);
        for (int i = 0; i < length; ++i)
        {
            const auto value = (float) voice ((double) i / demoRate);
            loop.addSample (0, start + i, left * value);
            loop.addSample (1, start + i, right * value);
        }
    };

    const bool kicks[16] = { 1, 0, 0, 0, 0, 0, 1, 0, 1, 0, 1, 0, 0, 0, 0, 0 };

    for (int step = 0; step < numSteps; ++step)
    {
        if (kicks[step % 16])
        {
            double phase = 0.0;
            addVoice (step, 0.45, 0.9f, 0.9f,
                      [&phase] (double t)
                      {
                          // The frequency falls from 158 Hz towards 48 Hz, so the phase is summed
                          // sample by sample; multiplying the current frequency by t would give a
                          // wrong pitch.
                          phase += twoPi() * (48.0 + 110.0 * std::exp (-t * 28.0)) / demoRate;
                          return std::sin (phase) * std::exp (-t * 6.5);
                      });
        }

        // True at steps 4, 12, 20 and 28, the second and fourth beat of each bar.
        if (step % 8 == 4)
            addVoice (step, 0.3, 0.6f, 0.6f,
                      [&noise] (double t)
                      {
                          return (noise.nextDouble() * 2.0 - 1.0) * 0.55 * std::exp (-t * 16.0)
                                 + std::sin (twoPi() * 185.0 * t) * 0.45 * std::exp (-t * 24.0);
                      });

        if (step % 2 == 0)
        {
            double previous = 0.0;
            // Alternates the hats between the sides: gains of 0.195 left and 0.105 right on the
            // beat, 0.12 and 0.18 between beats.
            const float pan = step % 4 == 0 ? 0.65f : 0.4f;
            addVoice (step, 0.08, 0.3f * pan, 0.3f * (1.0f - pan),
                      [&noise, &previous] (double t)
                      {
                          const double white = noise.nextDouble() * 2.0 - 1.0;
                          // The difference of neighbouring samples weakens the lows and keeps the
                          // highs.
                          const double bright = white - previous;
                          previous = white;
                          return bright * std::exp (-t * 55.0);
                      });
        }
    }

    // Bass in eighth notes from E1, as semitone offsets.
    const int notes[16] = { 0, 0, 12, 0, 3, 0, 5, 7, 0, 0, 12, 0, 10, 7, 5, 3 };
    for (int n = 0; n < 16; ++n)
    {
        // Twelve semitones double the frequency, so the offset 12 gives about 82.4 Hz.
        const double frequency = 41.2034 * std::pow (2.0, notes[n] / 12.0);
        double phase = 0.0, smoothed = 0.0;
        // Sounds for 85 % of an eighth note, 0.255 of 0.3 s, which leaves a gap before the next
        // note. The lambda copies phase and smoothed and changes its own copies, hence mutable.
        addVoice (n * 2, stepSeconds * 2.0 * 0.85, 0.5f, 0.5f,
                  [=] (double t) mutable
                  {
                      phase = std::fmod (phase + frequency / demoRate, 1.0);
                      const double saw = 2.0 * phase - 1.0;
                      const double cutoff = 150.0 + 1400.0 * std::exp (-t * 12.0);
                      // One-pole low-pass whose coefficient follows the falling cutoff: at 1550
                      // Hz, where each note starts, it is about 0.18.
                      smoothed += (1.0 - std::exp (-twoPi() * cutoff / demoRate)) * (saw - smoothed);
                      // The first factor fades in over 2.5 ms, so the note does not start with a
                      // click.
                      return smoothed * juce::jmin (1.0, t * 400.0) * (0.6 + 0.4 * std::exp (-t * 8.0));
                  });
    }

    // Scales by the peak of the finished mix, so it has to follow the last voice; the loudest
    // sample ends at -3 dBFS.
    loop.applyGain (juce::Decibels::decibelsToGain (-3.0f) / loop.getMagnitude (0, loop.getNumSamples()));
    return loop;
}

juce::String decibels (double gain)
{
    // The floor of -120 keeps silence from printing as minus infinity, and the padding aligns the
    // columns.
    return juce::String (juce::Decibels::gainToDecibels (gain, -120.0), 1).paddedLeft (' ', 6);
}

juce::String levels (float peak, double rms)
{
    return "peak " + decibels (peak) + " dBFS   RMS " + decibels (rms) + " dBFS";
}

/** Where the treble figure starts: above it lie the reducer's aliases and the hats' sheen that
    the low-pass takes away, while peak and RMS follow the kick and the bass. */
constexpr double trebleCornerHz = 5000.0;

/** The energy above trebleCornerHz, all channels together: a fourth-order Butterworth high-pass
    (two sections) and the sum of the squares of what passes. */
double trebleEnergy (const juce::AudioBuffer<float>& audio, double sampleRate)
{
    // The Q values of the two second-order sections that together make a fourth-order Butterworth
    // response.
    constexpr double sectionQs[] = { 0.5411961, 1.3065630 };
    double energy = 0.0;

    for (int channel = 0; channel < audio.getNumChannels(); ++channel)
    {
        // The filter works in place, so it gets a copy and the caller's audio stays unchanged.
        // Each section and channel starts with a new filter, free of earlier state.
        juce::AudioBuffer<float> copy (1, audio.getNumSamples());
        copy.copyFrom (0, 0, audio, channel, 0, audio.getNumSamples());

        for (const auto q : sectionQs)
        {
            juce::IIRFilter filter;
            filter.setCoefficients (juce::IIRCoefficients::makeHighPass (sampleRate, trebleCornerHz, q));
            filter.processSamples (copy.getWritePointer (0), copy.getNumSamples());
        }

        const auto* samples = copy.getReadPointer (0);
        for (int i = 0; i < copy.getNumSamples(); ++i)
            energy += (double) samples[i] * samples[i];
    }

    return energy;
}

/** The treble energy of a written file, or a negative value when it cannot be read back. */
double trebleEnergyOf (const juce::File& file)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));

    if (reader == nullptr)
        return -1.0;

    juce::AudioBuffer<float> audio ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);
    return trebleEnergy (audio, reader->sampleRate);
}
} // namespace

int runDemo (const juce::File& folder)
{
    if (const auto created = folder.createDirectory(); created.failed() || ! folder.isDirectory())
    {
        std::fprintf (stderr, "kt9w-render: error: cannot create the demo folder %s\n",
                      folder.getFullPathName().toRawUTF8());
        return 1;
    }

    const auto loop = synthesiseLoop();
    const auto dry = folder.getChildFile ("kt9w-demo-dry.wav");
    if (! AtomicFileWriter::writeWav (dry, loop, demoRate, 24))
    {
        std::fprintf (stderr, "kt9w-render: error: cannot write %s\n", dry.getFullPathName().toRawUTF8());
        return 1;
    }

    struct Version
    {
        const char* name;
        std::vector<ParameterSettings::Setting> settings;
    };

    const std::vector<Version> versions {
        { "default", {} },
        { "distrukt-0.6", { { ParameterIds::distruktSlider, 0.6f } } },
        { "overdrive-off", { { ParameterIds::overDriveButton, 0.0f } } },
        { "lowpass-6k", { { ParameterIds::lpKnob, 6000.0f } } },
    };

    float dryPeak = loop.getMagnitude (0, loop.getNumSamples());
    double drySquares = 0.0;
    // Averages the squares over the channels before the root is taken: RMS values of 0.2 and 0.1
    // give sqrt (0.025), about 0.158.
    for (int c = 0; c < loop.getNumChannels(); ++c)
        drySquares += std::pow ((double) loop.getRMSLevel (c, 0, loop.getNumSamples()), 2.0) / loop.getNumChannels();

    const auto dryTreble = trebleEnergy (loop, demoRate);

    std::printf ("KT9W demo in %s (above 5 kHz: the energy there against the dry loop's)\n",
                 folder.getFullPathName().toRawUTF8());
    // The dry loop is its own reference, so its treble figure is a gain of 1, or 0.0 dB.
    std::printf ("  %-15s %s   above 5 kHz %s dB   %s\n", "dry", levels (dryPeak, std::sqrt (drySquares)).toRawUTF8(),
                 decibels (1.0).toRawUTF8(), dry.getFileName().toRawUTF8());

    int exitCode = 0;
    for (const auto& version : versions)
    {
        BatchOptions options;
        options.settings = version.settings;
        options.render.tailSeconds = 0.25;
        // A new processor for each version keeps one version's settings and internal state out of
        // the next.
        GuipluginAudioProcessor processor;
        configureProcessor (processor, options);
        FileRenderer renderer;
        std::atomic<juce::int64> audioMicrosecondsDone { 0 };

        const auto output = folder.getChildFile (juce::String ("kt9w-demo-") + version.name + ".wav");
        const auto result = renderer.render (processor, dry, output, options.render, 0, audioMicrosecondsDone);

        if (! result.ok)
        {
            std::fprintf (stderr, "kt9w-render: error: %s: %s\n", output.getFullPathName().toRawUTF8(),
                          result.error.toRawUTF8());
            exitCode = 1;
            continue;
        }

        const auto treble = trebleEnergyOf (output);
        if (treble < 0.0)
        {
            std::fprintf (stderr, "kt9w-render: error: cannot read back %s\n", output.getFullPathName().toRawUTF8());
            exitCode = 1;
            continue;
        }

        // The root turns the energy ratio into the gain that decibels() expects: a quarter of the
        // energy is a gain of 0.5, shown as -6.0 dB.
        std::printf ("  %-15s %s   above 5 kHz %s dB   %s\n", version.name,
                     levels (result.peak, result.rms).toRawUTF8(),
                     decibels (std::sqrt (treble / dryTreble)).toRawUTF8(), output.getFileName().toRawUTF8());
    }

    return exitCode;
}
