#pragma once

#include <juce_dsp/juce_dsp.h>

/** The designs of the chain's fixed-structure filters, all bilinear with prewarping in single
    precision. The first-order designs are written into an existing coefficient object, so the
    audio thread can retune a filter every block without allocating.
*/
namespace FilterDesigns
{
/** Highest corner a first-order design may take: close to, but safely below, half the rate,
    where the prewarped frequency turns negative and the filter unstable. */
inline float clampCorner (float frequency, double sampleRate) noexcept
{
    return juce::jmin (frequency, 0.49f * (float) sampleRate);
}

/** The tone high-pass corner for a `hpKnob` value. The knob's scale reads this far above the corner
    it sets, so its lowest mark (20) gives a 10 Hz corner: an octave under the subsonic filter, where
    the tone stage at rest barely touches the low end the subsonic filter already shapes. */
constexpr float highPassKnobOffsetHz = 10.0f;

inline float highPassCorner (float knobValue) noexcept
{
    return knobValue - highPassKnobOffsetHz;
}

/** First-order low-pass at the (clamped) corner, written in place. */
inline void setFirstOrderLowPass (juce::dsp::IIR::Coefficients<float>& coefficients, double sampleRate,
                                  float frequency) noexcept
{
    coefficients = juce::dsp::IIR::ArrayCoefficients<float>::makeFirstOrderLowPass (
        sampleRate, clampCorner (frequency, sampleRate));
}

/** First-order high-pass at the (clamped) corner, written in place. */
inline void setFirstOrderHighPass (juce::dsp::IIR::Coefficients<float>& coefficients, double sampleRate,
                                   float frequency) noexcept
{
    coefficients = juce::dsp::IIR::ArrayCoefficients<float>::makeFirstOrderHighPass (
        sampleRate, clampCorner (frequency, sampleRate));
}

/** First-order low-pass at the (clamped) corner, in a coefficient object of its own. */
inline juce::dsp::IIR::Coefficients<float>::Ptr makeFirstOrderLowPass (double sampleRate, float frequency)
{
    juce::dsp::IIR::Coefficients<float>::Ptr coefficients = new juce::dsp::IIR::Coefficients<float>();
    setFirstOrderLowPass (*coefficients, sampleRate, frequency);
    return coefficients;
}

/** First-order high-pass at the (clamped) corner, in a coefficient object of its own. */
inline juce::dsp::IIR::Coefficients<float>::Ptr makeFirstOrderHighPass (double sampleRate, float frequency)
{
    juce::dsp::IIR::Coefficients<float>::Ptr coefficients = new juce::dsp::IIR::Coefficients<float>();
    setFirstOrderHighPass (*coefficients, sampleRate, frequency);
    return coefficients;
}

/** The 20 Hz second-order Butterworth high-pass that follows the model. */
inline juce::dsp::IIR::Coefficients<float>::Ptr makeSubsonic (double sampleRate)
{
    return juce::dsp::IIR::Coefficients<float>::makeHighPass (sampleRate, 20.0f);
}
} // namespace FilterDesigns
