/*
 * Feeds bytes and files directly to the preset manager of a real processor, without a box or
 * dialogs, and reads one parameter back to see whether they were applied. The valid preset comes
 * from a second processor's getStateInformation, so the tests also cover the way from a save to a
 * load.
 */
#include "plugin/PluginProcessor.h"
#include "product/ParameterIds.h"
#include "state/ProcessorPresetManager.h"

#include <gtest/gtest.h>

namespace
{
float valueOf (GuipluginAudioProcessor& processor, const char* id)
{
    // The parameter state returns a null pointer for an unknown id, so the id passed here must
    // exist.
    return processor.getParameterState().getRawParameterValue (id)->load();
}

/** The state of a processor whose distrukt is at 0.8: a preset's bytes as a save writes them. */
juce::MemoryBlock presetWithDistrukt()
{
    GuipluginAudioProcessor source;
    auto* distrukt = source.getParameterState().getParameter (ParameterIds::distruktSlider);
    // The host-side setter takes the range 0 to 1, so the real value 0.8 has to be converted
    // first.
    distrukt->setValueNotifyingHost (distrukt->convertTo0to1 (0.8f));
    juce::MemoryBlock bytes;
    source.getStateInformation (bytes);
    return bytes;
}
} // namespace

// The one way a preset reaches a processor, for the preset box and the renderer alike.
TEST (PresetManagerLoad, AppliesACompletePresetAndRefusesAnythingElseChangingNothing)
{
    const auto preset = presetWithDistrukt();
    auto truncated = preset;
    truncated.setSize (preset.getSize() / 2);

    struct Case
    {
        const char* name;
        juce::MemoryBlock bytes;
        bool loads;
    };

    const Case cases[] = {
        { "a saved state", preset, true },
        { "nothing", {}, false },
        { "half of a saved state", truncated, false },
        { "other bytes", juce::MemoryBlock ("not a preset", 12), false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A new processor for each case starts at 0, so a value of 0 after a refusal means that
        // nothing was applied, not even by an earlier case.
        GuipluginAudioProcessor processor;
        EXPECT_EQ (processor.getPresetManager().loadPreset (c.bytes), c.loads);
        EXPECT_FLOAT_EQ (valueOf (processor, ParameterIds::distruktSlider), c.loads ? 0.8f : 0.0f);
    }
}

TEST (PresetManagerLoad, AFileLoadsAsItsBytesDoAndAMissingOneChangesNothing)
{
    const juce::TemporaryFile file (ProcessorPresetManager::presetFileExtension);
    ASSERT_TRUE (file.getFile().replaceWithData (presetWithDistrukt().getData(), presetWithDistrukt().getSize()));

    GuipluginAudioProcessor processor;
    // The missing file is tried first, while the value is still 0. The same processor must then
    // load the real file, so a refusal must not get in the way of later loads.
    EXPECT_FALSE (processor.getPresetManager().loadPresetFile (file.getFile().getSiblingFile ("missing.rcp")));
    EXPECT_FLOAT_EQ (valueOf (processor, ParameterIds::distruktSlider), 0.0f);
    EXPECT_TRUE (processor.getPresetManager().loadPresetFile (file.getFile()));
    EXPECT_FLOAT_EQ (valueOf (processor, ParameterIds::distruktSlider), 0.8f);
}
