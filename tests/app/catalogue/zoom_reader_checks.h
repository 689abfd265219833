#pragma once
// Checks shared by the catalogue's tests: both readers of a recordings page
// (the one-pass reader and QJsonDocument with the records' fromJson) make the
// same records, and a table of odd values every reader must read alike.

#include "catalogue/zoom_api_layer.h"
#include "catalogue/zoom_records.h"

#include <QDateTime>
#include <QList>
#include <QTest>

#include <optional>

namespace stowline::test {

// Every value of two records alike: an unknown (invalid) start time only
// equals another unknown one, a known one the same instant of the same kind.
inline bool sameMeeting(const ZoomMeetingRecord& a, const ZoomMeetingRecord& b) {
    return a.id() == b.id() && a.uuid() == b.uuid() && a.topic() == b.topic() &&
           a.startTime().isValid() == b.startTime().isValid() && a.startTime() == b.startTime() &&
           a.startTime().timeSpec() == b.startTime().timeSpec() && a.totalSize() == b.totalSize() &&
           a.recordingFiles() == b.recordingFiles() && a.hostId() == b.hostId() &&
           a.hostEmail() == b.hostEmail();
}

// Reads `body` with both readers (the one-pass reader must accept it) and
// checks they agree on every record and the next page's token. Returns the
// page read.
inline ZoomApiLayer::RecordingsPage readByBothReaders(const QByteArray& body) {
    const auto fast = ZoomApiLayer::readRecordingsPageFast(body);
    [&] { QVERIFY2(fast, body.left(200).constData()); }();
    const ZoomApiLayer::RecordingsPage full = ZoomApiLayer::readRecordingsPage(body);
    if (!fast) {
        return full;
    }
    [&] {
        QCOMPARE(fast->nextPageToken, full.nextPageToken);
        QCOMPARE(fast->meetings.size(), full.meetings.size());
        for (qsizetype i = 0; i < full.meetings.size(); ++i) {
            QVERIFY2(sameMeeting(fast->meetings[i], full.meetings[i]),
                     qPrintable(QStringLiteral("meeting %1 of %2")
                                    .arg(i)
                                    .arg(QString::fromUtf8(body.left(200)))));
        }
    }();
    return full;
}

// One odd value (its JSON text) and what every reader makes of it: as text
// (none: no text, the reader's fallback applies), as a size in bytes, as a
// time (invalid: unknown).
struct OddValue {
    const char* name;
    QByteArray json;
    std::optional<QString> text;
    qint64 size = 0;
    QDateTime time;
};

inline QList<OddValue> oddValues() {
    using std::nullopt;
    const auto utc = [](int y, int mo, int d, int h, int mi, int s = 0, int ms = 0) {
        return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::UTC);
    };
    const auto local = [](int y, int mo, int d, int h, int mi) {
        return QDateTime(QDate(y, mo, d), QTime(h, mi));
    };
    const QString stamp = QStringLiteral("2024-03-05T14:07:00");
    const auto text = [](const char* utf8) { return std::optional(QString::fromUtf8(utf8)); };
    return {
        // Texts, and values that are no text.
        {"plain text", R"("Weekly sync")", text("Weekly sync"), 0, {}},
        {"escaped text",
         R"("a\"b\\c\u00e9\n\ud83d\ude00")",
         text("a\"b\\c\xc3\xa9\n\xf0\x9f\x98\x80"),
         0,
         {}},
        {"long non-Latin text",
         "\"\xe9\x80\xb1\xe6\xac\xa1\xe3\x83\xac\xe3\x83\x93\xe3\x83\xa5\xe3\x83\xbc \xe2\x80\x93 "
         "\xd0\x95\xd0\xb6\xd0\xb5\xd0\xbd\xd0\xb5\xd0\xb4\xd0\xb5\xd0\xbb\xd1\x8c\xd0\xbd\xd1\x8b"
         "\xd0\xb9 \xd0\xbe\xd0\xb1\xd0\xb7\xd0\xbe\xd1\x80 \xd9\x85\xd8\xb1\xd8\xa7\xd8\xac\xd8"
         "\xb9\xd8\xa9\"",
         text(
             "\xe9\x80\xb1\xe6\xac\xa1\xe3\x83\xac\xe3\x83\x93\xe3\x83\xa5\xe3\x83\xbc \xe2\x80"
             "\x93 \xd0\x95\xd0\xb6\xd0\xb5\xd0\xbd\xd0\xb5\xd0\xb4\xd0\xb5\xd0\xbb\xd1\x8c\xd0\xbd"
             "\xd1\x8b\xd0\xb9 \xd0\xbe\xd0\xb1\xd0\xb7\xd0\xbe\xd1\x80 \xd9\x85\xd8\xb1\xd8\xa7"
             "\xd8\xac\xd8\xb9\xd8\xa9"),
         0,
         {}},
        {"empty text", R"("")", text(""), 0, {}},
        {"null", "null", nullopt, 0, {}},
        {"true", "true", text("true"), 0, {}},
        {"false", "false", text("false"), 0, {}},
        {"list", R"([1,"a"])", nullopt, 0, {}},
        {"object", R"({"a":1})", nullopt, 0, {}},
        // Numbers: sizes are whole, from 0 up.
        {"integer", "1234", text("1234"), 1234, {}},
        {"zero", "0", text("0"), 0, {}},
        {"beyond 32 bits", "5368709120", text("5368709120"), 5368709120LL, {}},
        {"largest", "9223372036854775807", text("9223372036854775807"), 9223372036854775807LL, {}},
        {"negative", "-5", text("-5"), 0, {}},
        {"negative zero", "-0", text("0"), 0, {}},
        {"fraction", "1234.5", text("1234.5"), 0, {}},
        {"whole with a fraction", "1000.0", text("1000"), 1000, {}},
        {"exponent", "1e3", text("1000"), 1000, {}},
        {"large exponent", "1E15", text("1000000000000000"), 1'000'000'000'000'000LL, {}},
        {"fractional exponent", "2.5e0", text("2.5"), 0, {}},
        {"tiny", "1.5e-3", text("0.0015"), 0, {}},
        {"beyond 64 bits", "99999999999999999999", text("1e+20"), 0, {}},
        {"epoch seconds", "1709647620", text("1709647620"), 1709647620, {}},
        // Sizes written as text.
        {"digits", R"("2048")", text("2048"), 2048, {}},
        {"digits in blanks", R"(" 12 ")", text(" 12 "), 12, {}},
        {"plus sign", R"("+7")", text("+7"), 7, {}},
        {"negative text", R"("-5")", text("-5"), 0, {}},
        {"fraction text", R"("1234.0")", text("1234.0"), 0, {}},
        {"unit", R"("12 MB")", text("12 MB"), 0, {}},
        {"digits beyond 64 bits", R"("99999999999999999999")", text("99999999999999999999"), 0, {}},
        // Times in Zoom's ISO 8601 forms.
        {"UTC", R"("2024-03-05T14:07:00Z")", stamp + u'Z', 0, utc(2024, 3, 5, 14, 7)},
        {"offset", R"("2024-03-05T14:07:00+02:00")", stamp + u"+02:00", 0, utc(2024, 3, 5, 12, 7)},
        {"offset without colon", R"("2024-03-05T14:07:00+0530")", stamp + u"+0530", 0,
         utc(2024, 3, 5, 8, 37)},
        {"offset in hours", R"("2024-03-05T14:07:00-08")", stamp + u"-08", 0,
         utc(2024, 3, 5, 22, 7)},
        {"offset across a day", R"("2024-03-01T01:00:00+02:00")", text("2024-03-01T01:00:00+02:00"),
         0, utc(2024, 2, 29, 23, 0)},
        {"milliseconds", R"("2024-03-05T14:07:00.250Z")", stamp + u".250Z", 0,
         utc(2024, 3, 5, 14, 7, 0, 250)},
        {"microseconds", R"("2024-03-05T14:07:00.123999Z")", stamp + u".123999Z", 0,
         utc(2024, 3, 5, 14, 7, 0, 123)},
        {"tenths", R"("2024-03-05T14:07:00.5Z")", stamp + u".5Z", 0,
         utc(2024, 3, 5, 14, 7, 0, 500)},
        {"comma fraction", R"("2024-03-05T14:07:00,75+00:00")", stamp + u",75+00:00", 0,
         utc(2024, 3, 5, 14, 7, 0, 750)},
        {"no seconds", R"("2024-03-05T14:07Z")", text("2024-03-05T14:07Z"), 0,
         utc(2024, 3, 5, 14, 7)},
        {"space for T", R"("2024-03-05 14:07:00Z")", text("2024-03-05 14:07:00Z"), 0,
         utc(2024, 3, 5, 14, 7)},
        {"lower case", R"("2024-03-05t14:07:00z")", text("2024-03-05t14:07:00z"), 0,
         utc(2024, 3, 5, 14, 7)},
        {"blanks around", R"("  2024-03-05T14:07:00Z ")", text("  2024-03-05T14:07:00Z "), 0,
         utc(2024, 3, 5, 14, 7)},
        {"escaped", R"("2024-03-05T14:07:00\u005a")", stamp + u'Z', 0, utc(2024, 3, 5, 14, 7)},
        {"local", R"("2024-03-05T14:07:00")", stamp, 0, local(2024, 3, 5, 14, 7)},
        {"date alone", R"("2024-03-05")", text("2024-03-05"), 0, local(2024, 3, 5, 0, 0)},
        // Times that cannot be read: unknown, never a guessed date.
        {"stray character in the year",
         R"("2O24-03-05T14:07:00Z")",
         text("2O24-03-05T14:07:00Z"),
         0,
         {}},
        {"stray character in the hour",
         R"("2024-03-05T1a:07:00Z")",
         text("2024-03-05T1a:07:00Z"),
         0,
         {}},
        {"month 13", R"("2024-13-05T14:07:00Z")", text("2024-13-05T14:07:00Z"), 0, {}},
        {"30 February", R"("2024-02-30T14:07:00Z")", text("2024-02-30T14:07:00Z"), 0, {}},
        {"hour 24", R"("2024-03-05T24:00:00Z")", text("2024-03-05T24:00:00Z"), 0, {}},
        {"leap second", R"("2016-12-31T23:59:60Z")", text("2016-12-31T23:59:60Z"), 0, {}},
        {"offset of a day", R"("2024-03-05T14:07:00+24:00")", stamp + u"+24:00", 0, {}},
        {"text after the zone", R"("2024-03-05T14:07:00Z x")", stamp + u"Z x", 0, {}},
        {"fraction without digits", R"("2024-03-05T14:07:00.Z")", stamp + u".Z", 0, {}},
        {"year 0", R"("0000-01-01T00:00:00Z")", text("0000-01-01T00:00:00Z"), 0, {}},
        {"two-digit year", R"("24-03-05T14:07:00Z")", text("24-03-05T14:07:00Z"), 0, {}},
        {"words", R"("yesterday")", text("yesterday"), 0, {}},
    };
}

inline void addOddValueRows() {
    QTest::addColumn<int>("row");
    const QList<OddValue> values = oddValues();
    for (qsizetype i = 0; i < values.size(); ++i) {
        QTest::newRow(values[i].name) << int(i);
    }
}

// A meeting whose id, topic, start time and sizes (its own and its one
// file's) all held `value`, as every reader must make it.
inline void checkOddMeeting(const ZoomMeetingRecord& m, const OddValue& value) {
    QCOMPARE(m.id(), value.text.value_or(QString()));
    QCOMPARE(m.topic(), value.text.value_or(QStringLiteral("Zoom Cloud Recording")));
    QCOMPARE(m.startTime().isValid(), value.time.isValid());
    if (value.time.isValid()) {
        QCOMPARE(m.startTime(), value.time);
        QCOMPARE(m.startTime().timeSpec(), value.time.timeSpec());
        QCOMPARE(m.startTime().time(), value.time.time()); // a local time stays as written
    }
    QCOMPARE(m.totalSize(), value.size);
    QCOMPARE(m.recordingFiles().size(), 1);
    QCOMPARE(m.recordingFiles()[0].fileSize(), value.size);
}

} // namespace stowline::test
