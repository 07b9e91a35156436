/*
 * Gives each editor test a fresh processor, an editor on demand and ways to judge what it draws.
 * EditorTest first checks that it runs in a sandbox home, then clears the window settings, builds
 * the processor and hands it a FakeDialogs whose raw pointer the test keeps. After open() a test
 * finds controls with slider() or child() and changes them with set() or made-up mouse events.
 * Pictures are judged by meanDifference, against frames made from solid colours or decoded from
 * the embedded data.
 */
#pragma once

// What the editor's tests share: fake dialogs, picture fixtures and comparisons, and a processor
// with its editor.

#include <gtest/gtest.h>

#include <BinaryData.h>

#include "ProcessorTestSupport.h"
#include "editor/PluginEditor.h"

#include <cmath>
#include <deque>

namespace EditorTesting
{
/** Dialogs that answer when the test says so, so no native window ever opens. */
class FakeDialogs : public PresetDialogs
{
public:
    // The request is ignored; its callback waits in the queue until the test calls it with a file.
    void chooseFile (const PresetDialogRequest&, ResultCallback onResult) override
    {
        pending.push_back (std::move (onResult));
    }

    void confirmReplace (const juce::File&, ConfirmCallback onAnswer) override { onAnswer (false); }

    std::deque<ResultCallback> pending;
};

// Looks at direct children only, back to front, and returns the first of the wanted type. An empty
// name matches whatever the child is called.
template <typename ComponentType = juce::Component>
ComponentType* findChild (juce::Component& parent, const juce::String& name)
{
    for (auto* child : parent.getChildren())
        if (auto* typed = dynamic_cast<ComponentType*> (child))
            if (name.isEmpty() || child->getName() == name)
                return typed;

    return nullptr;
}

inline juce::Image solidFrames (int width, int frameHeight, const std::vector<juce::Colour>& colours)
{
    juce::Image image (juce::Image::ARGB, width, frameHeight * (int) colours.size(), true);
    juce::Graphics g (image);

    for (size_t i = 0; i < colours.size(); ++i)
    {
        g.setColour (colours[i]);
        g.fillRect (0, (int) i * frameHeight, width, frameHeight);
    }

    return image;
}

/** The picture as PNG bytes, written by the framework's own encoder. */
inline juce::MemoryBlock pngOf (const juce::Image& image)
{
    juce::MemoryBlock block;
    juce::MemoryOutputStream out (block, false);
    juce::PNGImageFormat().writeImageToStream (image, out);
    // The stream may have grown the block beyond what was written; flushing trims it to the PNG's
    // real length before it is returned.
    out.flush();
    return block;
}

/** Frames of one colour each, as the PNG pictures a film strip is made of. */
struct SolidFrames
{
    SolidFrames (int width, int height, const std::vector<juce::Colour>& colours)
    {
        for (const auto& colour : colours)
            pictures.push_back (pngOf (solidFrames (width, height, { colour })));
    }

    // The image cache knows pictures by their address, which a later test's pictures may reuse.
    ~SolidFrames() { juce::ImageCache::releaseUnusedImages(); }

    FilmStrip strip() const
    {
        std::vector<FilmStrip::FramePicture> frames;

        // The frames are pointers into pictures, in the order of the colours given to the
        // constructor.
        for (const auto& picture : pictures)
            frames.push_back ({ picture.getData(), picture.getSize() });

        return FilmStrip (std::move (frames));
    }

    std::vector<juce::MemoryBlock> pictures;
};

/** One embedded frame of a film strip, decoded on its own without the image cache. */
inline juce::Image embeddedFrame (const char* stem, int frame)
{
    int size = 0;
    // Frame 77 of BigKnob_334x405 becomes BigKnob_334x405_077_png. An unknown name ends in an
    // invalid image, which meanDifference scores as 255 against a real one.
    const auto name = juce::String (stem) + "_" + juce::String (frame).paddedLeft ('0', 3) + "_png";
    const auto* data = BinaryData::getNamedResource (name.toRawUTF8(), size);
    return data != nullptr ? juce::ImageFileFormat::loadFrom (data, (size_t) size) : juce::Image();
}

/** Mean absolute difference per channel between two equally large images, 0-255. */
inline double meanDifference (const juce::Image& a, const juce::Image& b)
{
    // Unequal sizes score the largest possible difference, so a "less than" check fails on them. A
    // "greater than" check has to be given equal areas to mean anything.
    if (a.getBounds() != b.getBounds() || a.getWidth() == 0)
        return 255.0;

    double sum = 0.0;

    for (int y = 0; y < a.getHeight(); ++y)
    {
        for (int x = 0; x < a.getWidth(); ++x)
        {
            const auto pa = a.getPixelAt (x, y);
            const auto pb = b.getPixelAt (x, y);
            sum += std::abs (pa.getRed() - pb.getRed()) + std::abs (pa.getGreen() - pb.getGreen())
                   + std::abs (pa.getBlue() - pb.getBlue());
        }
    }

    return sum / (3.0 * a.getWidth() * a.getHeight());
}

// Press and current position are both the centre and the drag flag is false, so the event reads as
// a click in place.
inline juce::MouseEvent mouseEventOn (juce::Component& component, juce::ModifierKeys mods, int clicks)
{
    const juce::Point<float> centre { (float) component.getWidth() * 0.5f, (float) component.getHeight() * 0.5f };
    return { juce::Desktop::getInstance().getMainMouseSource(),
             centre,
             mods,
             juce::MouseInputSource::defaultPressure,
             juce::MouseInputSource::defaultOrientation,
             juce::MouseInputSource::defaultRotation,
             juce::MouseInputSource::defaultTiltX,
             juce::MouseInputSource::defaultTiltY,
             &component,
             &component,
             juce::Time::getCurrentTime(),
             centre,
             juce::Time::getCurrentTime(),
             clicks,
             false };
}

/** A processor whose preset dialogs are fakes, and its editor. */
class EditorTest : public ::testing::Test
{
public:
    void SetUp() override
    {
        // A fatal failure here leaves SetUp before the settings file is deleted, so a run outside
        // the sandbox does not touch the user's own settings.
        const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
        ASSERT_TRUE (home.getFullPathName().contains ("home-")) << "not running in a sandbox home";

        settingsFile().deleteFile();
        processor = std::make_unique<GuipluginAudioProcessor>();
        auto fake = std::make_unique<FakeDialogs>();
        dialogs = fake.get();
        processor->getPresetManager().setDialogs (std::move (fake));
    }

    void TearDown() override
    {
        // The editor holds a reference to the processor, so it has to go first.
        editor.reset();
        processor.reset();
    }

    static juce::File settingsFile() { return GuipluginAudioProcessorEditor::windowSettingsFile(); }

    GuipluginAudioProcessorEditor& open()
    {
        // The new editor is built before an old one is destroyed by the assignment; a test that
        // reopens the window calls editor.reset() first.
        editor = std::make_unique<GuipluginAudioProcessorEditor> (*processor);
        return *editor;
    }

    void set (const char* id, float value) { ProcessorTestSupport::setParameter (*processor, id, value); }

    float value (const char* id) { return processor->getParameterState().getRawParameterValue (id)->load(); }

    juce::Slider& slider (const char* name)
    {
        auto* found = findChild<juce::Slider> (*editor, name);
        EXPECT_NE (found, nullptr) << name;
        return *found;
    }

    template <typename ComponentType>
    ComponentType& child (const juce::String& name = {})
    {
        auto* found = findChild<ComponentType> (*editor, name);
        EXPECT_NE (found, nullptr) << name;
        return *found;
    }

    std::unique_ptr<GuipluginAudioProcessor> processor;
    std::unique_ptr<GuipluginAudioProcessorEditor> editor;
    FakeDialogs* dialogs = nullptr;
};
} // namespace EditorTesting
