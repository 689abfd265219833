#pragma once

#include "catalogue/zoom_records.h"

#include <QString>

#include <optional>

namespace stowline::cli {

// One of N parts of an account's users, so that N machines can back up one
// account side by side, each its own users' meetings: shards are numbered
// 1..N, and a user's shard is fixed by its ID alone.
struct Shard {
    static constexpr int kMaxCount = 1024;
    int index = 1; // K, 1..count
    int count = 1; // N
};

// "K/N" with 1 <= K <= N <= 1024; nothing, with the reason in `why`.
std::optional<Shard> parseShard(const QString& text, QString* why);

// The shard (1..count) of a user: the first 8 bytes of the SHA-256 of its ID
// (UTF-8) read as a big-endian number, modulo count, plus one.
int shardOfUser(const QString& userId, int count);

// The user a meeting counts for: its host's user ID, else its host's address,
// as the catalogue gives them (a meeting that names neither counts for the
// user "").
QString shardUserOf(const ZoomMeetingRecord& meeting);

bool inShard(const ZoomMeetingRecord& meeting, const Shard& shard);

} // namespace stowline::cli
