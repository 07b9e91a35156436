#pragma once

#include <juce_core/juce_core.h>

/** What a WAV file's own chunks say, read before the framework's reader sees the file: that
    reader accepts some encodings it cannot read exactly (it reads a 13-bit file with the wrong
    length) and trusts a data size that the file does not hold (HeldFrames counts what is there). */
struct WavLayout
{
    /** False when the stream does not start as a RIFF or RF64 WAVE file. */
    bool isWav = false;
    bool isRf64 = false;
    int encoding = 0;
    int channels = 0;
    int bitsPerSample = 0;
    int blockAlign = 0;
    /** Where the samples start, or -1 when there is no data chunk. */
    juce::int64 dataOffset = -1;
    juce::int64 declaredDataBytes = 0;

    /** Reads the chunk headers from the start of the stream. */
    static WavLayout inspect (juce::InputStream& stream);

    /** Why the reader cannot read this file exactly ("64-bit float samples"); empty if it can. */
    juce::String unsupportedFeature() const;
};
