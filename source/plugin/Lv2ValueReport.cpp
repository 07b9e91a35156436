/*
 * Sends each parameter's normalised value to its listeners, with the last finite one in place of a
 * NaN, and returns at once under any wrapper but LV2.
 */
#include "plugin/Lv2ValueReport.h"

#include <cmath>

void reportParameterValuesToLv2Host (juce::AudioProcessor& processor, const LastFiniteValues& lastFiniteValues)
{
    if (processor.wrapperType != juce::AudioProcessor::wrapperType_LV2)
        return;

    const auto& parameters = processor.getParameters();

    for (int i = 0; i < parameters.size(); ++i)
    {
        const auto value = parameters[i]->getValue();
        parameters[i]->sendValueChangedMessageToListeners (
            std::isfinite (value) ? value : lastFiniteValues.normalisedValueOf (i));
    }
}
