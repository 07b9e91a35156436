#pragma once

#include <juce_core/juce_core.h>

/** The first failure of a chain of writes, by errno; 0 while every byte has reached the file. */
struct WriteOutcome
{
    int error = 0;

    bool failed() const noexcept { return error != 0; }

    /** "the disk is full" for ENOSPC and EDQUOT, the system's text otherwise. */
    juce::String describe() const;
};

/** Writes every byte of data to a file descriptor, retrying short writes; false on failure, with
    the reason in outcome. */
bool writeFully (int fd, const void* data, size_t numBytes, WriteOutcome& outcome) noexcept;

/** An output stream to a new file whose every write, seek and the final close are checked.

    The framework's file stream drops the result of its last buffer flush and of close, so a
    file cut short by a full disk looks complete. This one records the first failure in an
    outcome owned by the caller, which outlives the stream (an audio writer deletes its stream).
*/
class CheckedFileStream : public juce::OutputStream
{
public:
    CheckedFileStream (const juce::File& file, WriteOutcome& outcomeToUse);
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
    juce::int64 position = 0;
    juce::HeapBlock<char> buffer { bufferSize };
    size_t bytesInBuffer = 0;

    JUCE_DECLARE_NON_COPYABLE (CheckedFileStream)
};
