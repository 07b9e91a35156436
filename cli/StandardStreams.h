#pragma once

/** The standard descriptors 0, 1 and 2 as the renderer found them at start.

    A process started with one of them closed would hand that number to the next file or socket
    it opens (the framework's own message socket among them), and a WAV written to "stdout" would
    then go into that socket. Opening /dev/null onto every closed one before anything else runs
    keeps the numbers taken; the renderer then refuses to read or write a closed stream.
*/
namespace StandardStreams
{
/** Call first thing in main, before the framework starts. */
void reserveClosedDescriptors();

/** True when the descriptor (0, 1 or 2) was closed when the process started. */
bool wasClosed (int fd);
} // namespace StandardStreams
