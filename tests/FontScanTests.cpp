#include <gtest/gtest.h>

#include "editor/PluginEditor.h"

#include <atomic>
#include <dlfcn.h>

// A program of its own: the framework scans the system's fonts once per process, so any earlier
// test that drew with a system font would hide a scan the editor starts.

namespace
{
std::atomic<int> fontFilesOpened { 0 };
} // namespace

// The framework's font scan opens every font file through FreeType; this program counts those
// opens before handing them on.
extern "C" int FT_New_Face (void* library, const char* path, long faceIndex, void** face)
{
    ++fontFilesOpened;
    using Open = int (*) (void*, const char*, long, void**);
    static const auto open = reinterpret_cast<Open> (dlsym (RTLD_NEXT, "FT_New_Face"));
    return open (library, path, faceIndex, face);
}

TEST (FontScan, OpeningAndDrawingTheEditorReadsNoSystemFont)
{
    GuipluginAudioProcessor processor;

    for (const auto ratio : { 0.55, 1.0 })
    {
        GuipluginAudioProcessorEditor editor (processor);
        editor.setSize ((int) (999 * ratio), (int) (848 * ratio));
        editor.createComponentSnapshot (editor.getLocalBounds());
    }

    // The texts that show only on request: a small knob's value popup and the preset menu.
    juce::Image canvas (juce::Image::ARGB, 200, 40, true);
    juce::Graphics g (canvas);
    CustomLookAndFeel2D trimLook;
    juce::Slider knob;
    g.setFont (trimLook.getSliderPopupFont (knob));
    g.drawText ("-3.5 dB", canvas.getBounds(), juce::Justification::centred);
    PresetLookAndFeel menuLook;
    g.setFont (menuLook.getPopupMenuFont());
    g.drawText ("Factory", canvas.getBounds(), juce::Justification::centred);

    EXPECT_EQ (fontFilesOpened.load(), 0);

    // The count does see a scan: listing the system's fonts starts one.
    juce::Font::findAllTypefaceNames();
    EXPECT_GT (fontFilesOpened.load(), 0);
}
