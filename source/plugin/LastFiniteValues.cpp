/*
 * Keeps one normalised atomic per parameter, filled from the current values at construction and
 * then by parameter callbacks, where a NaN or infinity is dropped so the slot keeps what it held.
 * Lookups by ID find the slot's index in the processor's parameter list, and the repair of a state
 * tree uses them to overwrite non-finite values.
 */
#include "plugin/LastFiniteValues.h"

#include "product/ParameterIds.h"

#include <cmath>

LastFiniteValues::LastFiniteValues (juce::AudioProcessor& processorToFollow) : processor (processorToFollow)
{
    const auto& parameters = processor.getParameters();
    jassert (parameters.size() == (int) normalised.size());

    for (int i = 0; i < parameters.size() && i < (int) normalised.size(); ++i)
    {
        // The slot is filled before the listener is added, so callbacks start from a finite value.
        // A parameter already at NaN starts from its default.
        const auto value = parameters[i]->getValue();
        normalised[(size_t) i].store (std::isfinite (value) ? value : parameters[i]->getDefaultValue());
        parameters[i]->addListener (this);
    }
}

LastFiniteValues::~LastFiniteValues()
{
    for (auto* parameter : processor.getParameters())
        parameter->removeListener (this);
}

void LastFiniteValues::parameterValueChanged (int parameterIndex, float newValue)
{
    if (std::isfinite (newValue) && parameterIndex >= 0 && parameterIndex < (int) normalised.size())
        normalised[(size_t) parameterIndex].store (newValue, std::memory_order_relaxed);
}

const juce::RangedAudioParameter* LastFiniteValues::parameterWithId (const juce::String& parameterId, int& index) const
{
    const auto& parameters = processor.getParameters();

    // On a miss the index ends one past the last slot searched, so callers test the pointer before
    // using it.
    for (index = 0; index < parameters.size() && index < (int) normalised.size(); ++index)
        if (const auto* ranged = dynamic_cast<const juce::RangedAudioParameter*> (parameters[index]);
            ranged != nullptr && ranged->getParameterID() == parameterId)
            return ranged;

    return nullptr;
}

float LastFiniteValues::normalisedValueOf (int parameterIndex) const
{
    jassert (parameterIndex >= 0 && parameterIndex < (int) normalised.size());
    return normalised[(size_t) juce::jlimit (0, (int) normalised.size() - 1, parameterIndex)].load (
        std::memory_order_relaxed);
}

float LastFiniteValues::valueOf (const juce::String& parameterId) const
{
    int index = 0;
    const auto* parameter = parameterWithId (parameterId, index);
    jassert (parameter != nullptr);

    // Dry Mix stored as 0.25 comes back as 25.
    return parameter != nullptr ? parameter->convertFrom0to1 (normalisedValueOf (index)) : 0.0f;
}

void LastFiniteValues::replaceNonFiniteValues (juce::ValueTree& state) const
{
    const juce::Identifier idProperty (StateIds::parameterId), valueProperty (StateIds::parameterValue);

    for (auto child : state)
    {
        int index = 0;
        const auto* value = child.getPropertyPointer (valueProperty);

        // Children without a value or with an unknown ID stay as they are. The child is a handle
        // to shared data, so setting its property changes the caller's tree.
        if (value != nullptr && ! std::isfinite ((double) *value)
            && parameterWithId (child[idProperty].toString(), index) != nullptr)
            child.setProperty (valueProperty, valueOf (child[idProperty].toString()), nullptr);
    }
}
