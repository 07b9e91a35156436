#include "state/AtomicFileWriter.h"

#include "state/FilePaths.h"

#include <cstring>
#include <random>
#include <system_error>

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

    if (error == std::errc::file_exists || target.exists())
        return false;

    // Some file systems (FAT, some network shares) have no hard links; fall back to a rename,
    // which leaves only a tiny window in which another writer could be replaced.
    error.clear();
    fs::rename (toPath (temporary), toPath (target), error);
    return ! error;
}
} // namespace

juce::File AtomicFileWriter::temporarySibling (const juce::File& target)
{
    std::random_device entropy;
    std::mt19937_64 generator ((std::uint64_t (entropy()) << 32) ^ entropy());

    // The target's name, cut to a few dozen bytes on a character boundary, keeps the temporary
    // name within the file-name limit for every target name that fits the limit itself.
    auto stem = target.getFileName();

    while (stem.getNumBytesAsUTF8() > maxTemporaryStemBytes)
        stem = stem.dropLastCharacters (1);

    auto candidate = target;

    for (int attempt = 0; attempt < 16; ++attempt)
    {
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
    if (target.getFullPathName().isEmpty() || bytes.isEmpty())
        return false;

    const auto temporary = temporarySibling (target);
    auto written = false;

    {
        juce::FileOutputStream stream (temporary, 16384);

        if (stream.openedOk())
        {
            written = writer (stream, bytes);
            stream.flush(); // writes the buffer and syncs the file to the disk
            written = written && stream.getStatus().wasOk();
        }
    }

    auto published = false;

    if (written)
    {
        if (existing == Existing::replace)
        {
            std::error_code error;
            fs::rename (toPath (temporary), toPath (target), error);
            published = ! error;
        }
        else
        {
            published = linkWithoutReplacing (temporary, target);
        }
    }

    if (! published || existing == Existing::keep)
    {
        std::error_code ignored;
        fs::remove (toPath (temporary), ignored);
    }

    return published;
}
