/*
 * Walks a WAV stream's chunks and records the format fields and where the samples lie, then judges
 * from those fields whether the file can be read exactly. The walk ends at the data chunk, so
 * chunks after it are not seen.
 */
#include "WavInspection.h"

namespace
{
constexpr int encodingPcm = 1;
constexpr int encodingFloat = 3;
constexpr int encodingExtensible = 0xfffe;

juce::uint32 readTag (juce::InputStream& stream)
{
    return (juce::uint32) stream.readInt();
}

// The first character goes into the lowest byte to match the little-endian readInt(): "RIFF"
// becomes 0x46464952.
constexpr juce::uint32 tag (const char (&text)[5])
{
    return (juce::uint32) (juce::uint8) text[0] | ((juce::uint32) (juce::uint8) text[1] << 8)
           | ((juce::uint32) (juce::uint8) text[2] << 16) | ((juce::uint32) (juce::uint8) text[3] << 24);
}
} // namespace

WavLayout WavLayout::inspect (juce::InputStream& stream)
{
    WavLayout layout;
    const auto riff = readTag (stream);
    stream.readInt();

    if ((riff != tag ("RIFF") && riff != tag ("RF64")) || readTag (stream) != tag ("WAVE"))
        return layout;

    layout.isWav = true;
    layout.isRf64 = riff == tag ("RF64");

    while (! stream.isExhausted())
    {
        const auto id = readTag (stream);
        // The cast through unsigned keeps sizes of 2 GiB and more from turning negative.
        const auto size = (juce::int64) (juce::uint32) stream.readInt();
        const auto start = stream.getPosition();

        if (id == tag ("fmt "))
        {
            layout.encoding = (juce::uint16) stream.readShort();
            layout.channels = (juce::uint16) stream.readShort();
            stream.readInt();
            stream.readInt();
            layout.blockAlign = (juce::uint16) stream.readShort();
            layout.bitsPerSample = (juce::uint16) stream.readShort();

            // The extensible header names the real encoding in the first two bytes of its GUID.
            if (layout.encoding == encodingExtensible && size >= 26)
            {
                // These eight bytes follow the 16 already read, so the encoding sits at bytes 24
                // and 25, hence the minimum size of 26.
                stream.readShort();
                stream.readShort();
                stream.readInt();
                layout.encoding = (juce::uint16) stream.readShort();
            }
        }
        else if (id == tag ("data"))
        {
            layout.dataOffset = start;
            layout.declaredDataBytes = size;
            return layout;
        }

        // Seeking from the chunk's start makes it irrelevant how much of the body was read; odd
        // sizes skip one padding byte.
        if (! stream.setPosition (start + size + (size & 1)))
            break;
    }

    return layout;
}

juce::String WavLayout::unsupportedFeature() const
{
    // Without a format chunk the file is corrupt rather than of a kind that cannot be read.
    if (channels == 0)
        return {};

    const bool wholeBytes = bitsPerSample > 0 && bitsPerSample % 8 == 0 && bitsPerSample <= 32;

    if (encoding == encodingFloat && bitsPerSample != 32)
        return juce::String (bitsPerSample) + "-bit float samples (32-bit float is supported)";

    if (encoding != encodingPcm && encoding != encodingFloat)
        return "WAV encoding 0x" + juce::String::toHexString (encoding) + " (only PCM and float are supported)";

    // A frame must be packed without gaps: 24-bit stereo needs 2 * 24 / 8 = 6 bytes.
    if (! wholeBytes || blockAlign != channels * bitsPerSample / 8)
        return juce::String (bitsPerSample) + "-bit samples in " + juce::String (blockAlign)
               + "-byte frames (8, 16, 24 and 32 bits are supported)";

    return {};
}
