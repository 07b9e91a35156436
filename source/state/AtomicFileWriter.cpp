/*
 * Fills a temporary file through a buffered, checked stream and gives it the target's name only
 * when everything succeeded. The stream notes the first errno in the outcome that PendingFile
 * owns, and publish refuses once that is set. The stream must therefore be destroyed before
 * publish is called, because its destructor does the last flush, sync and close. Leaving early at
 * any step lets PendingFile remove the temporary file.
 */
#include "state/AtomicFileWriter.h"

#include "state/FilePaths.h"

#include <cerrno>
#include <cstring>
#include <random>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

namespace
{
namespace fs = std::filesystem;
using FilePaths::toPath;

/** Publishes a finished temporary file under the target's name without ever replacing a file
    that is already there. */
bool linkWithoutReplacing (const juce::File& temporary, const juce::File& target)
{
    std::error_code error;
    fs::create_hard_link (toPath (temporary), toPath (target), error);

    if (! error)
        return true;

    // The second test covers file systems that report some other error although the name is taken;
    // without it the rename below would replace that file.
    if (error == std::errc::file_exists || target.exists())
        return false;

    // Some file systems (FAT, some network shares) have no hard links; fall back to a rename,
    // which leaves only a tiny window in which another writer could be replaced.
    error.clear();
    fs::rename (toPath (temporary), toPath (target), error);
    return ! error;
}

/** Writes every byte of data to a file descriptor, retrying short writes; false on failure, with
    the reason in outcome. */
bool writeFully (int fd, const void* data, size_t numBytes, WriteOutcome& outcome) noexcept
{
    // After one failure nothing more is written, so no later bytes land behind a gap and the first
    // reason is kept.
    if (outcome.failed())
        return false;

    const auto* bytes = static_cast<const char*> (data);

    while (numBytes > 0)
    {
        const auto written = ::write (fd, bytes, numBytes);

        if (written < 0)
        {
            // A signal arrived before any byte was stored, so the same call is simply repeated.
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

        bytes += written;
        numBytes -= (size_t) written;
    }

    return true;
}
} // namespace

juce::String WriteOutcome::describe() const
{
    if (error == ENOSPC || error == EDQUOT)
        return "the disk is full";

    return std::strerror (error);
}

CheckedFileStream::CheckedFileStream (const juce::File& file, WriteOutcome& outcomeToUse, bool syncOnClose)
    : outcome (outcomeToUse), ownsDescriptor (true), sync (syncOnClose)
{
    // O_CLOEXEC keeps the descriptor out of programs that the process starts.
    fd = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);

    if (fd < 0)
        outcome.error = errno;
}

CheckedFileStream::CheckedFileStream (int descriptorToUse, WriteOutcome& outcomeToUse)
    : outcome (outcomeToUse), fd (descriptorToUse), ownsDescriptor (false), sync (false)
{
}

CheckedFileStream::~CheckedFileStream()
{
    if (fd < 0)
        return;

    // The order matters: fsync only covers bytes already handed to the system, and close can still
    // report a write that failed late. Neither overwrites an earlier error.
    flushBuffer();

    if (sync && ::fsync (fd) != 0 && ! outcome.failed())
        outcome.error = errno;

    if (ownsDescriptor && ::close (fd) != 0 && ! outcome.failed())
        outcome.error = errno;
}

bool CheckedFileStream::flushBuffer()
{
    const auto pending = bytesInBuffer;
    // Cleared before writing, so bytes of a failed flush are dropped and not sent again by the
    // destructor.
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

    // Buffered bytes belong at the old offset and must go out before the seek. A borrowed
    // descriptor is refused without touching the outcome.
    if (! ownsDescriptor || ! flushBuffer())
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

    // With 65000 bytes waiting, a write of 1000 would pass 65536, so the buffer is emptied first
    // and then takes the 1000.
    if (bytesInBuffer + numBytes > bufferSize && ! flushBuffer())
        return false;

    position += (juce::int64) numBytes;

    // The buffer is empty here: anything waiting plus a block this large exceeded the limit above.
    // Writing directly therefore keeps the byte order.
    if (numBytes >= bufferSize)
        return writeFully (fd, data, numBytes, outcome);

    std::memcpy (buffer + bytesInBuffer, data, numBytes);
    bytesInBuffer += numBytes;
    return true;
}

AtomicFileWriter::PendingFile::PendingFile (const juce::File& targetToUse)
    : target (targetToUse), temporary (temporarySibling (targetToUse))
{
}

AtomicFileWriter::PendingFile::~PendingFile()
{
    if (! published)
    {
        std::error_code ignored;
        fs::remove (toPath (temporary), ignored);
    }
}

std::unique_ptr<CheckedFileStream> AtomicFileWriter::PendingFile::openStream (bool syncOnClose)
{
    return std::make_unique<CheckedFileStream> (temporary, outcome, syncOnClose);
}

bool AtomicFileWriter::PendingFile::publish (Existing existing)
{
    if (outcome.failed() || published)
        return false;

    if (existing == Existing::replace)
    {
        std::error_code error;
        fs::rename (toPath (temporary), toPath (target), error);
        published = ! error;
        return published;
    }

    // The link leaves the temporary name behind, which the destructor removes.
    return linkWithoutReplacing (temporary, target);
}

juce::File AtomicFileWriter::temporarySibling (const juce::File& target)
{
    std::random_device entropy;
    std::mt19937_64 generator ((std::uint64_t (entropy()) << 32) ^ entropy());

    // The target's name, cut to a few dozen bytes on a character boundary, keeps the temporary
    // name within the file-name limit for every target name that fits the limit itself.
    auto stem = target.getFileName();

    // Forty characters of three bytes each (120 bytes) are cut to 21, which is 63 bytes.
    while (stem.getNumBytesAsUTF8() > maxTemporaryStemBytes)
        stem = stem.dropLastCharacters (1);

    auto candidate = target;

    for (int attempt = 0; attempt < 16; ++attempt)
    {
        // At most 1 + 64 + 1 + 16 + 4 = 86 bytes. isTemporaryName must be kept in step with this
        // pattern.
        candidate = target.getSiblingFile ("." + stem + "." + juce::String::toHexString ((juce::int64) generator())
                                           + temporarySuffix);

        if (! candidate.exists())
            break;
    }

    return candidate;
}

bool AtomicFileWriter::isTemporaryName (const juce::String& fileName)
{
    if (! fileName.startsWithChar ('.') || ! fileName.endsWith (temporarySuffix))
        return false;

    const auto withoutSuffix = fileName.dropLastCharacters ((int) std::strlen (temporarySuffix));
    const auto hex = withoutSuffix.fromLastOccurrenceOf (".", false, false);

    // ".Snare.rcp.1f3a.tmp" passes with "1f3a". ".abc.tmp" fails because its only remaining dot is
    // at index 0, so there is no stem. Preset clean-up deletes old entries by this test, so
    // loosening it would put other hidden files at risk.
    return withoutSuffix.lastIndexOfChar ('.') > 0 && hex.length() >= 1 && hex.length() <= 16
           && hex.containsOnly ("0123456789abcdef");
}

bool AtomicFileWriter::writeAllBytes (juce::OutputStream& stream, const juce::MemoryBlock& bytes)
{
    return stream.write (bytes.getData(), bytes.getSize());
}

bool AtomicFileWriter::write (const juce::File& target, const juce::MemoryBlock& bytes, Existing existing,
                              const ByteWriter& writer)
{
    // Empty data is refused, so it can never replace an existing file with an empty one.
    if (target.getFullPathName().isEmpty() || bytes.isEmpty())
        return false;

    PendingFile pending (target);

    // The stream lives only as long as this if statement, so its closing errors are in the outcome
    // before publish looks.
    if (auto stream = pending.openStream (true); ! stream->openedOk() || ! writer (*stream, bytes))
        return false;

    return pending.publish (existing);
}

bool AtomicFileWriter::writeWav (const juce::File& target, const juce::AudioBuffer<float>& audio, double sampleRate,
                                 int bitsPerSample)
{
    PendingFile pending (target);
    {
        auto stream = pending.openStream (false);

        if (! stream->openedOk())
            return false;

        std::unique_ptr<juce::AudioFormatWriter> writer (juce::WavAudioFormat().createWriterFor (
            stream.get(), sampleRate, (unsigned int) audio.getNumChannels(), bitsPerSample, {}, 0));

        if (writer == nullptr)
            return false;

        // Released only after the null check, since without a writer the stream is still ours to
        // delete.
        stream.release(); // the writer owns it now

        if (! writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples()))
            return false;
    }

    // The block above has destroyed the writer and with it the stream, so failures while finishing
    // the file count here too.
    return pending.publish (Existing::replace);
}
