#pragma once

#include <memory>

namespace stowline::engine {
class MethodChannel;
}
namespace stowline::platform {
class DataProtection;
}

namespace stowline::host {

// Answers "protectData" and "unprotectData" on "stowline/dpapi" with the
// current user's data protection. Every call gets exactly one reply:
// success with a byte list, "BAD_ARGS" / "Expected byte array",
// "DPAPI_ERROR" / "Crypt operation failed", or not-implemented for any other
// method name.
void registerDpapiHandler(engine::MethodChannel& channel,
                          std::shared_ptr<platform::DataProtection> protection);

} // namespace stowline::host
