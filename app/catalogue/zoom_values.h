#pragma once

#include <QByteArrayView>
#include <QDateTime>
#include <QJsonValue>
#include <QString>
#include <QtGlobal>

#include <optional>

namespace stowline {

// One value of a Zoom answer as every reader of the catalogue hands it to the
// reading rules below: the records (from a QJsonValue), the one-pass page
// reader (straight from the page's bytes, without a JSON tree) and the
// catalogue client's readers of users and files. One set of rules, so every
// reader makes the same record of the same answer.
struct ZoomValue {
    enum Kind : quint8 { Absent, Null, Bool, Integer, Double, String, Container };
    Kind kind = Absent;
    bool boolean = false;
    qint64 integer = 0;
    double number = 0;
    // A string: its UTF-8 bytes (valid, not owned) when utf8.data() is set,
    // else its text.
    QByteArrayView utf8;
    QString text;

    static ZoomValue of(const QJsonValue& value);
};

// A value as text: strings as they are; numbers in decimal (a whole number,
// however written, without fraction or exponent: 1e3 and 1000.0 read
// "1000"; others in their shortest form); booleans "true" or "false".
// Absent, null, lists and objects have no text.
std::optional<QString> zoomText(const ZoomValue& value);
QString zoomTextOr(const ZoomValue& value, const QString& fallback);

// A size in bytes: a whole number from 0 to 2^63 - 1, written as a JSON
// number (1e3 and 1000.0 included) or as decimal digits in a string (blanks
// around them allowed); 0, which the app reads as unknown, for anything else
// (absent, null, negative, fractional, beyond 64 bits, text with a unit or a
// fraction, booleans, lists, objects).
qint64 zoomSize(const ZoomValue& value);

// A time in the ISO 8601 forms Zoom writes, in a string (blanks around it
// allowed): "YYYY-MM-DD" then "T" (or "t", or a space) and "HH:MM", optional
// ":SS" and a fraction of a second (kept to the millisecond, the rest cut),
// then "Z" (or "z") or an offset "+HH:MM", "+HHMM", "+HH" (a UTC time), or
// nothing (a local time); a date alone is its local midnight. Anything else
// (a stray character, a field out of range, an empty string, null, a number,
// absent) is unknown: an invalid QDateTime, never a guessed real date.
QDateTime zoomTime(const ZoomValue& value);

} // namespace stowline
