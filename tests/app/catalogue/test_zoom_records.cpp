/*
 * Checks how ZoomMeetingRecord and ZoomRecordingFile turn Zoom's JSON into values: fallbacks, odd
 * types, file order, start times and the compact form they are held in. Most tests hand a small
 * JSON text to readMeeting or readFile; readFile wraps it in a meeting and readMeeting wraps that
 * in a page, so one text passes through both page readers and the results must agree. Some tests
 * also write the record with zoomRecordingsPageJson and read it back, so that a value lost in
 * writing shows up. The last three tests skip JSON and build records from Fields to check storage,
 * keys and size. The tests share no state and can run in any order.
 */
#include "base/app_error.h"
#include "catalogue/zoom_records.h"

#include "support/test_registry.h"
#include "zoom_reader_checks.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <optional>

using namespace stowline;
using namespace Qt::StringLiterals;

namespace {

// Parses test input that must be one JSON object. A mistake in the input aborts the whole run
// through qFatal, so it cannot pass for a failure of the record under test.
QJsonObject object(const QByteArray& json) {
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    // An array such as [1] parses without error, so isObject() is checked as well.
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
        qFatal("bad test JSON: %s", json.constData());
    }
    return doc.object();
}

// A meeting read by the records and, as a page, by the one-pass reader: the
// same record from both.
ZoomMeetingRecord readMeeting(const QByteArray& json) {
    // Throws what fromJson throws, before the page is built; inputs that must fail therefore call
    // fromJson themselves.
    const ZoomMeetingRecord record = ZoomMeetingRecord::fromJson(object(json));
    const auto page = test::readByBothReaders("{\"meetings\":[" + json + "]}");
    // The check macros leave the enclosing function with a plain return, which a function
    // returning a record does not allow. The lambda takes that return: a wrong size skips the
    // index into meetings, the failure is recorded, and the caller still gets its record.
    [&] {
        QCOMPARE(page.meetings.size(), 1);
        QVERIFY(test::sameMeeting(page.meetings[0], record));
    }();
    return record;
}

// Makes the file twice, once directly by fromJson and once inside a meeting, and requires the same
// result. Since the meeting goes through readMeeting, the file is covered by both page readers
// too.
ZoomRecordingFile readFile(const QByteArray& json) {
    const ZoomRecordingFile file = ZoomRecordingFile::fromJson(object(json));
    const auto meeting = readMeeting("{\"recording_files\":[" + json + "]}");
    // In a lambda for the same reason as in readMeeting: a failed check must not return from
    // readFile without a value.
    [&] {
        QCOMPARE(meeting.recordingFiles().size(), 1);
        QVERIFY(meeting.recordingFiles()[0] == file);
    }();
    return file;
}

// Gives the types in the order the record keeps its files, which is what the sorting test
// compares.
QStringList typesOf(const ZoomMeetingRecord& m) {
    QStringList types;
    for (const ZoomRecordingFile& f : m.recordingFiles()) {
        types.append(f.recordingType());
    }
    return types;
}

} // namespace

// Qt Test runs each private slot as a test, and a slot named with _data fills the table for the
// slot of the same name without it. The two names must be changed together, or the test loses its
// rows.
class TestZoomRecords : public QObject {
    Q_OBJECT

private slots:
    void sizeNumberRule_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<qint64>("expected");
        QTest::newRow("integer") << QByteArray(R"({"total_size": 1234})") << qint64(1234);
        QTest::newRow("beyond 32 bits")
            << QByteArray(R"({"total_size": 5368709120})") << qint64(5368709120);
        // No byte count is below 0: unknown.
        QTest::newRow("negative") << QByteArray(R"({"total_size": -5})") << qint64(0);
        // Not cut down to 1234: a size with a fraction is unknown as a whole, and unknown is 0.
        QTest::newRow("fraction") << QByteArray(R"({"total_size": 1234.5})") << qint64(0);
        // JSON keeps no difference between 1e3 and 1000: a whole number is an integer.
        QTest::newRow("whole exponent") << QByteArray(R"({"total_size": 1e3})") << qint64(1000);
        // 2.5e0 is 2.5, so an exponent alone does not decide the matter; the value must be whole.
        QTest::newRow("fraction exponent") << QByteArray(R"({"total_size": 2.5e0})") << qint64(0);
        // Digits inside a text are accepted as a size, unlike the two text rows below, where a
        // unit or a decimal point makes the entire text unreadable instead of giving its leading
        // digits.
        QTest::newRow("decimal text") << QByteArray(R"({"total_size": "2048"})") << qint64(2048);
        QTest::newRow("text with unit") << QByteArray(R"({"total_size": "12 MB"})") << qint64(0);
        QTest::newRow("fraction text") << QByteArray(R"({"total_size": "1234.0"})") << qint64(0);
        QTest::newRow("null") << QByteArray(R"({"total_size": null})") << qint64(0);
        QTest::newRow("absent") << QByteArray(R"({})") << qint64(0);
        QTest::newRow("bool") << QByteArray(R"({"total_size": true})") << qint64(0);
        QTest::newRow("list") << QByteArray(R"({"total_size": [1]})") << qint64(0);
        QTest::newRow("object") << QByteArray(R"({"total_size": {"a": 1}})") << qint64(0);
    }
    void sizeNumberRule() {
        QFETCH(QByteArray, json);
        QFETCH(qint64, expected);
        QCOMPARE(readMeeting(json).totalSize(), expected);
        QByteArray fileJson = json;
        // The same rows serve the file's size under its own key. Row "absent" has no key to
        // replace and stays {}, which still expects 0.
        fileJson.replace("total_size", "file_size");
        QCOMPARE(readFile(fileJson).fileSize(), expected);
    }

    void meetingDefaults() {
        // The id is a JSON number above 32 bits and must come out as its plain digits, with no
        // exponent or rounding.
        const auto m = readMeeting(R"({"id": 81234567890})");
        QCOMPARE(m.id(), u"81234567890"_s);
        // Without a uuid the record falls back to the id, so the two are equal here.
        QCOMPARE(m.uuid(), m.id());
        QCOMPARE(m.topic(), u"Zoom Cloud Recording"_s);
        QCOMPARE(m.totalSize(), 0);
        QVERIFY(m.recordingFiles().isEmpty());

        // With neither key there is nothing to fall back to, and both stay empty.
        const auto empty = readMeeting(R"({})");
        QCOMPARE(empty.id(), QString());
        QCOMPARE(empty.uuid(), QString());

        // A null list counts as no files, whereas an object or a text in its place is an error
        // (see wrongShapeOfFilesFails).
        const auto given =
            readMeeting(R"({"id": "5", "uuid": "abc==", "topic": "", "recording_files": null})");
        QCOMPARE(given.uuid(), u"abc=="_s);
        QCOMPARE(given.topic(), QString()); // present but empty stays empty
        QVERIFY(given.recordingFiles().isEmpty());
    }

    // The host as Zoom names it, read by the same rules as every text, and
    // kept by the written listing.
    void hostFields_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("hostId");
        QTest::addColumn<QString>("hostEmail");
        QTest::newRow("both")
            << QByteArray(
                   R"({"host_id": "KdYKjnimT4KPd8FFgQt9FQ", "host_email": "ann@example.com"})")
            << u"KdYKjnimT4KPd8FFgQt9FQ"_s << u"ann@example.com"_s;
        QTest::newRow("id only") << QByteArray(R"({"host_id": "u1"})") << u"u1"_s << QString();
        QTest::newRow("neither") << QByteArray(R"({"id": 3})") << QString() << QString();
        QTest::newRow("null") << QByteArray(R"({"host_id": null, "host_email": null})") << QString()
                              << QString();
        // A number where a text is expected becomes its digits; an object, as in the next row, is
        // no text and leaves the field empty.
        QTest::newRow("number id") << QByteArray(R"({"host_id": 17})") << u"17"_s << QString();
        QTest::newRow("object") << QByteArray(R"({"host_email": {"a": 1}})") << QString()
                                << QString();
        // The JSON is a raw string, so the backslash sequence reaches the readers as written and
        // they must decode it. In the expected value C++ itself decodes it.
        QTest::newRow("escaped") << QByteArray(R"({"host_email": "\u00e9ve@example.com"})")
                                 << QString() << u"\u00e9ve@example.com"_s;
    }
    void hostFields() {
        QFETCH(QByteArray, json);
        QFETCH(QString, hostId);
        QFETCH(QString, hostEmail);
        const ZoomMeetingRecord m = readMeeting(json);
        QCOMPARE(m.hostId(), hostId);
        QCOMPARE(m.hostEmail(), hostEmail);
        // Writes the record as a page and reads it again. An absent host must come back empty, not
        // as some text standing for null.
        const auto back = test::readByBothReaders(zoomRecordingsPageJson({m}));
        QCOMPARE(back.meetings.size(), 1);
        QCOMPARE(back.meetings[0].hostId(), hostId);
        QCOMPARE(back.meetings[0].hostEmail(), hostEmail);
    }

    // A file's status as Zoom gives it ("processing" while Zoom still makes
    // it), read by both readers and kept by the written listing.
    void fileStatus_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("processing");
        QTest::newRow("completed")
            << QByteArray(R"({"id": "f", "status": "completed"})") << u"completed"_s << false;
        QTest::newRow("processing")
            << QByteArray(R"({"id": "f", "status": "processing"})") << u"processing"_s << true;
        // The status is kept in the case given, while isProcessing() ignores case.
        QTest::newRow("other case")
            << QByteArray(R"({"id": "f", "status": "Processing"})") << u"Processing"_s << true;
        QTest::newRow("none") << QByteArray(R"({"id": "f"})") << QString() << false;
        QTest::newRow("null") << QByteArray(R"({"id": "f", "status": null})") << QString() << false;
        QTest::newRow("number") << QByteArray(R"({"id": "f", "status": 3})") << u"3"_s << false;
    }
    void fileStatus() {
        QFETCH(QByteArray, json);
        QFETCH(QString, status);
        QFETCH(bool, processing);
        const ZoomRecordingFile f = readFile(json);
        QCOMPARE(f.status(), status);
        QCOMPARE(f.isProcessing(), processing);
        // Puts the file in a meeting that has an id, so the status is also checked beside other
        // meeting fields, then in a whole page, then after writing and reading back.
        const ZoomMeetingRecord m =
            readMeeting(R"({"id": "1", "recording_files": [)" + json + "]}");
        QCOMPARE(m.recordingFiles().value(0).status(), status);
        const auto page = test::readByBothReaders(
            R"({"meetings": [{"id": "1", "recording_files": [)" + json + "]}]}");
        QCOMPARE(page.meetings.value(0).recordingFiles().value(0).status(), status);
        const auto back = test::readByBothReaders(zoomRecordingsPageJson({m}));
        QCOMPARE(back.meetings.value(0).recordingFiles().value(0).status(), status);
        QCOMPARE(back.meetings.value(0).recordingFiles().value(0).isProcessing(), processing);
    }

    void scalarsOfTheWrongTypeAreTolerated() {
        // The id and uuid hold no usable text: the uuid falls back to the id, which is itself
        // empty. The number 42 does count as text and so replaces the default topic.
        const auto m = readMeeting(
            R"({"id": {"x": 1}, "uuid": [1], "topic": 42, "start_time": 17, "total_size": "x"})");
        QCOMPARE(m.id(), QString());
        QCOMPARE(m.uuid(), QString());
        QCOMPARE(m.topic(), u"42"_s);
        QVERIFY(!m.startTime().isValid()); // a number is no time: unknown

        // A list is no recording type, so the type is derived from file_type. There false matches
        // no known file type and the general default, shared_screen_with_speaker_view, results.
        const auto f = readFile(
            R"({"id": 7, "recording_type": ["x"], "file_type": false, "file_extension": 4})");
        QCOMPARE(f.id(), u"7"_s);
        QCOMPARE(f.recordingType(), u"shared_screen_with_speaker_view"_s);
        QCOMPARE(f.fileExtension(), u"4"_s);
    }

    void wrongShapeOfFilesFails_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::newRow("object instead of list") << QByteArray(R"({"recording_files": {}})");
        QTest::newRow("text instead of list") << QByteArray(R"({"recording_files": "a"})");
        // One bad element fails the whole meeting, even though the element before it is valid; it
        // is not skipped.
        QTest::newRow("element not an object") << QByteArray(R"({"recording_files": [{}, 3]})");
    }
    void wrongShapeOfFilesFails() {
        QFETCH(QByteArray, json);
        // Calls fromJson directly, since no record comes back that could be compared with the page
        // reader's.
        QVERIFY_THROWS_EXCEPTION(AppError, ZoomMeetingRecord::fromJson(object(json)));
    }

    void fileFields_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("extension");
        // A given recording type wins over file_type and keeps its case, while the extension is
        // lowered from MP4 to mp4.
        QTest::newRow("as given")
            << QByteArray(
                   R"({"recording_type": "Speaker_View", "file_type": "M4A", "file_extension": "MP4"})")
            << u"Speaker_View"_s << u"mp4"_s;
        // An empty recording type is treated like a missing one: m4a then leads to audio_only.
        QTest::newRow("empty type from m4a")
            << QByteArray(R"({"recording_type": "", "file_type": "m4a", "file_extension": "M4A"})")
            << u"audio_only"_s << u"m4a"_s;
        QTest::newRow("neither key")
            << QByteArray(R"({})") << u"shared_screen_with_speaker_view"_s << u"mp4"_s;
        // An empty extension stays empty; the mp4 default applies only when the key gives no text,
        // as in the row above.
        QTest::newRow("empty extension")
            << QByteArray(R"({"file_type": "VTT", "file_extension": ""})") << u"vtt"_s << QString();
    }
    void fileFields() {
        QFETCH(QByteArray, json);
        QFETCH(QString, type);
        QFETCH(QString, extension);
        const auto f = readFile(json);
        QCOMPARE(f.recordingType(), type);
        QCOMPARE(f.fileExtension(), extension);
    }

    // Covers the fallback used when a file has no recording type. The rows mix upper, lower and
    // mixed case because the match ignores case; unlisted file types get the same answer as MP4.
    void fileTypeToRecordingType_data() {
        QTest::addColumn<QString>("fileType");
        QTest::addColumn<QString>("type");
        QTest::newRow("M4A") << u"M4A"_s << u"audio_only"_s;
        QTest::newRow("vtt") << u"vtt"_s << u"vtt"_s;
        QTest::newRow("TRANSCRIPT") << u"TRANSCRIPT"_s << u"transcript"_s;
        QTest::newRow("CHAT") << u"CHAT"_s << u"chat_file"_s;
        QTest::newRow("CC") << u"CC"_s << u"closed_caption"_s;
        QTest::newRow("POLL") << u"POLL"_s << u"poll"_s;
        QTest::newRow("TIMELINE") << u"Timeline"_s << u"timeline"_s;
        QTest::newRow("MP4") << u"MP4"_s << u"shared_screen_with_speaker_view"_s;
        QTest::newRow("other") << u"SUMMARY"_s << u"shared_screen_with_speaker_view"_s;
    }
    void fileTypeToRecordingType() {
        QFETCH(QString, fileType);
        QFETCH(QString, type);
        QCOMPARE(ZoomRecordingFile::_fileTypeToRecordingType(fileType), type);
    }

    // The input order is mixed on purpose. By id, 1 to 6 must become 6, 4, 2, 1, 3, 5: gallery
    // view, speaker view, audio, timeline, then the unlisted types. The upper-case type still
    // ranks first and keeps its spelling.
    void filesAreSortedByType() {
        const auto m = readMeeting(R"({"recording_files": [
            {"id": "1", "recording_type": "timeline"},
            {"id": "2", "recording_type": "audio_only"},
            {"id": "3", "recording_type": "summary"},
            {"id": "4", "recording_type": "speaker_view"},
            {"id": "5", "recording_type": "audio_transcript"},
            {"id": "6", "recording_type": "SHARED_SCREEN_WITH_GALLERY_VIEW"}]})");
        QCOMPARE(typesOf(m), (QStringList{u"SHARED_SCREEN_WITH_GALLERY_VIEW"_s, u"speaker_view"_s,
                                          u"audio_only"_s, u"timeline"_s, u"summary"_s,
                                          u"audio_transcript"_s}));
        // Unlisted types keep Zoom's order.
        QCOMPARE(m.recordingFiles().at(4).id(), u"3"_s);
        QCOMPARE(m.recordingFiles().at(5).id(), u"5"_s);
    }

    void startTime_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QDateTime>("expected");
        QTest::newRow("utc") << u"2024-03-05T14:07:00Z"_s
                             << QDateTime(QDate(2024, 3, 5), QTime(14, 7), Qt::UTC);
        QTest::newRow("utc with ms") << u"2024-03-05T14:07:00.250Z"_s
                                     << QDateTime(QDate(2024, 3, 5), QTime(14, 7, 0, 250), Qt::UTC);
        // 14:07 at two hours ahead of UTC is 12:07 UTC; the offset itself is not kept.
        QTest::newRow("offset") << u"2024-03-05T14:07:00+02:00"_s
                                << QDateTime(QDate(2024, 3, 5), QTime(12, 7), Qt::UTC);
        // With no zone the time is taken as local, so its instant depends on the machine's time
        // zone.
        QTest::newRow("local") << u"2024-03-05T14:07:00"_s
                               << QDateTime(QDate(2024, 3, 5), QTime(14, 7), Qt::LocalTime);
    }
    void startTime() {
        QFETCH(QString, text);
        QFETCH(QDateTime, expected);
        const QDateTime t =
            readMeeting(QJsonDocument(QJsonObject{{u"start_time"_s, text}}).toJson()).startTime();
        QCOMPARE(t, expected);
        // Comparing two QDateTime values compares instants only. On a machine set to UTC a local
        // time would equal a UTC one, so the kind of time is checked separately.
        QCOMPARE(t.timeSpec(), expected.timeSpec());
        QCOMPARE(t.time(), expected.time()); // clock time kept as given
    }

    // A start time that cannot be read is unknown, never a guessed date
    // (the written listing keeps it so: null).
    void missingOrBadStartTimeIsUnknown_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::newRow("absent") << QByteArray(R"({})");
        QTest::newRow("null") << QByteArray(R"({"start_time": null})");
        QTest::newRow("empty") << QByteArray(R"({"start_time": ""})");
        QTest::newRow("garbage") << QByteArray(R"({"start_time": "yesterday"})");
        // The second character of the year is the letter O, not a zero.
        QTest::newRow("stray character in the year")
            << QByteArray(R"({"start_time": "2O24-03-05T14:07:00Z"})");
    }
    void missingOrBadStartTimeIsUnknown() {
        QFETCH(QByteArray, json);
        const ZoomMeetingRecord m = readMeeting(json);
        QVERIFY(!m.startTime().isValid());
        const QByteArray written = zoomRecordingsPageJson({m});
        // Matches exact bytes, so it also relies on the listing being written without a space
        // after the colon.
        QVERIFY(written.contains("\"start_time\":null"));
        QVERIFY(!test::readByBothReaders(written).meetings.at(0).startTime().isValid());
    }

    // A record holds its texts compactly, one byte a character where it can,
    // and gives them back exactly as given, whatever they hold: other
    // scripts, characters beyond Latin-1, a lone surrogate, long texts.
    void textsComeBackAsGiven_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << QString();
        QTest::newRow("ASCII") << u"Weekly planning 2025-03-01"_s;
        // Ends in U+00FF, the last character that fits in one Latin-1 byte.
        QTest::newRow("Latin-1") << u"Réunion d'équipe · ¿Qué? ÿ"_s;
        QTest::newRow("other scripts") << u"週次計画 — Встреча 🎥"_s;
        // Half of a surrogate pair has no valid UTF-8 form, so storage that went through UTF-8
        // would not give it back.
        QTest::newRow("lone surrogate") << QString(QChar(0xD800)) + u"x"_s;
        // 70,001 characters, more than a 16-bit length can count. Only the last one lies beyond
        // Latin-1, so looking at just the start of the text would wrongly choose one byte a
        // character.
        QTest::newRow("long") << QString(70'000, u'a') + QChar(0x4E00);
    }
    void textsComeBackAsGiven() {
        QFETCH(QString, text);
        // The meeting's five texts differ by prefix or suffix, so swapped fields would be noticed
        // even for the empty row. The audio file is given before the video to show the reordering.
        const ZoomMeetingRecord::Fields given{
            .id = text,
            .uuid = u"U-"_s + text,
            .topic = text + u" topic"_s,
            .startTime = QDateTime(QDate(2025, 3, 1), QTime(9, 30), Qt::UTC),
            .totalSize = 1234,
            .recordingFiles = {ZoomRecordingFile({.id = text + u"f1"_s,
                                                  .recordingType = u"audio_only"_s,
                                                  .fileExtension = u"m4a"_s,
                                                  .fileSize = 34,
                                                  .status = u"completed"_s}),
                               ZoomRecordingFile({.id = text,
                                                  .recordingType = u"shared_screen"_s,
                                                  .fileExtension = u"mp4"_s,
                                                  .fileSize = 1200})},
            .hostId = u"H"_s + text,
            .hostEmail = text + u"@example.com"_s};
        // Held in an optional so that the original can be destroyed while its copy is still in
        // use.
        std::optional<ZoomMeetingRecord> record(std::in_place, given);
        const ZoomMeetingRecord copy = *record;
        record.reset(); // a copy keeps the block alive
        const ZoomMeetingRecord::Fields back = copy.fields();
        QCOMPARE(back.id, given.id);
        QCOMPARE(back.uuid, given.uuid);
        QCOMPARE(back.topic, given.topic);
        QCOMPARE(back.startTime, given.startTime);
        QCOMPARE(back.totalSize, given.totalSize);
        QCOMPARE(back.hostId, given.hostId);
        QCOMPARE(back.hostEmail, given.hostEmail);
        QCOMPARE(back.recordingFiles.size(), 2);
        // Kept in the archive order: the video first.
        QVERIFY(back.recordingFiles.at(0) == given.recordingFiles.at(1));
        QVERIFY(back.recordingFiles.at(1) == given.recordingFiles.at(0));
        const auto files = copy.recordingFiles();
        QCOMPARE(files.size(), 2);
        QCOMPARE(files.at(1).id(), text + u"f1"_s);
        // Index 2 is past the two files; value() then gives a default file instead of failing.
        QVERIFY(files.value(2) == ZoomRecordingFile());
    }

    // The key of a text as held: equal texts give equal keys, different
    // texts (even with the same bytes in another form) different ones.
    void textKeys() {
        // Fixes the id so that the records differ only in their uuid.
        const auto uuidOf = [](const QString& uuid) {
            return ZoomMeetingRecord(ZoomMeetingRecord::Fields{.id = u"1"_s, .uuid = uuid});
        };
        const ZoomMeetingRecord a = uuidOf(u"ab"_s);
        // Built separately from a, not copied, so equal keys must come from equal text and not
        // from a shared block.
        const ZoomMeetingRecord b = uuidOf(u"ab"_s);
        // U+6261 is held as the bytes 61 62 too, in the wide form.
        const ZoomMeetingRecord wide = uuidOf(QString(QChar(0x6261)));
        QVERIFY(a.uuidKey() == b.uuidKey());
        // Equal keys must hash alike to work in a QHash. Nothing is asked of the hashes of
        // different keys, which may collide.
        QCOMPARE(qHash(a.uuidKey()), qHash(b.uuidKey()));
        QVERIFY(!(a.uuidKey() == wide.uuidKey()));
        QVERIFY(!(a.uuidKey() == a.idKey()));
        QVERIFY(ZoomMeetingRecord().uuidKey().isEmpty());
    }

    // A meeting's block is small: no text is held twice, and the values
    // files share are held once for the process.
    void aRecordIsCompact() {
        ZoomMeetingRecord::Fields f{.id = u"81234567890"_s,
                                    .uuid = u"4444AAAiS9u9lRd8JE8ruQ=="_s,
                                    .topic = u"Weekly planning of the product team"_s,
                                    .hostId = u"z8yCxjabc"_s,
                                    .hostEmail = u"host@example.com"_s};
        // The four ids differ only in their last character, while type and extension repeat, so
        // storing the repeated values once per file would use up the allowance below.
        for (int i = 0; i < 4; ++i) {
            f.recordingFiles << ZoomRecordingFile(
                {.id = u"ed6c2f27-2ae7-42f4-b3d0-835b493e4fa%1"_s.arg(i),
                 .recordingType = u"audio_only"_s,
                 .fileExtension = u"m4a"_s,
                 .fileSize = 100});
        }
        const ZoomMeetingRecord record(f);
        // The meeting's texts are 11 + 24 + 35 = 70 characters and the four file ids 4 × 36 = 144,
        // together 214, so the limit is 374 bytes. The host's id and email are not added, so any
        // room they take in the block comes out of the 160.
        qsizetype texts = f.id.size() + f.uuid.size() + f.topic.size();
        // as_const keeps the loop from detaching the list, which would copy it if it were shared.
        for (const ZoomRecordingFile& file : std::as_const(f.recordingFiles)) {
            texts += file.id().size();
        }
        // The texts, one byte a character, and at most 160 bytes besides.
        QVERIFY2(record.compactBytes() <= texts + 160,
                 qPrintable(u"%1 bytes"_s.arg(record.compactBytes())));
    }
};

// The .moc include below is needed because the Q_OBJECT class is defined in a .cpp, and it must
// come after the class.
STOWLINE_TEST(TestZoomRecords)
#include "test_zoom_records.moc"
