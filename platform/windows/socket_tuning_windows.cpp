#include "platform/socket_tuning.h"

#include <winsock2.h>

namespace stowline::platform {

bool idleConnectionStillOpen(qintptr socketDescriptor) {
    const auto socket = SOCKET(socketDescriptor);
    if (socket == INVALID_SOCKET) {
        return false;
    }
    // The client's sockets are non-blocking: nothing waiting gives WSAEWOULDBLOCK.
    char byte = 0;
    const int n = ::recv(socket, &byte, 1, MSG_PEEK);
    return n == SOCKET_ERROR && ::WSAGetLastError() == WSAEWOULDBLOCK;
}

} // namespace stowline::platform
