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

/** The 20 Hz second-order Butterworth high-pass that follows the model. */
inline juce::dsp::IIR::Coefficients<float>::Ptr makeSubsonic (double sampleRate)
{
    return juce::dsp::IIR::Coefficients<float>::makeHighPass (sampleRate, 20.0f);
}
} // namespace FilterDesigns
