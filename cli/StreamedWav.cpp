/*
 * Buffers the start of a WAV until the data chunk header is found, then sends it with both sizes
 * patched and forwards later writes directly. A failed write is remembered and refuses all that
 * follow.
 */
#include "StreamedWav.h"

namespace
{
constexpr juce::uint32 unknownSize = 0xffffffff;

juce::uint32 readLittleEndian (const char* bytes)
{
    return juce::ByteOrder::littleEndianInt (bytes);
}

void writeUnknownSize (char* bytes)
{
    for (int i = 0; i < 4; ++i)
        bytes[i] = (char) (juce::uint8) (unknownSize >> (8 * i));
}
} // namespace

StreamedWav::StreamedWav (std::unique_ptr<juce::OutputStream> destination) : out (std::move (destination))
{
}

void StreamedWav::flush()
{
    out->flush();
}

bool StreamedWav::setPosition (juce::int64 newPosition)
{
    // Only a seek to the current position succeeds, since sent bytes cannot be changed.
    return newPosition == position;
}

bool StreamedWav::sendHeaderWhenComplete()
{
    auto* bytes = static_cast<char*> (header.getData());
    const auto size = header.getSize();
    size_t chunk = 12; // "RIFF", its size, "WAVE"

    while (chunk + 8 <= size)
    {
        if (std::memcmp (bytes + chunk, "data", 4) == 0)
        {
            // Whatever is held goes out in one write, including samples that arrived with the
            // header.
            writeUnknownSize (bytes + 4);
            writeUnknownSize (bytes + chunk + 4);
            headerSent = true;
            return out->write (bytes, size);
        }

        const auto chunkSize = (size_t) readLittleEndian (bytes + chunk + 4);
        chunk += 8 + chunkSize + (chunkSize & 1);
    }

    // An incomplete header is no failure; the next write appends to it and the walk starts again.
    return true;
}

bool StreamedWav::write (const void* data, size_t numBytes)
{
    if (failed)
        return false;

    position += (juce::int64) numBytes;

    if (headerSent)
        failed = ! out->write (data, numBytes);
    else
        failed = ! (header.append (data, numBytes), sendHeaderWhenComplete());

    return ! failed;
}
