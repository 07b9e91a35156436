#include "InterruptCleanup.h"

#include <atomic>
#include <csignal>
#include <cstring>
#include <ctime>
#include <utility>

#include <pthread.h>

#include <limits.h>
#include <unistd.h>

namespace InterruptCleanup
{
namespace
{
struct Slot
{
    std::atomic<bool> inUse { false };
    char path[PATH_MAX] {};
};

Slot slots[maxSlots];

// Set by the handler; a worker that sees it starts no new file.
std::atomic<bool> interrupted { false };

// Workers between registering a file and having created it.
std::atomic<int> creating { 0 };

constexpr int ownSignals[] = { SIGINT, SIGTERM, SIGHUP, SIGQUIT };

extern "C" void removeTrackedFiles (int signalNumber)
{
    interrupted.store (true);

    // A file registered but not created yet would be created after its removal: wait for such
    // creations (each is one open call). Bounded, so a handler that did land on a creating
    // thread still ends the process.
    for (int i = 0; i < 1000 && creating.load() > 0; ++i)
    {
        const timespec millisecond { 0, 1000000 };
        ::nanosleep (&millisecond, nullptr);
    }

    for (auto& slot : slots)
        if (slot.inUse.load())
            ::unlink (slot.path);

    std::signal (signalNumber, SIG_DFL);
    std::raise (signalNumber);
}
} // namespace

void install()
{
    // Every signal whose default action ends the process: an interrupt, a kill, a closed
    // terminal and a quit (which would also dump core) all leave the same clean folder.
    for (const int signalNumber : ownSignals)
        std::signal (signalNumber, removeTrackedFiles);

    // A reader that closes the pipe under -o - makes the next write fail with EPIPE, which
    // ends that render as a failed file with its message, instead of killing the process.
    std::signal (SIGPIPE, SIG_IGN);
}

void track (int slot, const juce::File& file)
{
    if (slot < 0 || slot >= maxSlots)
        return;

    const auto path = file.getFullPathName();

    if ((size_t) path.getNumBytesAsUTF8() >= sizeof (Slot::path))
        return;

    auto& entry = slots[slot];
    entry.inUse.store (false);
    std::memcpy (entry.path, path.toRawUTF8(), path.getNumBytesAsUTF8() + 1);
    entry.inUse.store (true);
}

void release (int slot)
{
    if (slot >= 0 && slot < maxSlots)
        slots[slot].inUse.store (false);
}

void blockInThisThread()
{
    sigset_t blocked;
    sigemptyset (&blocked);
    for (const int signalNumber : ownSignals)
        sigaddset (&blocked, signalNumber);
    pthread_sigmask (SIG_BLOCK, &blocked, nullptr);
}

ScopedTrack::ScopedTrack (int slotToUse, const juce::File& file) : slot (slotToUse)
{
    creating.fetch_add (1);

    if (interrupted.load())
    {
        // The handler is removing the files and ending the process.
        creating.fetch_sub (1);
        for (;;)
            ::pause();
    }

    track (slot, file);
}

ScopedTrack::~ScopedTrack()
{
    created();
    release (slot);
}

void ScopedTrack::created()
{
    if (std::exchange (stillCreating, false))
        creating.fetch_sub (1);
}
} // namespace InterruptCleanup
