#include "editor/FilmStripFrames.h"

#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <map>

#if JUCE_LINUX
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace
{
/** Pixels decoded between two resume points of the background pass. Each point holds the
    inflater's 32 KB window, so this trades a little memory per strip against the most a frame
    can cost to reach: about two megabytes of inflating, a few milliseconds. */
constexpr size_t checkpointSpacingBytes = 2u << 20;

/** Tags this class's image cache keys; the cache's own keys for embedded data are addresses.
    The frame number takes the key's low 16 bits, the strip's number the bits above. */
constexpr juce::int64 cacheKeyTag = (juce::int64) 0x4b54395700000000;
constexpr int maximumFrames = 0xffff;

/** Larger than any strip's frame; keeps a damaged header from asking for gigabytes. */
constexpr int maximumFrameSide = 8192;

constexpr uint8_t pngSignature[] = { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n' };

enum PngColourType
{
    rgbColour = 2,
    paletteColour = 3,
    rgbaColour = 6
};

uint32_t readBigEndian (const uint8_t* p) noexcept
{
    return ((uint32_t) p[0] << 24) | ((uint32_t) p[1] << 16) | ((uint32_t) p[2] << 8) | (uint32_t) p[3];
}

uint8_t paeth (int a, int b, int c) noexcept
{
    const auto p = a + b - c;
    const auto pa = std::abs (p - a);
    const auto pb = std::abs (p - b);
    const auto pc = std::abs (p - c);

    if (pa <= pb && pa <= pc)
        return (uint8_t) a;

    return (uint8_t) (pb <= pc ? b : c);
}

/** Reverses one row's PNG filter in place, given the previous row's reconstructed bytes. */
bool unfilterRow (uint8_t filter, uint8_t* row, const uint8_t* previous, size_t length, size_t bpp) noexcept
{
    switch (filter)
    {
        case 0:
            return true;

        case 1:
            for (size_t i = bpp; i < length; ++i)
                row[i] = (uint8_t) (row[i] + row[i - bpp]);
            return true;

        case 2:
            for (size_t i = 0; i < length; ++i)
                row[i] = (uint8_t) (row[i] + previous[i]);
            return true;

        case 3:
            for (size_t i = 0; i < bpp; ++i)
                row[i] = (uint8_t) (row[i] + (previous[i] >> 1));
            for (size_t i = bpp; i < length; ++i)
                row[i] = (uint8_t) (row[i] + ((row[i - bpp] + previous[i]) >> 1));
            return true;

        case 4:
            for (size_t i = 0; i < bpp; ++i)
                row[i] = (uint8_t) (row[i] + previous[i]);
            for (size_t i = bpp; i < length; ++i)
                row[i] = (uint8_t) (row[i] + paeth (row[i - bpp], previous[i], previous[i - bpp]));
            return true;

        default:
            return false;
    }
}

/** Owns the frame sources of the embedded pictures for the rest of the process, so that their
    resume points (a few megabytes in all) survive closing the window. The decoded frames
    themselves live in the image cache only. */
class EmbeddedStrips : private juce::DeletedAtShutdown
{
public:
    ~EmbeddedStrips() override { clearSingletonInstance(); }

    std::shared_ptr<FilmStripFrames> get (const char* data, int size, int numFrames)
    {
        const juce::ScopedLock sl (lock);
        auto& strip = strips[data];

        if (strip == nullptr)
            strip = std::make_shared<FilmStripFrames> (data, (size_t) size, numFrames, true);

        return strip;
    }

    JUCE_DECLARE_SINGLETON (EmbeddedStrips, false)

private:
    juce::CriticalSection lock;
    std::map<const char*, std::shared_ptr<FilmStripFrames>> strips;
};

JUCE_IMPLEMENT_SINGLETON (EmbeddedStrips)

/** Hands back the pages of compressed data that a read has brought in. Embedded pictures live
    in the program's read-only file mapping, so this only drops them from the resident set; the
    next read faults them in again from the page cache. Tens of megabytes of strips would
    otherwise stay resident after the window closes. */
void releaseReadPages (const uint8_t* data, size_t size) noexcept
{
#if JUCE_LINUX
    const auto pageSize = (uintptr_t) sysconf (_SC_PAGESIZE);
    const auto first = ((uintptr_t) data + pageSize - 1) & ~(pageSize - 1);
    const auto end = ((uintptr_t) data + size) & ~(pageSize - 1);

    if (end > first)
        madvise (reinterpret_cast<void*> (first), end - first, MADV_DONTNEED);
#else
    juce::ignoreUnused (data, size);
#endif
}

std::atomic<juce::int64> nextStripNumber { 1 };
} // namespace

//==============================================================================
/** Where the compressed stream stands just before a frame's first row. */
struct FilmStripFrames::Checkpoint
{
    Checkpoint() = default;
    ~Checkpoint() { inflateEnd (&stream); }

    z_stream stream {};
    size_t nextChunk = 0;
    int frame = 0;
    /** The last row of the frame before, as the row filters of this frame's first row need it. */
    std::vector<uint8_t> previousRow;

    JUCE_DECLARE_NON_COPYABLE (Checkpoint)
};

/** Inflates the strip's data chunks a slice of rows at a time and reverses the row filters.

    Inflating many rows per call keeps the inflater on its fast path, which a call per row would
    leave for the last few hundred bytes of every row. A slice never crosses a frame's end, so
    the stream stops exactly at the next frame's first row, where a resume point can be taken;
    and it stays under the allocator's large-block size, so that reading a strip leaves no
    large freed blocks in the heap.
*/
class FilmStripFrames::FrameReader
{
public:
    FrameReader (const FilmStripFrames& stripToRead, const Checkpoint& start)
        : strip (stripToRead), nextChunk (start.nextChunk), frame (start.frame), previousRow (start.previousRow),
          rowsPerSlice (juce::jlimit (1, strip.frameHeight, (int) (sliceBytes / (strip.rowBytes + 1)))),
          slice ((strip.rowBytes + 1) * (size_t) rowsPerSlice)
    {
        ready = inflateCopy (&stream, const_cast<z_stream*> (&start.stream)) == Z_OK;
    }

    ~FrameReader()
    {
        if (ready)
            inflateEnd (&stream);
    }

    /** Reads the next frame, handing each row's pixel bytes to useRow (row number, bytes);
        false when the data ends early or is damaged. The rows are exact only while the reader
        stands exactly (isExact()) at the frame's start. */
    template <typename RowUser>
    bool readFrame (RowUser&& useRow)
    {
        if (! ready)
            return false;

        for (int first = 0; first < strip.frameHeight; first += rowsPerSlice)
        {
            const auto count = std::min (rowsPerSlice, strip.frameHeight - first);

            if (! inflateBytes ((strip.rowBytes + 1) * (size_t) count))
                return false;

            const auto* previous = previousRow.data();

            for (int i = 0; i < count; ++i)
            {
                auto* row = slice.data() + (size_t) i * (strip.rowBytes + 1);

                if (! unfilterRow (row[0], row + 1, previous, strip.rowBytes, (size_t) strip.bytesPerPixel))
                    return false;

                // No filter and the left-neighbour filter need nothing from the row above.
                previousIsExact = previousIsExact || row[0] == 0 || row[0] == 1;
                useRow (first + i, static_cast<const uint8_t*> (row + 1));
                previous = row + 1;
            }

            std::memcpy (previousRow.data(), previous, strip.rowBytes);
        }

        ++frame;
        return true;
    }

    /** Passes over the next frame without reversing its filters, which costs as much as the
        inflating itself on the large strip; the reader no longer stands exactly until a read
        meets a row that needs nothing from the row above. */
    bool skipFrame()
    {
        if (! ready)
            return false;

        for (int first = 0; first < strip.frameHeight; first += rowsPerSlice)
            if (! inflateBytes ((strip.rowBytes + 1) * (size_t) std::min (rowsPerSlice, strip.frameHeight - first)))
                return false;

        previousIsExact = false;
        ++frame;
        return true;
    }

    /** Whether the row above the next one is known exactly, as a resume point needs it. */
    bool isExact() const noexcept { return previousIsExact; }

    /** The frame the next read gives. */
    int getNextFrame() const noexcept { return frame; }

    /** The next compressed byte the reader will take. */
    const uint8_t* getInputPosition() const noexcept { return stream.next_in; }

    /** Where the reader stands now, to resume from later. */
    std::unique_ptr<Checkpoint> makeCheckpoint()
    {
        auto checkpoint = std::make_unique<Checkpoint>();

        if (inflateCopy (&checkpoint->stream, &stream) != Z_OK)
            return {};

        checkpoint->nextChunk = nextChunk;
        checkpoint->frame = frame;
        checkpoint->previousRow = previousRow;
        return checkpoint;
    }

private:
    /** Kept below the allocator's default threshold for blocks of their own (128 KB). */
    static constexpr size_t sliceBytes = 96 * 1024;

    bool inflateBytes (size_t count)
    {
        stream.next_out = slice.data();
        stream.avail_out = (uInt) count;

        while (stream.avail_out > 0)
        {
            while (stream.avail_in == 0)
            {
                if (nextChunk >= strip.dataChunks.size())
                    return false;

                const auto& chunk = strip.dataChunks[nextChunk++];
                stream.next_in = const_cast<Bytef*> (chunk.first);
                stream.avail_in = chunk.second;
            }

            const auto result = inflate (&stream, Z_NO_FLUSH);

            if (result != Z_OK && ! (result == Z_STREAM_END && stream.avail_out == 0))
                return false;
        }

        return true;
    }

    const FilmStripFrames& strip;
    z_stream stream {};
    bool ready = false;
    size_t nextChunk;
    int frame;
    std::vector<uint8_t> previousRow;
    bool previousIsExact = true;
    const int rowsPerSlice;
    std::vector<uint8_t> slice;
};

//==============================================================================
FilmStripFrames::FilmStripFrames (const void* data, size_t size, int numFrames, bool releasePagesAfterEachRead)
    : bytes (static_cast<const uint8_t*> (data)), numBytes (size), releasePagesAfterReading (releasePagesAfterEachRead),
      cacheKeyBase (cacheKeyTag | (nextStripNumber++ << 16))
{
    if (bytes == nullptr || numBytes < sizeof (pngSignature) || numFrames <= 0
        || std::memcmp (bytes, pngSignature, sizeof (pngSignature)) != 0)
        return;

    std::vector<uint8_t> transparency;
    bool headerIsUsable = false;

    for (size_t pos = sizeof (pngSignature); pos + 12 <= numBytes;)
    {
        const auto length = readBigEndian (bytes + pos);
        const auto* type = bytes + pos + 4;
        const auto* body = bytes + pos + 8;

        if ((size_t) length > numBytes - pos - 12)
            return;

        if (std::memcmp (type, "IHDR", 4) == 0 && length >= 13)
        {
            width = (int) readBigEndian (body);
            height = (int) readBigEndian (body + 4);
            colourType = body[9];
            const auto bitDepth = body[8];
            const auto isPlain = body[10] == 0 && body[11] == 0 && body[12] == 0;
            headerIsUsable = bitDepth == 8 && isPlain && width > 0 && height >= numFrames
                             && (colourType == rgbColour || colourType == paletteColour || colourType == rgbaColour);
        }
        else if (std::memcmp (type, "PLTE", 4) == 0)
        {
            for (uint32_t i = 0; i + 3 <= length; i += 3)
                palette.emplace_back (0xff, body[i], body[i + 1], body[i + 2]);
        }
        else if (std::memcmp (type, "tRNS", 4) == 0)
        {
            transparency.assign (body, body + length);
        }
        else if (std::memcmp (type, "IDAT", 4) == 0)
        {
            dataChunks.emplace_back (body, length);
        }
        else if (std::memcmp (type, "IEND", 4) == 0)
        {
            break;
        }

        pos += 12 + (size_t) length;
    }

    // A transparency key on a truecolour picture would need a colour comparison per pixel;
    // no strip has one.
    if (! headerIsUsable || dataChunks.empty() || (colourType == paletteColour && palette.empty())
        || (colourType == rgbColour && ! transparency.empty()))
        return;

    if (width > maximumFrameSide || height / numFrames > maximumFrameSide || numFrames > maximumFrames)
        return;

    hasAlpha = colourType == rgbaColour || ! transparency.empty();

    for (size_t i = 0; i < palette.size() && i < transparency.size(); ++i)
    {
        palette[i].setARGB (transparency[i], palette[i].getRed(), palette[i].getGreen(), palette[i].getBlue());
        palette[i].premultiply();
    }

    bytesPerPixel = colourType == rgbColour ? 3 : (colourType == rgbaColour ? 4 : 1);
    rowBytes = (size_t) width * (size_t) bytesPerPixel;
    frameCount = numFrames;
    frameHeight = height / numFrames;

    auto start = std::make_unique<Checkpoint>();
    start->previousRow.assign (rowBytes, 0);

    if (inflateInit (&start->stream) != Z_OK)
        return;

    checkpoints.push_back (std::move (start));
    valid = true;

    // A single picture has nothing to pass over: its one frame starts at the beginning.
    if (frameCount > 1)
        pass = std::thread ([this] { readWholeStrip(); });
    else
        passEnded = true;
}

FilmStripFrames::~FilmStripFrames()
{
    stopPass = true;

    if (pass.joinable())
        pass.join();
}

std::shared_ptr<FilmStripFrames> FilmStripFrames::forEmbeddedPicture (const char* data, int size, int numFrames)
{
    return EmbeddedStrips::getInstance()->get (data, size, numFrames);
}

juce::int64 FilmStripFrames::cacheKeyForFrame (int index) const noexcept
{
    return cacheKeyBase | (juce::int64) index;
}

void FilmStripFrames::readWholeStrip()
{
    std::unique_ptr<FrameReader> reader;

    {
        const std::lock_guard<std::mutex> sl (lock);
        reader = std::make_unique<FrameReader> (*this, *checkpoints.front());
    }

    const auto frameBytes = rowBytes * (size_t) frameHeight;
    size_t bytesSinceCheckpoint = 0;
    auto failed = false;

    for (int frame = 0; frame < frameCount && ! failed && ! stopPass; ++frame)
    {
        std::unique_ptr<Checkpoint> checkpoint;

        if (frame > 0 && bytesSinceCheckpoint >= checkpointSpacingBytes && reader->isExact())
        {
            checkpoint = reader->makeCheckpoint();
            failed = checkpoint == nullptr;
            bytesSinceCheckpoint = 0;

            if (releasePagesAfterReading)
                releaseReadPages (bytes, (size_t) (reader->getInputPosition() - bytes));
        }

        // A frame a slider waits for is converted on the way, when its rows come out exactly;
        // the frame before it is then read exactly too.
        bool deliverThis = false, wantedNext = false;

        {
            const std::lock_guard<std::mutex> sl (lock);

            if (checkpoint != nullptr)
                checkpoints.push_back (std::move (checkpoint));

            framesReached = frame;
            deliverThis = reader->isExact() && framesWanted.count (frame) > 0;
            wantedNext = framesWanted.count (frame + 1) > 0;
        }

        progress.notify_all();

        // Only the frames just before a resume point need their rows exactly.
        bytesSinceCheckpoint += frameBytes;
        const auto exactNext = wantedNext || bytesSinceCheckpoint >= checkpointSpacingBytes;

        if (deliverThis)
        {
            auto image = makeFrameImage();
            {
                const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);
                const auto useRow = [&] (int y, const uint8_t* src) { convertRow (pixels, y, src); };
                failed = failed || ! reader->readFrame (useRow);
            }

            if (! failed)
            {
                {
                    const std::lock_guard<std::mutex> sl (lock);
                    framesDelivered[frame] = image;
                }

                progress.notify_all();
            }
        }
        else
        {
            failed = failed || ! (exactNext ? reader->readFrame ([] (int, const uint8_t*) {}) : reader->skipFrame());
        }
    }

    {
        const std::lock_guard<std::mutex> sl (lock);
        passEnded = true;
    }

    progress.notify_all();

    if (releasePagesAfterReading)
        releaseReadPages (bytes, numBytes);
}

juce::Image FilmStripFrames::getFrame (int index)
{
    if (! valid)
        return {};

    index = juce::jlimit (0, frameCount - 1, index);
    const auto key = cacheKeyForFrame (index);
    auto frame = juce::ImageCache::getFromHashCode (key);

    if (frame.isNull())
    {
        frame = decodeFrame (index);

        if (frame.isValid())
            juce::ImageCache::addImageToCache (frame, key);
    }

    return frame;
}

juce::Image FilmStripFrames::makeFrameImage() const
{
    return juce::Image (hasAlpha ? juce::Image::ARGB : juce::Image::RGB, width, frameHeight, false);
}

void FilmStripFrames::convertRow (const juce::Image::BitmapData& pixels, int y, const uint8_t* src) const
{
    auto* dest = pixels.getLinePointer (y);

    for (int x = 0; x < width; ++x, dest += pixels.pixelStride)
    {
        juce::PixelARGB colour;

        if (colourType == paletteColour)
        {
            const auto entry = (size_t) src[x];
            colour = entry < palette.size() ? palette[entry] : juce::PixelARGB (0, 0, 0, 0);
        }
        else
        {
            const auto* p = src + x * bytesPerPixel;
            colour.setARGB (colourType == rgbaColour ? p[3] : 0xff, p[0], p[1], p[2]);
            colour.premultiply();
        }

        if (hasAlpha)
            reinterpret_cast<juce::PixelARGB*> (dest)->set (colour);
        else
            reinterpret_cast<juce::PixelRGB*> (dest)->set (colour);
    }
}

juce::Image FilmStripFrames::decodeFrame (int index)
{
    std::unique_ptr<FrameReader> reader;

    {
        std::unique_lock<std::mutex> sl (lock);

        if (! passEnded && framesReached < index)
        {
            // Ahead of the pass: it converts the frame when it gets there, which saves reading
            // the frames before it again.
            framesWanted.insert (index);
            progress.wait (sl, [&] { return passEnded || framesReached > index || framesDelivered.count (index) > 0; });
            framesWanted.erase (index);

            const auto delivered = framesDelivered.find (index);

            if (delivered != framesDelivered.end())
            {
                const auto image = delivered->second;
                framesDelivered.erase (delivered);
                return image;
            }
        }

        // The last resume point at or before the frame; a pass that ended early met damaged
        // data, and decoding then fails at the same place.
        auto it = checkpoints.rbegin();

        while ((*it)->frame > index)
            ++it;

        reader = std::make_unique<FrameReader> (*this, **it);
    }

    while (reader->getNextFrame() < index)
        if (! reader->readFrame ([] (int, const uint8_t*) {}))
            return {};

    auto image = makeFrameImage();

    {
        const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);

        if (! reader->readFrame ([&] (int y, const uint8_t* src) { convertRow (pixels, y, src); }))
            return {};
    }

    if (releasePagesAfterReading)
        releaseReadPages (bytes, numBytes);

    return image;
}
