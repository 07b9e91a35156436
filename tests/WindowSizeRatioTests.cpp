/*
 * Builds the plug-in's editor once for each text the window settings file might hold as its size
 * ratio and checks the window size that results. The file is rewritten before each editor is made,
 * because the size is checked straight after construction.
 */
#include <gtest/gtest.h>

#include "editor/PluginEditor.h"
#include "plugin/PluginProcessor.h"

TEST (WindowSizeRatio, AStoredRatioIsHeldToTheWindowLimitsAndANonNumberMeansTheDefault)
{
    const auto settingsFile = GuipluginAudioProcessorEditor::windowSettingsFile();
    settingsFile.getParentDirectory().createDirectory();

    struct Row
    {
        const char* stored; // nullptr: no value in the file
        int width, height;
    };

    // The sizes agree with 999 by 848 times the ratio, fractions dropped: 0.4 gives 399.6 and
    // 339.2, so 399 by 339. Large ratios stop at 999 by 848, small ones at 249 by 212.
    const Row rows[] = {
        { "0.4", 399, 339 },   { "1", 999, 848 },    { "1.5", 999, 848 },   { "10", 999, 848 }, { "100", 999, 848 },
        { "1e308", 999, 848 }, { "0.1", 249, 212 },  { "0", 249, 212 },     { "-3", 249, 212 }, { "nan", 549, 466 },
        { "inf", 549, 466 },   { "-inf", 549, 466 }, { "large", 549, 466 }, { "", 549, 466 },   { nullptr, 549, 466 },
    };

    GuipluginAudioProcessor processor;

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.stored == nullptr ? "(none)" : row.stored);
        const auto value = row.stored == nullptr
                               ? juce::String()
                               : "<VALUE name=\"sizeRatio\" val=\"" + juce::String (row.stored) + "\"/>";
        ASSERT_TRUE (settingsFile.replaceWithText ("<?xml version=\"1.0\"?><PROPERTIES>" + value + "</PROPERTIES>"));

        {
            GuipluginAudioProcessorEditor editor (processor);
            EXPECT_EQ (editor.getWidth(), row.width);
            EXPECT_EQ (editor.getHeight(), row.height);
        }
    }

    settingsFile.deleteFile();
}
