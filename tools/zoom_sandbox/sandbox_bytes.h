#pragma once

// The content of every file the sandbox serves: a pure function of the file id
// and the byte offset, so files of any size cost no storage and a test can
// compute what a download must yield without downloading it.
//
// Word i of a file (bytes 8i .. 8i+7, little-endian) is mix(seed + i * golden),
// where seed is a hash of the file id and mix is the SplitMix64 finaliser. Any
// range is produced by whole 64-bit words, a few GB/s on one core.
//
// Shared by the sandbox and the tests; it needs nothing of Qt but QByteArray.

#include <QByteArray>

#include <bit>
#include <cstdint>
#include <cstring>

namespace stowline::sandbox {

inline constexpr std::uint64_t mix64(std::uint64_t z) {
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

// FNV-1a of the id's bytes, then mixed.
inline std::uint64_t fileSeed(const QByteArray& fileId) {
    std::uint64_t h = 0xCBF29CE484222325ULL;
    for (const char c : fileId) {
        h ^= static_cast<unsigned char>(c);
        h *= 0x100000001B3ULL;
    }
    return mix64(h);
}

inline std::uint64_t fileWord(std::uint64_t seed, std::uint64_t index) {
    return mix64(seed + index * 0x9E3779B97F4A7C15ULL);
}

namespace detail {
inline std::uint64_t toLittleEndian(std::uint64_t w) {
    if constexpr (std::endian::native == std::endian::big) {
        w = ((w & 0x00000000FFFFFFFFULL) << 32) | (w >> 32);
        w = ((w & 0x0000FFFF0000FFFFULL) << 16) | ((w >> 16) & 0x0000FFFF0000FFFFULL);
        w = ((w & 0x00FF00FF00FF00FFULL) << 8) | ((w >> 8) & 0x00FF00FF00FF00FFULL);
    }
    return w;
}
} // namespace detail

// Writes `length` bytes of the file with this seed, starting at `offset`, to `out`.
inline void fillFileBytes(std::uint64_t seed, std::int64_t offset, char* out, std::int64_t length) {
    if (offset < 0 || length <= 0) {
        return;
    }
    auto index = static_cast<std::uint64_t>(offset) / 8;
    const auto skip = static_cast<unsigned>(static_cast<std::uint64_t>(offset) % 8);
    if (skip != 0) {
        const std::uint64_t w = detail::toLittleEndian(fileWord(seed, index++));
        const std::int64_t n = length < 8 - skip ? length : 8 - skip;
        std::memcpy(out, reinterpret_cast<const char*>(&w) + skip, static_cast<size_t>(n));
        out += n;
        length -= n;
    }
    while (length >= 8) {
        const std::uint64_t w = detail::toLittleEndian(fileWord(seed, index++));
        std::memcpy(out, &w, 8);
        out += 8;
        length -= 8;
    }
    if (length > 0) {
        const std::uint64_t w = detail::toLittleEndian(fileWord(seed, index));
        std::memcpy(out, &w, static_cast<size_t>(length));
    }
}

// The bytes [offset, offset + length) of the file `fileId` (its id as UTF-8).
inline QByteArray fileBytes(const QByteArray& fileId, qint64 offset, qint64 length) {
    QByteArray out;
    if (length <= 0 || offset < 0) {
        return out;
    }
    out.resize(length);
    fillFileBytes(fileSeed(fileId), offset, out.data(), length);
    return out;
}

} // namespace stowline::sandbox
