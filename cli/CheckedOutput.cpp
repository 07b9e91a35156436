/*
 * Writes bytes to a file descriptor so that no failure goes unnoticed. CheckedFileStream gathers
 * small writes in a buffer and passes them to writeFully, and both record errors in the caller's
 * WriteOutcome. Once that holds an error, later writes are refused, so the first cause is kept.
 * The outcome is final only after the stream is destroyed, because the destructor still flushes
 * and closes.
 */
#include "CheckedOutput.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

juce::String WriteOutcome::describe() const
{
    if (error == ENOSPC || error == EDQUOT)
        return "the disk is full";

    return std::strerror (error);
}

bool writeFully (int fd, const void* data, size_t numBytes, WriteOutcome& outcome) noexcept
{
    if (outcome.failed())
        return false;

    const auto* bytes = static_cast<const char*> (data);

    while (numBytes > 0)
    {
        const auto written = ::write (fd, bytes, numBytes);

        if (written < 0)
        {
            // A signal interrupted the call before any byte was stored, so the same range is tried
            // again.
            if (errno == EINTR)
                continue;

            outcome.error = errno;
            return false;
        }

        // A write that stores nothing without an error would loop for ever; it means no room.
        if (written == 0)
        {
            outcome.error = ENOSPC;
            return false;
        }

        // A short write goes on where it stopped: 4 of 10 bytes stored leaves 6, starting at byte
        // 4.
        bytes += written;
        numBytes -= (size_t) written;
    }

    return true;
}

CheckedFileStream::CheckedFileStream (const juce::File& file, WriteOutcome& outcomeToUse) : outcome (outcomeToUse)
{
    fd = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);

    if (fd < 0)
        outcome.error = errno;
}

CheckedFileStream::~CheckedFileStream()
{
    if (fd < 0)
        return;

    flushBuffer();

    // A close can report a late write error; it must not hide an earlier one.
    if (::close (fd) != 0 && ! outcome.failed())
        outcome.error = errno;
}

bool CheckedFileStream::flushBuffer()
{
    const auto pending = bytesInBuffer;
    // Emptied before writing, so a failed buffer is not written a second time.
    bytesInBuffer = 0;
    return fd >= 0 && writeFully (fd, buffer, pending, outcome);
}

void CheckedFileStream::flush()
{
    flushBuffer();
}

bool CheckedFileStream::setPosition (juce::int64 newPosition)
{
    if (newPosition == position)
        return true;

    // Buffered bytes belong at the old position and must go out before the seek.
    if (! flushBuffer())
        return false;

    if (::lseek (fd, (off_t) newPosition, SEEK_SET) != (off_t) newPosition)
    {
        outcome.error = errno;
        return false;
    }

    position = newPosition;
    return true;
}

bool CheckedFileStream::write (const void* data, size_t numBytes)
{
    if (fd < 0 || outcome.failed())
        return false;

    if (bytesInBuffer + numBytes > bufferSize && ! flushBuffer())
        return false;

    position += (juce::int64) numBytes;

    // The buffer is empty here, so writing large blocks directly keeps the byte order.
    if (numBytes >= bufferSize)
        return writeFully (fd, data, numBytes, outcome);

    std::memcpy (buffer + bytesInBuffer, data, numBytes);
    bytesInBuffer += numBytes;
    return true;
}
