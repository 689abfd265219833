#include "platform/socket_tuning.h"

#include <cerrno>
#include <sys/socket.h>

namespace stowline::platform {

bool idleConnectionStillOpen(qintptr socketDescriptor) {
    const auto fd = int(socketDescriptor);
    if (fd < 0) {
        return false;
    }
    // A server that closed the idle connection left an end of stream (or a
    // reset) in the kernel.
    char byte = 0;
    const auto n = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

} // namespace stowline::platform
