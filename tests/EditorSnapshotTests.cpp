#include "EditorTestSupport.h"

// Whole editors rendered with a running signal: where each picture lands and what stays decoded.

namespace
{
using namespace EditorTesting;

/** Renders whole editors with a running signal and checks where the pictures land. */
class EditorSnapshot : public EditorTest
{
public:
    juce::Image render() { return editor->createComponentSnapshot (editor->getLocalBounds()); }

    /** The editor's own background at the same size, without any child. */
    juce::Image backgroundOnly()
    {
        juce::Image image (juce::Image::ARGB, editor->getWidth(), editor->getHeight(), true);
        juce::Graphics g (image);
        editor->paint (g);
        return image;
    }

    static juce::Rectangle<int> scaled (juce::Rectangle<int> design, float ratio)
    {
        return design.toFloat().transformedBy (juce::AffineTransform::scale (ratio)).getSmallestIntegerContainer();
    }

    void playLoud()
    {
        set (ParameterIds::intrimKnob, 12.0f);
        set (ParameterIds::outtrimKnob, 12.0f);
        ProcessorTestSupport::prepare (*processor, 48000.0, 512);
        ProcessorTestSupport::render (*processor, ProcessorTestSupport::sine (220.0f, 0.9f, 48000.0), 2, 512, 20);
    }

    static juce::File outputFolder()
    {
        return juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("editor-snapshots");
    }

    static void save (const juce::Image& image, const juce::String& name)
    {
        const auto file = outputFolder().getChildFile (name + ".png");
        file.getParentDirectory().createDirectory();
        file.deleteFile();
        juce::FileOutputStream out (file);
        juce::PNGImageFormat().writeImageToStream (image, out);
    }
};

TEST_F (EditorSnapshot, EveryControlDrawsInItsPlaceAtEveryRatio)
{
    open();
    playLoud();
    set (ParameterIds::driveKnob, 0.1f);
    set (ParameterIds::distruktSlider, 0.0f);

    for (const float ratio : { 0.25f, 0.55f, 1.0f })
    {
        SCOPED_TRACE (ratio);
        editor->setSize ((int) (999 * ratio), (int) (848 * ratio));
        const auto actualRatio = (float) editor->getWidth() / 999.0f;

        ASSERT_GT (processor->outputLevelLeft.load(), 0.1f);
        const auto shot = render();
        save (shot, "editor_" + juce::String (juce::roundToInt (ratio * 100)));
        const auto bare = backgroundOnly();

        // A control that draws nothing, or draws somewhere else, leaves its area as bare
        // background. The buttons and the label cover only part of their rectangles.
        for (const auto& placement : editor->getPlacements())
        {
            const auto area = scaled (placement.bounds, actualRatio);
            EXPECT_GT (meanDifference (shot.getClippedImage (area), bare.getClippedImage (area)), 1.0)
                << placement.component.getName() << " at " << placement.bounds.toString();
        }

        // Turning the drive knob and pulling the fader change what is drawn there.
        const auto driveArea = scaled ({ 494, 356, 334, 405 }, actualRatio);
        const auto faderArea = scaled ({ 22, 196, 359, 616 }, actualRatio);
        set (ParameterIds::driveKnob, 4.0f);
        set (ParameterIds::distruktSlider, 1.0f);
        const auto turned = render();
        EXPECT_GT (meanDifference (shot.getClippedImage (driveArea), turned.getClippedImage (driveArea)), 1.0);
        EXPECT_GT (meanDifference (shot.getClippedImage (faderArea), turned.getClippedImage (faderArea)), 1.0);
        set (ParameterIds::driveKnob, 0.1f);
        set (ParameterIds::distruktSlider, 0.0f);
    }

    // The meters follow the level: silence draws them differently from a loud signal.
    const auto loud = render();
    processor->outputLevelLeft = 0.0f;
    processor->outputLevelRight = 0.0f;
    const auto silent = render();
    const auto meters = juce::Rectangle<int> (756, 40, 128, 28);
    EXPECT_GT (meanDifference (loud.getClippedImage (meters), silent.getClippedImage (meters)), 5.0);
}

TEST_F (EditorSnapshot, FullSizeDriveKnobIsItsFrameAtItsPlace)
{
    set (ParameterIds::driveKnob, 1.0f);
    open().setSize (999, 848);
    const auto shot = render();

    const auto frame = embeddedFrame ("BigKnob_334x405", 77);
    EXPECT_LT (meanDifference (shot.getClippedImage ({ 494, 356, 334, 405 }), frame), 0.5);
    EXPECT_GT (meanDifference (shot.getClippedImage ({ 490, 356, 334, 405 }), frame), 2.0);
}

// The README shows the editor as a new user first sees it: default size and settings, a signal
// playing. KT9W_REGENERATE_SCREENSHOT=1 rewrites the picture after an intended change of the look.
TEST_F (EditorSnapshot, DefaultWindowIsTheReadmeScreenshot)
{
    open();
    ProcessorTestSupport::prepare (*processor, 48000.0, 512);
    ProcessorTestSupport::render (*processor, ProcessorTestSupport::sine (220.0f, 0.5f, 48000.0), 2, 512, 120);
    const auto shot = render();
    ASSERT_EQ (shot.getBounds(), juce::Rectangle<int> (549, 466));
    save (shot, "editor_default");

    const auto committed = juce::File (KT9W_SOURCE_DIR).getChildFile ("docs/editor.png");

    if (std::getenv ("KT9W_REGENERATE_SCREENSHOT") != nullptr)
    {
        committed.deleteFile();
        juce::FileOutputStream out (committed);
        juce::PNGImageFormat().writeImageToStream (shot, out);
    }

    const auto picture = juce::ImageFileFormat::loadFrom (committed);
    ASSERT_TRUE (picture.isValid()) << committed.getFullPathName() << " is missing";
    EXPECT_LT (meanDifference (picture, shot), 1.0) << "the README's screenshot is stale";
}

TEST_F (EditorSnapshot, AtFullSizeEachControlShowsTheFrameItsValuePicks)
{
    struct Control
    {
        const char* stripStem;
        juce::Rectangle<int> bounds;
    };

    const Control drive { "BigKnob_334x405", { 494, 356, 334, 405 } };
    const Control fader { "Fader_359x616", { 22, 196, 359, 616 } };
    const Control lowPass { "smallkb2_104x124", { 554, 216, 104, 124 } };
    const Control highPass { "smallkb1_112x128", { 424, 208, 112, 128 } };

    struct Row
    {
        const char* id;
        float value;
        const Control& control;
        int frame;
    };

    const Row rows[] = {
        { ParameterIds::driveKnob, 0.1f, drive, 0 },       { ParameterIds::driveKnob, 2.05f, drive, 97 },
        { ParameterIds::driveKnob, 4.0f, drive, 119 },     { ParameterIds::distruktSlider, 0.0f, fader, 0 },
        { ParameterIds::distruktSlider, 0.5f, fader, 60 }, { ParameterIds::distruktSlider, 1.0f, fader, 119 },
        { ParameterIds::lpKnob, 20000.0f, lowPass, 119 },  { ParameterIds::hpKnob, 20.0f, highPass, 0 },
    };

    open().setSize (999, 848);
    const auto bare = backgroundOnly();

    for (const auto& row : rows)
    {
        set (row.id, row.value);
        const auto bounds = row.control.bounds;
        const auto shot = render().getClippedImage (bounds);

        // The expected picture: the framework's own decode of the chosen frame, laid over the
        // background at its own size.
        juce::Image expected (juce::Image::ARGB, bounds.getWidth(), bounds.getHeight(), true);
        {
            juce::Graphics g (expected);
            g.drawImageAt (bare.getClippedImage (bounds), 0, 0);
            g.drawImageAt (embeddedFrame (row.control.stripStem, row.frame), 0, 0);
        }

        EXPECT_LT (meanDifference (shot, expected), 0.5) << row.id << " at " << row.value;
    }
}

TEST_F (EditorSnapshot, ClosingTheWindowLeavesNoDecodedStripBehind)
{
    open();
    render();

    // The cache knows embedded pictures by their address: the drive knob's default frame and the
    // background.
    const juce::int64 keys[] = { (juce::int64) (juce::pointer_sized_int) BinaryData::BigKnob_334x405_077_png,
                                 (juce::int64) (juce::pointer_sized_int) BinaryData::Back_999x848_A_png };

    // While the window is open the pictures on screen survive the cache's clean-up.
    juce::ImageCache::releaseUnusedImages();
    for (const auto key : keys)
        EXPECT_TRUE (juce::ImageCache::getFromHashCode (key).isValid());

    editor.reset();
    juce::ImageCache::releaseUnusedImages();
    for (const auto key : keys)
        EXPECT_FALSE (juce::ImageCache::getFromHashCode (key).isValid());
}
} // namespace
