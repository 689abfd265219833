/*
 * Reads header values strictly and gives nothing when the text does not match. The two range
 * readers strip the unit with afterUnit(), cut the rest at its separators and pass the pieces to
 * readNumber(). parseRetryAfter() tries readNumber() first and turns to dates only when that
 * fails. No state is kept between calls.
 */
#include "http_header_values.h"

#include <QByteArray>
#include <QDateTime>
#include <QLocale>
#include <QString>

#include <algorithm>

namespace stowline {

namespace {

bool isSpace(char c) {
    return c == ' ' || c == '\t';
}

QByteArrayView trimmed(QByteArrayView text) {
    while (!text.isEmpty() && isSpace(text.front())) {
        text = text.sliced(1);
    }
    while (!text.isEmpty() && isSpace(text.back())) {
        text.chop(1);
    }
    return text;
}

// Plain decimal digits only (no sign, no "0x", no spaces), at most what fits.
std::optional<qint64> readNumber(QByteArrayView digits) {
    // Up to 18 digits cannot overflow: 999999999999999999 is below the qint64 limit of about
    // 9.2e18. Leading zeros count too.
    if (digits.isEmpty() || digits.size() > 18) {
        return std::nullopt;
    }
    qint64 value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + (c - '0');
    }
    return value;
}

// After "bytes" and at least one space: what follows.
std::optional<QByteArrayView> afterUnit(QByteArrayView value) {
    value = trimmed(value);
    constexpr QByteArrayView unit("bytes");
    // The size test must come first, since value[5] is read below; "bytes" alone stops here.
    if (value.size() <= unit.size() ||
        value.first(unit.size()).toByteArray().toLower() != unit.toByteArray() ||
        !isSpace(value[unit.size()])) {
        return std::nullopt;
    }
    return trimmed(value.sliced(unit.size()));
}

} // namespace

std::optional<ContentRange> parseContentRange(QByteArrayView value) {
    const auto rest = afterUnit(value);
    if (!rest) {
        return std::nullopt;
    }
    const qsizetype dash = rest->indexOf('-');
    const qsizetype slash = rest->indexOf('/');
    // For "0-499/1234" dash is 1 and slash is 5, so the last byte is the 3 characters from index
    // 2. A missing separator (-1), an empty number or a slash before the dash stops here.
    if (dash <= 0 || slash <= dash + 1) {
        return std::nullopt;
    }
    const auto first = readNumber(rest->first(dash));
    const auto last = readNumber(rest->sliced(dash + 1, slash - dash - 1));
    const QByteArrayView totalText = rest->sliced(slash + 1);
    if (!first || !last || *last < *first) {
        return std::nullopt;
    }
    ContentRange range{*first, *last, -1};
    if (totalText != "*") {
        const auto total = readNumber(totalText);
        // The last byte is inclusive, so the total must exceed it: "0-499/500" passes, "0-499/499"
        // does not.
        if (!total || *total <= *last) {
            return std::nullopt;
        }
        range.total = *total;
    }
    return range;
}

std::optional<qint64> parseUnsatisfiedRange(QByteArrayView value) {
    const auto rest = afterUnit(value);
    if (!rest || !rest->startsWith("*/")) {
        return std::nullopt;
    }
    return readNumber(rest->sliced(2));
}

std::optional<std::chrono::milliseconds> parseRetryAfter(QByteArrayView value, qint64 nowMs) {
    value = trimmed(value);
    if (value.isEmpty()) {
        return std::nullopt;
    }
    if (const auto seconds = readNumber(value)) {
        // A day is the most any server means; more is a broken value.
        constexpr qint64 kMaxSeconds = 24 * 3600;
        return std::chrono::seconds(std::min(*seconds, kMaxSeconds));
    }
    if (value.size() > 64) {
        return std::nullopt;
    }
    const QString text = QString::fromLatin1(value.data(), value.size());
    const QLocale c = QLocale::c();
    // IMF-fixdate, RFC 850 and asctime forms; all in GMT.
    for (const QString& format :
         {QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"),
          QStringLiteral("dddd, dd-MMM-yy HH:mm:ss 'GMT'"),
          QStringLiteral("ddd MMM d HH:mm:ss yyyy"), QStringLiteral("ddd MMM  d HH:mm:ss yyyy")}) {
        QDateTime when = c.toDateTime(text, format);
        if (!when.isValid()) {
            continue;
        }
        // The parsed value counts as local time; this relabels the same clock reading as UTC
        // without shifting it.
        when.setTimeSpec(Qt::UTC);
        if (format.contains(u"yy HH") && when.date().year() < 1970) {
            when = when.addYears(100);
        }
        const qint64 delta = when.toMSecsSinceEpoch() - nowMs;
        // Capped at a day like the seconds above: a date three days ahead gives 86400000.
        return std::chrono::milliseconds(std::clamp<qint64>(delta, 0, 24 * 3600 * 1000));
    }
    return std::nullopt;
}

} // namespace stowline
