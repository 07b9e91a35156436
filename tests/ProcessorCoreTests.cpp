/*
 * Checks what a host can see of the processor: its parameters, names, program answers, bus
 * layouts, and pass-through while it is not prepared. A static table holds the expected parameter
 * facts in index order; the first layout test walks it beside the processor's own list, and later
 * tests look parameters up by ID through a small helper. Each test builds its own processor, so a
 * value set in one cannot reach another. Only the last test processes audio, and there the order
 * of processing, preparing, releasing and processing again is itself under test.
 */
#include <gtest/gtest.h>

#include "plugin/PluginProcessor.h"

namespace
{
// Ranges and defaults are in the parameter's own units, not normalised. For the knobs the text
// shows as many decimals as the interval has: 0.0001 gives "1.0000", 0.1 gives "0.0".
struct ParameterRow
{
    const char* id;
    const char* name;
    float minimum;
    float maximum;
    float interval;
    float defaultValue;
    const char* defaultText;
};

// Host index order, as hosts see it.
const ParameterRow parameterTable[] = {
    { "driveKnob", "Drive", 0.1f, 4.0f, 0.0001f, 1.0f, "1.0000" },
    { "distruktSlider", "distrukt", 0.0f, 1.0f, 0.01f, 0.0f, "0.00" },
    { "intrimKnob", "Input Adj", -12.0f, 12.0f, 0.1f, 0.0f, "0.0" },
    { "outtrimKnob", "Output Adj", -12.0f, 12.0f, 0.1f, 0.0f, "0.0" },
    { "drymixKnob", "Dry Mix", 0.0f, 100.0f, 0.001f, 100.0f, "100.000" },
    { "lpKnob", "Low Pass", 100.0f, 20000.0f, 0.1f, 20000.0f, "20000.0" },
    { "hpKnob", "High Pass", 20.0f, 3000.0f, 0.1f, 20.0f, "20.0" },
    { "overDriveButton", "OverDrive", 0.0f, 1.0f, 1.0f, 1.0f, "On" },
    { "AGButton", "AutoGain", 0.0f, 1.0f, 1.0f, 0.0f, "Off" },
};

// Uses EXPECT_NE because the ASSERT macros return void and cannot stand in a function that returns
// a reference. The ID must exist, since the pointer is dereferenced next.
juce::RangedAudioParameter& parameter (GuipluginAudioProcessor& processor, const char* id)
{
    auto* p = processor.getParameterState().getParameter (id);
    EXPECT_NE (p, nullptr) << id;
    return *p;
}
} // namespace

TEST (ParameterLayout, NineParametersInHostOrderWithTheirRangesDefaultsAndLabels)
{
    GuipluginAudioProcessor processor;
    const auto& hostParameters = processor.getParameters();
    // Stops the test on a wrong count, because the loop indexes both lists from 0 to 8.
    ASSERT_EQ (hostParameters.size(), 9);

    for (int index = 0; index < 9; ++index)
    {
        const auto& row = parameterTable[index];
        SCOPED_TRACE (row.id);
        auto* p = dynamic_cast<juce::RangedAudioParameter*> (hostParameters[index]);
        ASSERT_NE (p, nullptr);

        EXPECT_EQ (p->getParameterID(), row.id);
        EXPECT_EQ (p->getName (100), row.name);
        EXPECT_EQ (p->getLabel(), row.id);
        EXPECT_EQ (p->getVersionHint(), 0);
        EXPECT_FLOAT_EQ (p->getNormalisableRange().start, row.minimum);
        EXPECT_FLOAT_EQ (p->getNormalisableRange().end, row.maximum);
        EXPECT_FLOAT_EQ (p->getNormalisableRange().interval, row.interval);
        // The default is kept normalised, so it is converted back first: lpKnob's 1.0 becomes
        // 20000. The raw value on the next line is already in the parameter's units.
        EXPECT_FLOAT_EQ (p->convertFrom0to1 (p->getDefaultValue()), row.defaultValue);
        EXPECT_FLOAT_EQ (processor.getParameterState().getRawParameterValue (row.id)->load(), row.defaultValue);
        EXPECT_EQ (p->getCurrentValueAsText(), row.defaultText);
        EXPECT_TRUE (p->isAutomatable());
        EXPECT_FALSE (p->isMetaParameter());
        EXPECT_EQ (p->getCategory(), juce::AudioProcessorParameter::genericParameter);
    }

    EXPECT_EQ (hostParameters[7]->getNumSteps(), 2);
    EXPECT_EQ (hostParameters[8]->getNumSteps(), 2);
}

TEST (ParameterLayout, DriveKnobIsSkewedAndOnlyIt)
{
    GuipluginAudioProcessor processor;
    auto& drive = parameter (processor, "driveKnob");

    // A skew of 0.3 raises the position to 1 / 0.3 before it spans the range: 0.5^3.33 is about
    // 0.099, and 0.1 + 3.9 * 0.099 gives 0.487.
    EXPECT_NEAR (drive.convertFrom0to1 (0.5f), 0.487f, 0.0005f);
    // The inverse: (1.0 - 0.1) / 3.9 is about 0.231, and 0.231^0.3 is about 0.644.
    EXPECT_NEAR (drive.convertTo0to1 (1.0f), 0.644f, 0.0005f);
    EXPECT_FLOAT_EQ (drive.getNormalisableRange().skew, 0.3f);

    for (const auto* id : { "distruktSlider", "intrimKnob", "outtrimKnob", "drymixKnob", "lpKnob", "hpKnob" })
        EXPECT_FLOAT_EQ (parameter (processor, id).getNormalisableRange().skew, 1.0f) << id;
}

TEST (ParameterLayout, ValuesSnapToTheirIntervalAndTextReadsAsAPlainNumber)
{
    GuipluginAudioProcessor processor;

    struct Case
    {
        const char* id;
        float requested;
        float expected;
    };

    // Steps are counted from the start of the range: 123.456 lies 234.56 steps of 0.1 above 100,
    // which rounds to 235 and gives 123.5. A request outside the range, such as -20, lands on its
    // nearest end.
    const Case cases[] = {
        { "intrimKnob", 3.14159f, 3.1f }, { "intrimKnob", -20.0f, -12.0f },     { "lpKnob", 5000.04f, 5000.0f },
        { "lpKnob", 123.456f, 123.5f },   { "drymixKnob", 33.33333f, 33.333f }, { "distruktSlider", 0.456f, 0.46f },
    };

    for (const auto& c : cases)
    {
        auto& p = parameter (processor, c.id);
        p.setValueNotifyingHost (p.convertTo0to1 (c.requested));
        EXPECT_NEAR (processor.getParameterState().getRawParameterValue (c.id)->load(), c.expected, 1.0e-3f)
            << c.id << " " << c.requested;
    }

    auto& hp = parameter (processor, "hpKnob");
    EXPECT_NEAR (hp.convertFrom0to1 (hp.getValueForText ("1500")), 1500.0f, 1.0e-3f);
}

TEST (ProcessorCore, HostFacingAnswers)
{
    GuipluginAudioProcessor processor;

    EXPECT_EQ (processor.getName(), "KT9W");
    EXPECT_EQ (processor.getTailLengthSeconds(), 0.0);
    EXPECT_FALSE (processor.acceptsMidi());
    EXPECT_FALSE (processor.producesMidi());
    EXPECT_FALSE (processor.isMidiEffect());
    EXPECT_TRUE (processor.hasEditor());
    EXPECT_EQ (processor.getNumPrograms(), 1);
    EXPECT_EQ (processor.getProgramName (0), "");

    // With a single program, index 3 does not exist; the selection must stay at 0, and renaming
    // must leave the empty name.
    processor.setCurrentProgram (3);
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    processor.changeProgramName (0, "Renamed");
    EXPECT_EQ (processor.getProgramName (0), "");

    EXPECT_EQ (processor.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (processor.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (processor.getTotalNumInputChannels(), 2);
    EXPECT_EQ (processor.getTotalNumOutputChannels(), 2);

    // The caller owns the editor. Declared after the processor, it is destroyed first, while the
    // processor it belongs to still exists.
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
    EXPECT_NE (editor, nullptr);
}

TEST (ProcessorCore, BusLayouts)
{
    GuipluginAudioProcessor processor;
    using Set = juce::AudioChannelSet;

    struct Case
    {
        Set input;
        Set output;
        bool supported;
    };

    // Equal input and output sets are not enough: 5.1 on both sides and disabled on both sides are
    // refused too.
    const Case cases[] = {
        { Set::mono(), Set::mono(), true },
        { Set::stereo(), Set::stereo(), true },
        { Set::mono(), Set::stereo(), false },
        { Set::stereo(), Set::mono(), false },
        { Set::create5point1(), Set::create5point1(), false },
        { Set::disabled(), Set::stereo(), false },
        { Set::disabled(), Set::mono(), false },
        { Set::stereo(), Set::disabled(), false },
        { Set::disabled(), Set::disabled(), false },
    };

    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.input);
        layout.outputBuses.add (c.output);
        EXPECT_EQ (processor.checkBusesLayoutSupported (layout), c.supported)
            << c.input.getDescription() << " -> " << c.output.getDescription();
    }

    juce::AudioProcessor::BusesLayout noBuses;
    EXPECT_FALSE (processor.checkBusesLayoutSupported (noBuses));
}

TEST (ProcessorCore, BlocksPassUntouchedBeforePreparationAndAfterRelease)
{
    GuipluginAudioProcessor processor;
    juce::AudioBuffer<float> buffer (2, 256);
    juce::Random random (7);

    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample (channel, i, random.nextFloat() * 2.0f - 1.0f);

    const juce::AudioBuffer<float> original (buffer);
    juce::MidiBuffer midi;

    // An ASSERT in here returns from the lambda only, so the test still goes on to the later
    // steps.
    auto expectUnchanged = [&]
    {
        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                ASSERT_EQ (buffer.getSample (channel, i), original.getSample (channel, i));
    };

    EXPECT_FALSE (processor.isPreparedToPlay());
    processor.processBlock (buffer, midi);
    expectUnchanged();

    processor.prepareToPlay (48000.0, 256);
    EXPECT_TRUE (processor.isPreparedToPlay());
    processor.releaseResources();
    EXPECT_FALSE (processor.isPreparedToPlay());

    // Restores the input, so a change made by the first call cannot carry over into the second
    // check.
    buffer.makeCopyOf (original);
    processor.processBlock (buffer, midi);
    expectUnchanged();
}
