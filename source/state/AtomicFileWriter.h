#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <functional>

/** The first failure of a chain of writes, by errno; 0 while every byte has reached the file. */
struct WriteOutcome
{
    int error = 0;

    bool failed() const noexcept { return error != 0; }

    /** "the disk is full" for ENOSPC and EDQUOT, the system's text otherwise. */
    juce::String describe() const;
};

/** An output stream whose every write, seek and the final close are checked.

    The framework's file stream drops the result of its last buffer flush and of close, so a
    file cut short by a full disk looks complete. This one records the first failure in an
    outcome owned by the caller, which outlives the stream (an audio writer deletes its stream).
*/
class CheckedFileStream : public juce::OutputStream
{
public:
    /** Creates (or empties) the file; with syncOnClose its bytes reach the disk before close. */
    CheckedFileStream (const juce::File& file, WriteOutcome& outcomeToUse, bool syncOnClose = false);

    /** Writes to a descriptor the caller keeps open, such as the standard output: a stream that
        cannot seek, so setPosition to anywhere else fails without being an error. */
    CheckedFileStream (int descriptorToUse, WriteOutcome& outcomeToUse);

    ~CheckedFileStream() override;

    bool openedOk() const noexcept { return fd >= 0; }

    void flush() override;
    bool setPosition (juce::int64 newPosition) override;
    juce::int64 getPosition() override { return position; }
    bool write (const void* data, size_t numBytes) override;

private:
    static constexpr size_t bufferSize = 1 << 16;

    bool flushBuffer();

    WriteOutcome& outcome;
    int fd = -1;
    const bool ownsDescriptor, sync;
    juce::int64 position = 0;
    juce::HeapBlock<char> buffer { bufferSize };
    size_t bytesInBuffer = 0;

    JUCE_DECLARE_NON_COPYABLE (CheckedFileStream)
};

/** Writes whole files so that a reader never sees a half-written one and a failure never
    destroys what was there before: presets, rendered audio, the demo's loops and the test
    host's renders all go this one way. */
namespace AtomicFileWriter
{
/** Writes the bytes into an open stream; returns false when anything went wrong. */
using ByteWriter = std::function<bool (juce::OutputStream&, const juce::MemoryBlock&)>;

/** What to do when the target already exists. */
enum class Existing
{
    replace,
    keep
};

/** A file written under a temporary name beside its target and published whole. Until
    publish() succeeds, the destructor removes the temporary file. */
class PendingFile
{
public:
    explicit PendingFile (const juce::File& targetToUse);
    ~PendingFile();

    const juce::File& temporaryFile() const noexcept { return temporary; }

    /** A stream to the temporary file that records its failures in outcome; with syncOnClose
        the bytes reach the disk before it closes. Call once. */
    std::unique_ptr<CheckedFileStream> openStream (bool syncOnClose);

    /** Publishes the temporary file under the target's name in one step once its stream is
        gone and nothing failed: replacing an existing file atomically, or (with Existing::keep)
        only if no file of that name exists by then, so that several processes racing to create
        the same file leave exactly one complete copy. */
    bool publish (Existing existing);

    WriteOutcome outcome;

private:
    const juce::File target, temporary;
    bool published = false;

    JUCE_DECLARE_NON_COPYABLE (PendingFile)
};

/** The writer used unless a test supplies its own: writes the whole block. */
bool writeAllBytes (juce::OutputStream& stream, const juce::MemoryBlock& bytes);

/** Writes the bytes through a PendingFile synced to the disk. On any failure the temporary file
    is removed, the target is left as it was and false is returned. */
bool write (const juce::File& target, const juce::MemoryBlock& bytes, Existing existing,
            const ByteWriter& writer = writeAllBytes);

/** Writes a whole buffer as a WAV file (32 bits per sample means float), replacing the target
    only once complete. */
bool writeWav (const juce::File& target, const juce::AudioBuffer<float>& audio, double sampleRate, int bitsPerSample);

/** A name next to the target that nobody else uses: hidden, and with an extension that no
    preset listing matches, so a half-written file is never offered as a preset. It reads
    ".<the target's name, cut to maxTemporaryStemBytes>.<up to 16 hex digits>.tmp". */
juce::File temporarySibling (const juce::File& target);

/** How much of the target's name a temporary name carries, in UTF-8 bytes. */
constexpr int maxTemporaryStemBytes = 64;

/** The extension of every temporary name. */
constexpr const char* temporarySuffix = ".tmp";

/** True for a name that temporarySibling gives. */
bool isTemporaryName (const juce::String& fileName);
} // namespace AtomicFileWriter
