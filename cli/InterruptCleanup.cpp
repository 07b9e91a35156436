#include "InterruptCleanup.h"

#include <atomic>
#include <csignal>
#include <cstring>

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

extern "C" void removeTrackedFiles (int signalNumber)
{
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
    for (const int signalNumber : { SIGINT, SIGTERM, SIGHUP, SIGQUIT })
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
} // namespace InterruptCleanup
