/*
 * Turns loosely typed JSON values into text, byte sizes and times. A value arrives as a ZoomValue,
 * built from a QJsonValue by ZoomValue::of or filled with UTF-8 bytes by the caller, and zoomText,
 * zoomSize and zoomTime read it. The string parsers are templates over the character type, so
 * UTF-8 bytes and UTF-16 text run through the same code and give the same result. Input that
 * cannot be read shows only in the return value: nullopt, 0 or an invalid QDateTime.
 */
#include "catalogue/zoom_values.h"

#include <QDate>
#include <QLocale>
#include <QStringView>
#include <QTime>

#include <cmath>
#include <limits>

namespace stowline {

namespace {

// A number that is whole and fits 64 bits, however it was written.
std::optional<qint64> wholeNumber(const ZoomValue& v) {
    if (v.kind == ZoomValue::Integer) {
        return v.integer;
    }
    // 2^63 is exact in a double; every whole double below it fits.
    constexpr double kLimit = 9223372036854775808.0;
    // The range test must come before the cast, since converting a double outside the range of
    // qint64 is undefined. The upper bound is exclusive because 2^63 is one more than the largest
    // qint64, while -2^63 fits.
    if (v.kind == ZoomValue::Double && std::isfinite(v.number) &&
        std::trunc(v.number) == v.number && v.number >= -kLimit && v.number < kLimit) {
        return qint64(v.number);
    }
    return std::nullopt;
}

template <typename Char> bool isBlank(Char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// The characters between leading and trailing blanks.
template <typename Char> void trimBlanks(const Char*& p, const Char*& end) {
    while (p < end && isBlank(*p)) {
        ++p;
    }
    // Stops at p, so a text of blanks alone becomes an empty range.
    while (end > p && isBlank(end[-1])) {
        --end;
    }
}

template <typename Char> bool isDigit(Char c) {
    return c >= '0' && c <= '9';
}

// `count` digits at p, or -1.
template <typename Char> int digitsAt(const Char* p, int count) {
    // There is no bounds check here: the caller must have made sure that `count` characters exist
    // at p.
    int value = 0;
    for (int i = 0; i < count; ++i) {
        if (!isDigit(p[i])) {
            return -1;
        }
        value = value * 10 + int(p[i] - '0');
    }
    return value;
}

template <typename Char> qint64 sizeOfText(const Char* p, const Char* end) {
    trimBlanks(p, end);
    if (p < end && *p == '+') {
        ++p;
    }
    if (p == end) {
        return 0;
    }
    qint64 value = 0;
    for (; p < end; ++p) {
        if (!isDigit(*p)) {
            return 0; // a sign, a fraction, a unit: not a byte count
        }
        const int digit = int(*p - '0');
        // Tests before multiplying, because signed overflow is undefined. For digit 7 the limit is
        // 922337203685477580, so 9223372036854775807 still passes; for digit 8 it is
        // 922337203685477579, and the same prefix is refused.
        if (value > (std::numeric_limits<qint64>::max() - digit) / 10) {
            return 0;
        }
        value = value * 10 + digit;
    }
    return value;
}

template <typename Char> QDateTime timeOfText(const Char* p, const Char* end) {
    trimBlanks(p, end);
    const auto length = end - p;
    // The date: YYYY-MM-DD.
    if (length < 10 || p[4] != '-' || p[7] != '-') {
        return {};
    }
    const int year = digitsAt(p, 4);
    const int month = digitsAt(p + 5, 2);
    const int day = digitsAt(p + 8, 2);
    if (year < 0 || month < 0 || day < 0 || !QDate::isValid(year, month, day)) {
        return {};
    }
    const QDate date(year, month, day);
    if (length == 10) {
        return QDateTime(date, QTime(0, 0));
    }
    // The time: HH:MM, then :SS and a fraction when given.
    const Char* q = p + 10;
    // At least six characters, as in "T09:30", must be left before q[3] and the two digit pairs
    // are read.
    if (!(*q == 'T' || *q == 't' || *q == ' ') || end - q < 6 || q[3] != ':') {
        return {};
    }
    const int hour = digitsAt(q + 1, 2);
    const int minute = digitsAt(q + 4, 2);
    int second = 0;
    int msec = 0;
    q += 6;
    if (q < end && *q == ':') {
        if (end - q < 3 || (second = digitsAt(q + 1, 2)) < 0) {
            return {};
        }
        q += 3;
        if (q < end && (*q == '.' || *q == ',')) {
            ++q;
            int scale = 100;
            const Char* first = q;
            // The scale runs 100, 10, 1, 0, so ".1239" gives 100 + 20 + 3 + 0 = 123 ms and later
            // digits are consumed without effect.
            for (; q < end && isDigit(*q); ++q) {
                msec += int(*q - '0') * scale;
                scale /= 10;
            }
            if (q == first) {
                return {};
            }
        }
    }
    if (hour < 0 || minute < 0 || !QTime::isValid(hour, minute, second, msec)) {
        return {};
    }
    const QTime time(hour, minute, second, msec);
    // The zone: none (local), Z, or an offset.
    if (q == end) {
        return QDateTime(date, time);
    }
    if ((*q == 'Z' || *q == 'z') && q + 1 == end) {
        return QDateTime(date, time, Qt::UTC);
    }
    if (*q != '+' && *q != '-') {
        return {};
    }
    const int sign = *q == '-' ? -1 : 1;
    ++q;
    const auto rest = end - q;
    int offsetMinutes = 0;
    // The minutes are the last two characters in both long forms: at q + 2 in "0530" and at q + 3
    // in "05:30".
    if (rest == 2 || rest == 4 || (rest == 5 && q[2] == ':')) {
        const int hours = digitsAt(q, 2);
        const int minutes = rest == 2 ? 0 : digitsAt(q + rest - 2, 2);
        if (hours < 0 || hours > 23 || minutes < 0 || minutes > 59) {
            return {};
        }
        offsetMinutes = hours * 60 + minutes;
    } else {
        return {};
    }
    // The written time is ahead of UTC by the offset, so the offset is subtracted: 10:00+02:00
    // gives 08:00 UTC and 10:00-05:30 gives 15:30 UTC. addSecs also moves the date when midnight
    // is crossed.
    return QDateTime(date, time, Qt::UTC).addSecs(-qint64(sign) * offsetMinutes * 60);
}

} // namespace

ZoomValue ZoomValue::of(const QJsonValue& value) {
    ZoomValue v;
    switch (value.type()) {
    case QJsonValue::Null:
        v.kind = Null;
        break;
    case QJsonValue::Bool:
        v.kind = Bool;
        v.boolean = value.toBool();
        break;
    case QJsonValue::Double: {
        // Whole numbers that fit 64 bits are held as integers, exactly.
        const qint64 whole = value.toInteger(0);
        // toInteger returns its default for a number that is not whole or does not fit, so a 0
        // alone is ambiguous. The second call settles it: 0 gives 0 both times and is an Integer,
        // while 1.5 gives 0 and then 1 and stays a Double.
        if (whole != 0 || value.toInteger(1) == 0) {
            v.kind = Integer;
            v.integer = whole;
        } else {
            v.kind = Double;
            v.number = value.toDouble();
        }
        break;
    }
    case QJsonValue::String:
        v.kind = String;
        v.text = value.toString();
        break;
    case QJsonValue::Array:
    case QJsonValue::Object:
        v.kind = Container;
        break;
    // Undefined, which a lookup of a missing key yields, keeps the default kind Absent.
    case QJsonValue::Undefined:
        break;
    }
    return v;
}

std::optional<QString> zoomText(const ZoomValue& value) {
    switch (value.kind) {
    case ZoomValue::String:
        // The data pointer decides, not the length, so an empty string held as UTF-8 bytes is
        // still read from there.
        return value.utf8.data() ? QString::fromUtf8(value.utf8) : value.text;
    case ZoomValue::Integer:
    case ZoomValue::Double:
        if (const auto whole = wholeNumber(value)) {
            return QString::number(*whole);
        }
        return QString::number(value.number, 'g', QLocale::FloatingPointShortest);
    case ZoomValue::Bool:
        return value.boolean ? QStringLiteral("true") : QStringLiteral("false");
    default:
        return std::nullopt;
    }
}

QString zoomTextOr(const ZoomValue& value, const QString& fallback) {
    return zoomText(value).value_or(fallback);
}

qint64 zoomSize(const ZoomValue& value) {
    if (value.kind == ZoomValue::String) {
        if (value.utf8.data()) {
            return sizeOfText(value.utf8.begin(), value.utf8.end());
        }
        return sizeOfText(value.text.utf16(), value.text.utf16() + value.text.size());
    }
    const auto whole = wholeNumber(value);
    return whole && *whole > 0 ? *whole : 0;
}

QDateTime zoomTime(const ZoomValue& value) {
    if (value.kind != ZoomValue::String) {
        return {};
    }
    if (value.utf8.data()) {
        return timeOfText(value.utf8.begin(), value.utf8.end());
    }
    return timeOfText(value.text.utf16(), value.text.utf16() + value.text.size());
}

} // namespace stowline
