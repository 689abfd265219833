/*
 * Splits users among machines without any coordination: each machine hashes a meeting's user and
 * keeps the meeting when the result is its own part. This covers each user exactly once only if
 * all machines are given the same count and different indexes.
 */
#include "shard.h"

#include "console.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <QtEndian>

namespace stowline::cli {

std::optional<Shard> parseShard(const QString& text, QString* why) {
    // Nine digits at most, so 999999999 still fits an int and toInt() below cannot overflow.
    static const QRegularExpression form(QStringLiteral("^(\\d{1,9})/(\\d{1,9})$"));
    const QString given = text.trimmed();
    const QRegularExpressionMatch match = form.match(given);
    if (!match.hasMatch()) {
        if (why) {
            *why = QStringLiteral("--shard takes K/N, this machine's part K of N (for example "
                                  "2/4); \"%1\" is not that.")
                       .arg(Console::printable(given));
        }
        return std::nullopt;
    }
    const int index = match.captured(1).toInt();
    const int count = match.captured(2).toInt();
    if (index < 1 || count < 1 || index > count || count > Shard::kMaxCount) {
        // The user's text is inserted last, so a "%1" inside it is not taken for a placeholder.
        if (why) {
            *why = QStringLiteral("--shard K/N needs 1 <= K <= N <= %1; \"%2\" is not that.")
                       .arg(Shard::kMaxCount)
                       .arg(Console::printable(given));
        }
        return std::nullopt;
    }
    return Shard{index, count};
}

int shardOfUser(const QString& userId, int count) {
    const QByteArray digest = QCryptographicHash::hash(userId.toUtf8(), QCryptographicHash::Sha256);
    // Unsigned, so the remainder is never negative: value 10 with count 4 gives 2, hence shard 3.
    // `count` must not be 0, which parseShard() ensures.
    const quint64 value = qFromBigEndian<quint64>(digest.constData());
    return int(value % quint64(count)) + 1;
}

QString shardUserOf(const ZoomMeetingRecord& meeting) {
    const QString id = meeting.hostId();
    return id.isEmpty() ? meeting.hostEmail() : id;
}

bool inShard(const ZoomMeetingRecord& meeting, const Shard& shard) {
    return shardOfUser(shardUserOf(meeting), shard.count) == shard.index;
}

} // namespace stowline::cli
