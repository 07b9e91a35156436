/*
 * Builds a list of picture references from embedded resources and hands out single frames through
 * the image cache, so that loading a strip decodes nothing.
 */
#include "editor/FilmStrip.h"

#include <BinaryData.h>

FilmStrip::FilmStrip (std::vector<FramePicture> framePictures) : frames (std::move (framePictures))
{
}

FilmStrip FilmStrip::embedded (const char* stem, int numFrames)
{
    std::vector<FramePicture> pictures;

    for (int i = 0; i < numFrames; ++i)
    {
        const auto name = juce::String (stem) + "_" + juce::String (i).paddedLeft ('0', 3) + "_png";
        int size = 0;
        const auto* data = BinaryData::getNamedResource (name.toRawUTF8(), size);
        // A missing resource still takes its place with null data, so later frames keep their
        // index; getFrame() tests for it.
        pictures.push_back ({ data, (size_t) size });
    }

    return FilmStrip (std::move (pictures));
}

juce::Image FilmStrip::getFrame (int index) const
{
    if (frames.empty())
        return {};

    const auto& frame = frames[(size_t) juce::jlimit (0, getNumFrames() - 1, index)];

    if (frame.data == nullptr)
        return {};

    return juce::ImageCache::getFromMemory (frame.data, (int) frame.size);
}
