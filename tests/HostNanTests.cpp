#include <gtest/gtest.h>

#include "StateTestSupport.h"

#include <cmath>
#include <limits>

using namespace StateTestSupport;

namespace
{
/** What a host's automation does: the new normalised value goes into the parameter, then to
    its listeners, without passing any code of ours. */
void automate (GuipluginAudioProcessor& processor, const char* id, float normalisedValue)
{
    auto* parameter = processor.getParameterState().getParameter (id);
    parameter->setValue (normalisedValue);
    parameter->sendValueChangedMessageToListeners (normalisedValue);
}

float savedValueOf (GuipluginAudioProcessor& processor, const char* id)
{
    const auto state = stateOf (processor);
    return (float) juce::ValueTree::readFromData (state.getData(), state.getSize())
        .getChildWithProperty ("id", id)["value"];
}
} // namespace

TEST (HostNan, ANanFromTheHostIsNeitherSavedNorHandedOnAfterARestore)
{
    const auto nan = std::numeric_limits<float>::quiet_NaN();

    for (const auto* id : parameterIds)
    {
        SCOPED_TRACE (id);
        GuipluginAudioProcessor processor;
        setAllAwayFromDefaults (processor, 0.3f);
        const auto heard = value (processor, id);
        automate (processor, id, nan);

        // The save keeps the last finite value, and a new instance reopens with it.
        EXPECT_FLOAT_EQ (savedValueOf (processor, id), heard);
        GuipluginAudioProcessor reopened;
        restore (reopened, stateOf (processor));
        EXPECT_FLOAT_EQ (value (reopened, id), heard);

        // A restore that does not mention the parameter leaves it at that value, and what the
        // parameters hand on to the host (the LV2 value report sends getValue()) is finite.
        restore (processor, bytesOf (juce::ValueTree ("KT9W")));
        EXPECT_FLOAT_EQ (value (processor, id), heard);

        for (auto* parameter : processor.getParameters())
            EXPECT_TRUE (std::isfinite (parameter->getValue())) << parameter->getName (64);

        // A finite value after the NaN is the one saved.
        automate (processor, id, 0.0f);
        const auto* ranged = processor.getParameterState().getParameter (id);
        EXPECT_FLOAT_EQ (savedValueOf (processor, id), ranged->convertFrom0to1 (0.0f));
    }
}
