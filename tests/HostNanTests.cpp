#include <gtest/gtest.h>

#include "StateTestSupport.h"

#include <cmath>
#include <limits>
#include <map>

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

namespace
{
/** Records the last value each parameter announced to its listeners, as the LV2 wrapper hears. */
struct Announcements : juce::AudioProcessorParameter::Listener
{
    void parameterValueChanged (int index, float newValue) override { last[index] = newValue; }
    void parameterGestureChanged (int, bool) override {}

    std::map<int, float> last;
};
} // namespace

TEST (HostNan, TheLv2ValueReportAnnouncesTheLastFiniteValueAfterANan)
{
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_LV2);
    GuipluginAudioProcessor processor;
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
    ASSERT_EQ (processor.wrapperType, juce::AudioProcessor::wrapperType_LV2);

    setAllAwayFromDefaults (processor, 0.3f);
    const auto* lowPass = processor.getParameterState().getParameter ("lpKnob");
    const auto heard = lowPass->getValue();
    automate (processor, "lpKnob", std::numeric_limits<float>::quiet_NaN());

    Announcements announcements;

    for (auto* parameter : processor.getParameters())
        parameter->addListener (&announcements);

    // Preparation reports every value to the host, as after instantiation.
    processor.prepareToPlay (48000.0, 256);

    for (auto* parameter : processor.getParameters())
        parameter->removeListener (&announcements);

    ASSERT_EQ ((int) announcements.last.size(), processor.getParameters().size());

    for (const auto& [index, announced] : announcements.last)
        EXPECT_TRUE (std::isfinite (announced)) << processor.getParameters()[index]->getName (64);

    EXPECT_FLOAT_EQ (announcements.last[lowPass->getParameterIndex()], heard);
}
