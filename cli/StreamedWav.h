#pragma once

#include <juce_core/juce_core.h>

#include <memory>

/** The stream under a WAV writer whose output cannot seek back, such as the standard output.

    A WAV header gives the RIFF and data sizes, which a stream knows only at its end. As other
    streaming tools do, the header says 0xFFFFFFFF for both, meaning "to the end of the stream",
    and the samples follow as they are rendered. This stream holds the writer's first bytes until
    the data chunk's header has passed, sets both sizes, and then passes everything on; the
    writer's attempt to seek back and rewrite the header at the end fails harmlessly.
*/
class StreamedWav : public juce::OutputStream
{
public:
    explicit StreamedWav (std::unique_ptr<juce::OutputStream> destination);

    void flush() override;
    bool setPosition (juce::int64 newPosition) override;
    juce::int64 getPosition() override { return position; }
    bool write (const void* data, size_t numBytes) override;

private:
    /** Sends the header on once it is complete; false while more of it is to come. */
    bool sendHeaderWhenComplete();

    std::unique_ptr<juce::OutputStream> out;
    juce::MemoryBlock header;
    bool headerSent = false, failed = false;
    juce::int64 position = 0;

    JUCE_DECLARE_NON_COPYABLE (StreamedWav)
};
