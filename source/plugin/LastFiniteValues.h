#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "product/ParameterTable.h"

#include <array>
#include <atomic>

/** The last finite value of each of a processor's parameters. A host can automate a parameter
    with NaN, and the framework stores that in the parameter and in its state tree before any
    code of ours sees it. The sound already reads such a parameter as its last finite value; a
    save, and the values a restore hands on to the host, must keep that value too instead of
    the NaN. */
class LastFiniteValues : private juce::AudioProcessorParameter::Listener
{
public:
    /** Follows every parameter the processor has now; they must be the parameter table's. */
    explicit LastFiniteValues (juce::AudioProcessor& processorToFollow);
    ~LastFiniteValues() override;

    /** The parameter's last finite value, in its own units. */
    float valueOf (const juce::String& parameterId) const;

    /** The last finite value of the processor's parameter of that index, normalised. */
    float normalisedValueOf (int parameterIndex) const;

    /** Gives every child of a state tree that sets a parameter to a value that is not a finite
        number its parameter's last finite value. */
    void replaceNonFiniteValues (juce::ValueTree& state) const;

private:
    // Called on whichever thread changes the parameter, the audio thread included: one atomic
    // store and nothing else.
    void parameterValueChanged (int parameterIndex, float newValue) override;
    void parameterGestureChanged (int, bool) override {}

    const juce::RangedAudioParameter* parameterWithId (const juce::String& parameterId, int& index) const;

    juce::AudioProcessor& processor;
    std::array<std::atomic<float>, ParameterTable::count> normalised {};

    JUCE_DECLARE_NON_COPYABLE (LastFiniteValues)
};
