/*
 * Counts frames by offering the stream to a WAV, an AIFF and a FLAC counter in turn; a counter
 * answers -1 for a stream it cannot place, and the first other answer wins. WAV and AIFF divide
 * the bytes behind the data offset by the frame size, while FLAC has to be decoded. All of them
 * move the same stream position, so it is set back to 0 before each one.
 */
#include "HeldFrames.h"

#include "WavInspection.h"

#include <FLAC/stream_decoder.h>

namespace
{
juce::int64 sampleFrames (juce::int64 streamLength, juce::int64 dataOffset, juce::int64 bytesPerFrame)
{
    // The division drops a last frame that was cut short: 100 bytes at 6 per frame give 16. An
    // offset beyond the end gives 0, not -1, so the stream still counts as recognised.
    return dataOffset >= 0 && bytesPerFrame > 0
               ? juce::jmax ((juce::int64) 0, (streamLength - dataOffset) / bytesPerFrame)
               : -1;
}

juce::int64 wavFrames (juce::InputStream& stream)
{
    const auto length = stream.getTotalLength();
    const auto layout = WavLayout::inspect (stream);
    return layout.isWav ? sampleFrames (length, layout.dataOffset, layout.blockAlign) : -1;
}

/** AIFF and AIFF-C: big-endian chunks; the frame size from COMM, the samples in SSND after
    its offset field. */
juce::int64 aiffFrames (juce::InputStream& stream)
{
    const auto length = stream.getTotalLength();
    stream.setPosition (0);
    char form[4], kind[4];

    if (stream.read (form, 4) != 4 || std::memcmp (form, "FORM", 4) != 0)
        return -1;

    stream.readIntBigEndian();

    if (stream.read (kind, 4) != 4 || (std::memcmp (kind, "AIFF", 4) != 0 && std::memcmp (kind, "AIFC", 4) != 0))
        return -1;

    juce::int64 bytesPerFrame = 0, dataOffset = -1;

    while (! stream.isExhausted() && dataOffset < 0)
    {
        char id[4];
        if (stream.read (id, 4) != 4)
            break;

        // The cast through uint32 keeps sizes from 2 GiB upwards positive; as a plain int,
        // 0xFFFFFFFF would be -1 and move the position backwards.
        const auto size = (juce::int64) (juce::uint32) stream.readIntBigEndian();
        const auto start = stream.getPosition();

        if (std::memcmp (id, "COMM", 4) == 0)
        {
            const auto channels = (juce::int64) (juce::uint16) stream.readShortBigEndian();
            // Steps over the declared frame count, the very number that is not to be relied on
            // here.
            stream.readIntBigEndian();
            const auto bits = (juce::int64) (juce::uint16) stream.readShortBigEndian();
            // Samples are stored in whole bytes, so 12-bit stereo takes 2 * ((12 + 7) / 8) = 4
            // bytes per frame.
            bytesPerFrame = channels * ((bits + 7) / 8);
        }
        else if (std::memcmp (id, "SSND", 4) == 0)
        {
            // Two 4-byte fields, offset and block size, come before the samples, hence the 8.
            dataOffset = start + 8 + (juce::int64) (juce::uint32) stream.readIntBigEndian();
        }

        // An odd chunk is followed by a pad byte that its size leaves out: size 5 moves on by 6.
        if (! stream.setPosition (start + size + (size & 1)))
            break;
    }

    return sampleFrames (length, dataOffset, bytesPerFrame);
}

/** Decodes the whole stream and counts the frames each FLAC block delivers. */
juce::int64 flacFrames (juce::InputStream& stream)
{
    stream.setPosition (0);
    char magic[4];

    if (stream.read (magic, 4) != 4 || std::memcmp (magic, "fLaC", 4) != 0)
        return -1;

    stream.setPosition (0);

    struct Counting
    {
        juce::InputStream& stream;
        juce::int64 frames = 0;
    } counting { stream };

    const auto read = [] (const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes, void* context)
    {
        // A negative result from read must not reach size_t, where it would become a huge length;
        // it is passed on as 0 bytes and the end of the stream.
        const auto got = static_cast<Counting*> (context)->stream.read (buffer, (int) *bytes);
        *bytes = (size_t) juce::jmax (0, got);
        return got > 0 ? FLAC__STREAM_DECODER_READ_STATUS_CONTINUE : FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
    };
    const auto write =
        [] (const FLAC__StreamDecoder*, const FLAC__Frame* frame, const FLAC__int32* const[], void* context)
    {
        // The block size is per channel, so a stereo block of 4096 adds 4096 frames.
        static_cast<Counting*> (context)->frames += frame->header.blocksize;
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    };
    // libFLAC refuses to start without an error callback; this one does nothing, so decoding goes
    // on after a damaged frame.
    const auto error = [] (const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {};

    auto* decoder = FLAC__stream_decoder_new();
    if (decoder == nullptr)
        return -1;

    auto frames = (juce::int64) -1;

    if (FLAC__stream_decoder_init_stream (decoder, read, nullptr, nullptr, nullptr, nullptr, write, nullptr, error,
                                          &counting)
        == FLAC__STREAM_DECODER_INIT_STATUS_OK)
    {
        // The result is not consulted: if decoding stops early, the frames delivered up to then
        // are still the count.
        FLAC__stream_decoder_process_until_end_of_stream (decoder);
        frames = counting.frames;
    }

    FLAC__stream_decoder_delete (decoder);
    return frames;
}
} // namespace

juce::int64 HeldFrames::count (juce::InputStream& stream)
{
    for (const auto counter : { wavFrames, aiffFrames, flacFrames })
    {
        stream.setPosition (0);

        if (const auto frames = counter (stream); frames >= 0)
            return frames;
    }

    return -1;
}
