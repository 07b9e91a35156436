#include "StandardStreams.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace StandardStreams
{
namespace
{
bool closedAtStart[3] {};
}

void reserveClosedDescriptors()
{
    for (int fd = 0; fd < 3; ++fd)
    {
        if (::fcntl (fd, F_GETFD) != -1 || errno != EBADF)
            continue;

        closedAtStart[fd] = true;

        // open() returns the lowest free number, which is this one since the lower ones are open.
        const int opened = ::open ("/dev/null", O_RDWR);

        if (opened >= 0 && opened != fd)
        {
            ::dup2 (opened, fd);
            ::close (opened);
        }
    }
}

bool wasClosed (int fd)
{
    return fd >= 0 && fd < 3 && closedAtStart[fd];
}
} // namespace StandardStreams
