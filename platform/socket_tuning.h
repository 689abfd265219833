#pragma once

#include <QtGlobal>

namespace stowline::platform {

// Small socket controls the HTTP transport uses on a connected TCP socket's
// descriptor (Qt offers neither).

// Asks the system to report the socket readable only once `bytes` have
// arrived (fewer wake-ups for large bodies). False when the system does not
// take it; nothing else changes then.
bool setReceiveLowWater(qintptr socketDescriptor, int bytes);

// Whether an idle kept-alive connection is still open: nothing (no data, no
// end of stream, no reset) is waiting in the system for it. Looks without
// taking anything.
bool idleConnectionStillOpen(qintptr socketDescriptor);

} // namespace stowline::platform
