/*
 * Reads a descriptor that cannot seek and presents it as a seekable-looking stream. The
 * constructor collects bytes into kept, stopping after the data chunk's header for a WAV and at
 * the end for anything else. Reads are served from kept first and go on to the descriptor only
 * after startSamples(), so one position runs across both.
 */
#include "PipedInput.h"

#include <cerrno>
#include <cstring>

#include <unistd.h>

namespace
{
/** A header larger than this is no header a WAV writer makes. */
constexpr size_t maxHeaderBytes = 1 << 20;
} // namespace

PipedInput::PipedInput (int descriptorToUse, bool ownsDescriptor) : fd (descriptorToUse), ownsFd (ownsDescriptor)
{
    const auto tagAt = [this] (size_t offset, const char* tag)
    { return kept.getSize() >= offset + 4 && std::memcmp (kept.begin() + offset, tag, 4) == 0; };

    isWav = keep (12) == 12 && (tagAt (0, "RIFF") || tagAt (0, "RF64")) && tagAt (8, "WAVE");

    // Chunk by chunk up to the data chunk's header, which ends the kept part.
    while (isWav && readStatus.wasOk())
    {
        // The size before appending is the offset of the chunk header that the next eight bytes
        // form.
        const auto chunk = kept.getSize();

        if (keep (8) != 8 || chunk > maxHeaderBytes)
        {
            isWav = false;
            break;
        }

        if (tagAt (chunk, "data"))
            break;

        // Chunk bodies are padded to an even length, so a size of 5 takes 6 bytes.
        const auto size = (size_t) juce::ByteOrder::littleEndianInt (kept.begin() + chunk + 4);
        const auto body = size + (size & 1);

        if (body > maxHeaderBytes || keep (body) != body)
            isWav = false;
    }

    // Anything else, a stream cut short in its header included, is kept whole.
    if (! isWav)
        while (readStatus.wasOk() && keep (1 << 16) > 0)
        {
        }
}

PipedInput::~PipedInput()
{
    if (ownsFd)
        ::close (fd);
}

int PipedInput::readDescriptor (void* destination, size_t numBytes)
{
    // A signal can interrupt the call before any byte arrives; that is neither an error nor the
    // end, so it is tried again.
    for (;;)
    {
        const auto got = ::read (fd, destination, numBytes);

        if (got < 0 && errno == EINTR)
            continue;

        if (got < 0)
            readStatus = juce::Result::fail (std::strerror (errno));

        // A failure also sets ended, which stops every loop that waits for more bytes; readStatus
        // tells the two apart.
        if (got <= 0)
            ended = true;

        return (int) juce::jmax ((ssize_t) 0, got);
    }
}

size_t PipedInput::keep (size_t numBytes)
{
    size_t done = 0;
    juce::HeapBlock<char> chunk (numBytes);

    // A pipe may deliver fewer bytes than asked for, so a short count means the end or an error
    // only once this loop is over.
    while (done < numBytes && ! ended)
    {
        const auto got = readDescriptor (chunk + done, numBytes - done);
        done += (size_t) got;
    }

    kept.append (chunk, done);
    return done;
}

juce::int64 PipedInput::getTotalLength()
{
    return samplesStarted ? -1 : (juce::int64) kept.getSize();
}

bool PipedInput::isExhausted()
{
    return samplesStarted ? ended : position >= (juce::int64) kept.getSize();
}

int PipedInput::read (void* destination, int maxBytesToRead)
{
    auto* out = static_cast<char*> (destination);
    int done = 0;
    const auto keptSize = (juce::int64) kept.getSize();

    if (position < keptSize)
    {
        done = (int) juce::jmin ((juce::int64) maxBytesToRead, keptSize - position);
        std::memcpy (out, kept.begin() + position, (size_t) done);
    }

    while (samplesStarted && done < maxBytesToRead && ! ended)
        done += readDescriptor (out + done, (size_t) (maxBytesToRead - done));

    position += done;
    return done;
}

bool PipedInput::setPosition (juce::int64 newPosition)
{
    const auto keptSize = (juce::int64) kept.getSize();

    // Inside the kept header anything goes until the samples have begun; past it only forwards.
    if (position <= keptSize && newPosition <= keptSize)
    {
        position = juce::jmax ((juce::int64) 0, newPosition);
        return true;
    }

    if (! samplesStarted)
    {
        position = keptSize;
        return false;
    }

    // Going forwards means reading and discarding; for a backward target the loop does not run,
    // and the result is false with the position unchanged.
    char skipped[4096];

    while (position < newPosition && ! ended)
        position +=
            readDescriptor (skipped, (size_t) juce::jmin ((juce::int64) sizeof (skipped), newPosition - position));

    return position == newPosition;
}
