#pragma once

#include <juce_graphics/juce_graphics.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

/** The frames of a vertical film strip, kept as its PNG bytes and decoded one frame at a time.

    Decoding a whole strip costs most of a second and more than a hundred megabytes, although a
    window shows one frame of each strip. So the strip stays compressed: a background pass reads
    it once and notes, every two megabytes or so of pixels, where the compressed stream stands at a
    frame's first row. A frame is then decoded from the nearest such point before it, and the
    decoded frame goes into the framework's image cache, which drops it a few seconds after the
    last user lets it go.

    Handles 8-bit non-interlaced RGB, RGBA and palette pictures; any other picture, or damaged
    data, gives no frames (isValid() is false and getFrame() returns an invalid image). The
    pixels equal those of the framework's own PNG loader: RGB pictures give RGB images,
    pictures with alpha or a transparency table give premultiplied ARGB images.
*/
class FilmStripFrames
{
public:
    /** Reads the header of the PNG at data (which must outlive this object) and starts the
        background pass. numFrames is the number of frames stacked in the picture.

        releasePagesAfterEachRead is only for data in the program's own read-only image, such as
        embedded resources: after each read its pages are dropped from the resident set (on
        Linux), to be faulted in again from the file when next read. Never for other memory,
        whose contents that would discard. */
    FilmStripFrames (const void* data, size_t size, int numFrames, bool releasePagesAfterEachRead = false);
    ~FilmStripFrames();

    /** The process-wide frames of an embedded picture: every caller with the same data shares
        one object, so the background pass runs once per process and later windows open at once. */
    static std::shared_ptr<FilmStripFrames> forEmbeddedPicture (const char* data, int size, int numFrames);

    bool isValid() const noexcept { return valid; }
    int getFrameWidth() const noexcept { return width; }
    int getFrameHeight() const noexcept { return frameHeight; }
    int getNumFrames() const noexcept { return frameCount; }

    /** Frame index (limited to the strip), from the image cache or decoded now. Waits for the
        background pass if it has not yet reached the frame. Message thread. */
    juce::Image getFrame (int index);

    /** The image cache key of one frame. */
    juce::int64 cacheKeyForFrame (int index) const noexcept;

private:
    struct Checkpoint;
    class FrameReader;

    void readWholeStrip();
    juce::Image decodeFrame (int index);
    juce::Image makeFrameImage() const;
    void convertRow (const juce::Image::BitmapData& pixels, int y, const uint8_t* sourceRow) const;

    const uint8_t* const bytes;
    const size_t numBytes;
    const bool releasePagesAfterReading;
    const juce::int64 cacheKeyBase;

    bool valid = false;
    int width = 0, height = 0, frameCount = 0, frameHeight = 0;
    int colourType = 0, bytesPerPixel = 0;
    bool hasAlpha = false;
    size_t rowBytes = 0;
    std::vector<juce::PixelARGB> palette;
    std::vector<std::pair<const uint8_t*, uint32_t>> dataChunks;

    std::mutex lock;
    std::condition_variable progress;
    std::vector<std::unique_ptr<Checkpoint>> checkpoints;
    int framesReached = 0;
    std::set<int> framesWanted;
    std::map<int, juce::Image> framesDelivered;
    bool passEnded = false;
    std::atomic<bool> stopPass { false };
    std::thread pass;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FilmStripFrames)
};
