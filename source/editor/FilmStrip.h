#pragma once

#include <juce_graphics/juce_graphics.h>

#include <vector>

/** The frames of a vertical film strip, each one a PNG picture of its own.

    A window shows one frame of each strip, so the frames are embedded separately and a frame is
    decoded only when it is drawn, through the framework's image cache: both meters or two looks
    drawing the same frame share one decoded copy, and the cache drops a frame a few seconds
    after nothing holds it any more.
*/
class FilmStrip
{
public:
    /** PNG bytes of one frame; the bytes must outlive every strip that refers to them. */
    struct FramePicture
    {
        const void* data = nullptr;
        size_t size = 0;
    };

    /** A strip with no frames: it draws nothing. */
    FilmStrip() = default;

    explicit FilmStrip (std::vector<FramePicture> framePictures);

    /** The embedded frames of a strip: resources stem_000_png, stem_001_png and so on up to
        numFrames. A frame that is not embedded decodes to nothing. */
    static FilmStrip embedded (const char* stem, int numFrames);

    int getNumFrames() const noexcept { return (int) frames.size(); }

    /** The decoded frame index, limited to the strip; an invalid image when the strip is empty or
        the frame's picture does not decode. Message thread. */
    juce::Image getFrame (int index) const;

private:
    std::vector<FramePicture> frames;
};
