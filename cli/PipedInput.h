#pragma once

#include <juce_core/juce_core.h>

/** The input from a pipe, a FIFO or a terminal: a stream that cannot seek and whose length is
    known only at its end.

    A WAV stream is read as it is rendered, so memory stays the same whatever its length: only
    its header (the chunks before the samples) is kept, the framework's reader parses that as if
    it were the whole file, and once the reader exists (startSamples) the samples come straight
    from the descriptor. Any other stream (AIFF, FLAC, which the readers must seek in) is read to
    its end and served from memory.
*/
class PipedInput : public juce::InputStream
{
public:
    /** Reads the header, or everything for a stream that is no WAV. The descriptor is closed at
        the end when owned (a FIFO), and left open when not (the standard input). */
    PipedInput (int descriptorToUse, bool ownsDescriptor);
    ~PipedInput() override;

    /** Why reading failed, or ok. */
    const juce::Result& status() const noexcept { return readStatus; }

    /** True when the samples follow the kept header in the descriptor. */
    bool streamsSamples() const noexcept { return isWav; }

    /** From now on reads past the header come from the descriptor. */
    void startSamples() noexcept { samplesStarted = true; }

    /** True once the descriptor's end has been read. */
    bool reachedEnd() const noexcept { return ended; }

    /** The bytes that came after the header so far. */
    juce::int64 sampleBytesRead() const noexcept { return position - (juce::int64) kept.getSize(); }

    juce::int64 getTotalLength() override;
    bool isExhausted() override;
    int read (void* destination, int maxBytesToRead) override;
    juce::int64 getPosition() override { return position; }
    bool setPosition (juce::int64 newPosition) override;

private:
    /** Appends up to numBytes from the descriptor to kept; the count appended. */
    size_t keep (size_t numBytes);
    int readDescriptor (void* destination, size_t numBytes);

    const int fd;
    const bool ownsFd;
    juce::MemoryBlock kept;
    juce::Result readStatus = juce::Result::ok();
    bool isWav = false, samplesStarted = false, ended = false;
    juce::int64 position = 0;

    JUCE_DECLARE_NON_COPYABLE (PipedInput)
};
