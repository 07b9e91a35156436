#pragma once

#include <juce_core/juce_core.h>

#include <string>
#include <vector>

/** The files under a folder given to -r, and the entries that cannot be rendered as files.

    Reading a FIFO without a writer blocks for ever, and a device or socket is no audio file, so
    only regular files are offered. A name that is not valid UTF-8 cannot be named through the
    framework's files (it would turn into another name), so it is reported rather than dropped.
*/
struct FolderScan
{
    struct Skipped
    {
        /** The entry's path as the file system holds it, bytes unchanged. */
        std::string path;
        juce::String reason;
    };

    /** Regular files with a WAV, AIFF or FLAC extension and a name that is not hidden, in path
        order; links are followed, each folder is read once, and a link to nothing is skipped.
        Every other entry that is not hidden is in `skipped`, with the reason, so a batch never
        drops a file without a word. */
    juce::Array<juce::File> files;
    std::vector<Skipped> skipped;

    static FolderScan of (const juce::File& folder);

    /** A path for messages: valid UTF-8 as it is, else each byte that is not as U+FFFD. */
    static juce::String displayable (const std::string& path);

    /** Whether the framework's files name exactly these bytes. */
    static bool isNameable (const std::string& path);
};
