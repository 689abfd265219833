#pragma once

#include <QtGlobal>

namespace stowline::platform {

// A small socket check the HTTP client uses on a connection's descriptor
// (curl's connections are plain sockets).

// Whether an idle kept-alive connection is still open: nothing (no data, no
// end of stream, no reset) is waiting in the system for it. Looks without
// taking anything.
bool idleConnectionStillOpen(qintptr socketDescriptor);

} // namespace stowline::platform
