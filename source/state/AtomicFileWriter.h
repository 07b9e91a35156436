#pragma once

#include <juce_core/juce_core.h>

#include <functional>

/** Writes whole files so that a reader never sees a half-written one and a failure never
    destroys what was there before. */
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

/** The writer used unless a test supplies its own: writes the whole block. */
bool writeAllBytes (juce::OutputStream& stream, const juce::MemoryBlock& bytes);

/** Writes the bytes to a temporary file next to the target, flushes it to the disk and then
    publishes it under the target's name in one step: replacing an existing file atomically, or
    (with Existing::keep) only if no file of that name exists by then, so that several processes
    racing to create the same file leave exactly one complete copy. On any failure the temporary
    file is removed, the target is left as it was and false is returned. */
bool write (const juce::File& target, const juce::MemoryBlock& bytes, Existing existing,
            const ByteWriter& writer = writeAllBytes);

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
