#pragma once

#include <juce_core/juce_core.h>

/** How many frames a file really holds, whatever its header declares.

    The framework's readers trust the declared length (a WAV or RF64 data size, AIFF's frame
    count, FLAC's total samples) and pad what is missing with silence, so a header that declares
    days renders days of silence. The count comes from the bytes themselves: the data that
    follows the header for the sample formats, the decoded frames for FLAC.
*/
namespace HeldFrames
{
/** The whole frames from the stream's start to its end, or -1 when it is not a WAV, RF64,
    AIFF or FLAC stream whose data can be found. Leaves the stream at an unknown position. */
juce::int64 count (juce::InputStream& stream);
} // namespace HeldFrames
