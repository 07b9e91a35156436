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

/** Keeps the signals that end a render away from the calling thread, so that the handler runs
    on the thread that serves the workers rather than in the middle of a worker's file creation.
    Call first in every worker thread. */
void blockInThisThread();

/** Registers a file for as long as it lives. Create the file only while a ScopedTrack holds it,
    and call created() once it exists: a signal arriving in between waits for the file so that it
    is removed too, and once a signal has arrived no worker begins a new file. */
class ScopedTrack
{
public:
    ScopedTrack (int slotToUse, const juce::File& file);
    ~ScopedTrack();

    /** The file exists now (or its creation failed). */
    void created();

private:
    const int slot;
    bool stillCreating = true;

    JUCE_DECLARE_NON_COPYABLE (ScopedTrack)
};
} // namespace InterruptCleanup
