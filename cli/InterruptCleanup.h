#pragma once

#include <juce_core/juce_core.h>

/** Removes the unfinished outputs when the render is interrupted (SIGINT, SIGTERM,
    SIGHUP, SIGQUIT), then ends the
    process as the signal would have.

    A render writes each output to a hidden file beside it; a worker registers that file for as
    long as it exists. The handler may only use async-signal-safe calls, so the paths are kept
    in fixed storage, one slot per worker.
*/
namespace InterruptCleanup
{
/** More workers than this render without the cleanup of their files. */
constexpr int maxSlots = 256;

/** Installs the handlers (and ignores SIGPIPE); call once before any worker starts. */
void install();

/** Marks the file of the given slot for removal on a signal, replacing the slot's earlier file. */
void track (int slot, const juce::File& file);

/** Forgets the file of a slot (it was moved into place or removed). */
void release (int slot);

/** Registers a file for as long as it lives. */
class ScopedTrack
{
public:
    ScopedTrack (int slotToUse, const juce::File& file) : slot (slotToUse) { track (slot, file); }
    ~ScopedTrack() { release (slot); }

private:
    const int slot;

    JUCE_DECLARE_NON_COPYABLE (ScopedTrack)
};
} // namespace InterruptCleanup
