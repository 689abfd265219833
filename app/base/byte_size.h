#pragma once

#include <QString>

namespace stowline {

// A byte count for people: unit = floor(log1024(bytes)), at most TB, units
// "B", "KB", "MB", "GB", "TB", `decimals` places (halves rounded up, computed
// in integers: no rounding error at the powers of 1024); "0 B" below one byte.
// The screens show one decimal, the audit report two.
QString formatByteSize(qint64 bytes, int decimals);

} // namespace stowline
