/*
 * Checks the audit that compares a list of Zoom meetings with an archive folder, and the Markdown
 * and CSV made from it. Some tests write small files and run generateReport() on them, so
 * eligibility comes from the disk; others build a CleanupAuditReport by hand to pin down the
 * rendering. The tests share one temporary folder, one manual clock and one service, and keep
 * apart by using different names below the folder. The clock moves only in exports(), and QTest
 * runs slots in declaration order, so tests that expect the start time have to come before it.
 */
#include "audit/cleanup_report_service.h"
#include "base/app_error.h"
#include "base/byte_size.h"
#include "base/clock.h"
#include "catalogue/zoom_records.h"

#include "support/test_registry.h"

#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <ctime>

using namespace stowline;
using namespace Qt::StringLiterals;

namespace {

constexpr qint64 clockStartMs = 1'700'000'000'000;

// Creates the parent folders and overwrites a file that exists. A failed check here marks the
// running test as failed but returns just from this function, so the test itself goes on.
void writeFile(const QString& path, const QByteArray& content) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(content), content.size());
}

// A file that cannot be opened reads as empty, so a missing fixture shows up as a failed
// comparison with the rendered report.
QByteArray readFile(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        return {};
    }
    return f.readAll();
}

ZoomRecordingFile recording(const QString& id, const QString& type, const QString& ext,
                            qint64 size) {
    return ZoomRecordingFile(
        {.id = id, .recordingType = type, .fileExtension = ext, .fileSize = size});
}

// The UUID is derived from the id, so two meetings with one id would get the same UUID here.
// recurringMeetingHeldBack() needs them apart and has a helper of its own.
ZoomMeetingRecord meeting(const QString& id, const QString& topic, const QDateTime& start,
                          qint64 totalSize, QList<ZoomRecordingFile> files) {
    return ZoomMeetingRecord({.id = id,
                              .uuid = id + u"-uuid",
                              .topic = topic,
                              .startTime = start,
                              .totalSize = totalSize,
                              .recordingFiles = std::move(files)});
}

// A finished check result, made without touching the disk. The flag sets both the meeting's
// eligibility and its file's verification, while size and existence stay good either way. With its
// one file, a meeting gives one CSV row.
MeetingIntegrityReport result(const QString& id, bool eligible, const QString& topic = u"T"_s) {
    const FileIntegrityResult file({.fileName = u"Speaker_view_f.mp4"_s,
                                    .filePath = u"/a/T (1)/Speaker_view_f.mp4"_s,
                                    .expectedSize = 1,
                                    .actualSize = 1,
                                    .md5 = u"m"_s,
                                    .sha256 = u"s"_s,
                                    .exists = true,
                                    .sizeMatches = true,
                                    .isVerified = eligible,
                                    .message = {}});
    return MeetingIntegrityReport({.meetingId = id,
                                   .topic = topic,
                                   .startTime = QDateTime(QDate(2024, 1, 2), QTime(3, 4), Qt::UTC),
                                   .totalSize = 1,
                                   .files = {file},
                                   .isEligible = eligible,
                                   .notes = {}});
}

// Whether the task ends with an AppError. (Awaited inside a coroutine of our
// own: QCoro::waitFor does not return when the task throws.)
template <typename T> bool throwsAppError(QCoro::Task<T>&& task) {
    // The probe takes the task by value, so the task is kept in the coroutine's frame while it is
    // awaited. It captures nothing, so it does not depend on the lambda object either. Turning the
    // exception into a bool lets waitFor() finish normally.
    const auto probe = [](QCoro::Task<T> t) -> QCoro::Task<bool> {
        try {
            co_await std::move(t);
        } catch (const AppError&) {
            co_return true;
        }
        co_return false;
    };
    return QCoro::waitFor(probe(std::move(task)));
}

} // namespace

class TestCleanupReportService : public QObject {
    Q_OBJECT

private:
    QTemporaryDir _dir;
    // Has to stand before _service, which is constructed with it and follows it when exports()
    // moves it on.
    ManualClock _clock{clockStartMs};
    CleanupReportService _service{_clock};

    // A small account: one meeting fully archived (a quote in its topic), one
    // with its only file missing (a topic a spreadsheet would run), one whose
    // file is there but empty.
    CleanupAuditReport smallAccountReport(const QString& archive) {
        // The names have to match those the service works out, or the files count as missing. The
        // topic Q3: Review "Plan" has its colon and quotes replaced by "_" and the id added in
        // brackets; speaker_view with file id f1 gives Speaker_view_f1.mp4. The contents are 6 and
        // 5 bytes long, the sizes listed for f1 and f2.
        writeFile(archive + u"/Q3_ Review _Plan_ (812)/Speaker_view_f1.mp4"_s, "video!");
        writeFile(archive + u"/Q3_ Review _Plan_ (812)/Audio_only_f2.m4a"_s, "audio");
        // The size listed for this file is 0 too, so the sizes agree, and still the meeting has to
        // come out as not eligible: an empty file is not enough.
        writeFile(archive + u"/Empty (901)/Chat_file_c1.txt"_s, "");
        const QList<ZoomMeetingRecord> meetings = {
            meeting(u"812"_s, u"Q3: Review \"Plan\""_s,
                    QDateTime(QDate(2024, 3, 5), QTime(14, 7), Qt::UTC), 11,
                    {recording(u"f2"_s, u"audio_only"_s, u"m4a"_s, 5),
                     recording(u"f1"_s, u"speaker_view"_s, u"mp4"_s, 6)}),
            meeting(u"900"_s, u"=HYPERLINK(\"x\")"_s,
                    QDateTime(QDate(2024, 4, 1), QTime(9, 30), Qt::LocalTime), 4096,
                    {recording(u"s1"_s, u"shared_screen_with_speaker_view"_s, u"mp4"_s, 0)}),
            meeting(u"901"_s, u"Empty"_s, QDateTime(QDate(2024, 4, 2), QTime(23, 59), Qt::UTC), 0,
                    {recording(u"c1"_s, u"chat_file"_s, u"txt"_s, 0)}),
        };
        return QCoro::waitFor(_service.generateReport(archive, meetings));
    }

private slots:
    void initTestCase() {
        // Report times are local: pin the zone so the golden files hold.
        qputenv("TZ", "UTC");
        ::tzset();
        QVERIFY(_dir.isValid());
    }

    void formatBytes_data() {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("negative") << qint64(-5) << u"0 B"_s;
        QTest::newRow("zero") << qint64(0) << u"0 B"_s;
        QTest::newRow("one") << qint64(1) << u"1.00 B"_s;
        QTest::newRow("512") << qint64(512) << u"512.00 B"_s;
        QTest::newRow("1023") << qint64(1023) << u"1023.00 B"_s;
        QTest::newRow("1536") << qint64(1536) << u"1.50 KB"_s;
        // 1152 / 1024 = 1.125, exactly halfway between two hundredths, and goes up to 1.13.
        QTest::newRow("half rounds up") << qint64(1152) << u"1.13 KB"_s;
        // The unit is chosen before rounding: 1'048'575 is below 1'048'576, so it stays in KB, and
        // 1023.999 then rounds to 1024.00.
        QTest::newRow("just below 1 MB") << qint64(1'048'575) << u"1024.00 KB"_s;
        QTest::newRow("1 MB") << qint64(1'048'576) << u"1.00 MB"_s;
        QTest::newRow("2.5 GB") << qint64(2'684'354'560) << u"2.50 GB"_s;
        QTest::newRow("1 TB") << (qint64(1) << 40) << u"1.00 TB"_s;
        // TB is the largest unit, so from here on the number grows instead: 2^50 / 2^40 = 1024,
        // and 2^63 - 1 bytes in the next row round to 2^23 = 8388608 TB.
        QTest::newRow("1024 TB") << (qint64(1) << 50) << u"1024.00 TB"_s;
        QTest::newRow("largest") << std::numeric_limits<qint64>::max() << u"8388608.00 TB"_s;
    }
    void formatBytes() {
        QFETCH(qint64, bytes);
        QFETCH(QString, text);
        QCOMPARE(formatByteSize(bytes, kReportDecimals), text);
    }

    void goldenReports() {
        const QString archive = _dir.filePath(u"golden"_s);
        const CleanupAuditReport report = smallAccountReport(archive);
        QCOMPARE(report.generatedAt(), QDateTime::fromMSecsSinceEpoch(clockStartMs));
        QCOMPARE(report.archiveDirectory(), archive);
        QCOMPARE(report.totalMeetings(), 3);
        QCOMPARE(report.eligibleCount(), 1);
        QCOMPARE(report.ineligibleCount(), 2);
        // The 5 and 6 bytes of meeting 812. Meeting 900 adds nothing, though it is listed with
        // 4096 bytes.
        QCOMPARE(report.reclaimableBytes(), 11);
        QCOMPARE(report.eligibleMeetingIds(), QStringList{u"812"_s});

        // The archive lives in a temporary folder; the golden files say /archive.
        const auto normalised = [&](const QString& text) {
            return QString(text).replace(archive, u"/archive"_s).toUtf8();
        };
        const QString fixtures = QStringLiteral(STOWLINE_FIXTURES_DIR);
        // To review a change of format: STOWLINE_WRITE_GOLDEN=<folder> writes
        // what the reports render now, for a diff against the fixtures.
        if (const QString out = qEnvironmentVariable("STOWLINE_WRITE_GOLDEN"); !out.isEmpty()) {
            // Written before the comparisons below, so that the new text is on disk even when they
            // fail.
            writeFile(out + u"/audit_report.md"_s,
                      normalised(CleanupReportService::toMarkdown(report)));
            writeFile(out + u"/audit_report.csv"_s,
                      normalised(CleanupReportService::toCsv(report)));
        }
        QCOMPARE(normalised(CleanupReportService::toMarkdown(report)),
                 readFile(fixtures + u"/audit_report.md"_s));
        QCOMPARE(normalised(CleanupReportService::toCsv(report)),
                 readFile(fixtures + u"/audit_report.csv"_s));
    }

    void noMeetings() {
        const CleanupAuditReport report =
            QCoro::waitFor(_service.generateReport(u"/nowhere"_s, {}));
        QCOMPARE(report.totalMeetings(), 0);
        // There is no section 2, since there is no retained meeting to list, while sections 1 and
        // 3 keep their headings.
        QCOMPARE(CleanupReportService::toMarkdown(report),
                 u"# Zoom Cloud Archival & Storage Removal Audit Report\n"
                 "\n"
                 "**Generated At:** 2023-11-14T22:13:20.000\n"
                 "**Local Archive Directory:** `/nowhere`\n"
                 "**Non-Destructive Notice:** This report is an audit checklist. The application "
                 "does not delete files from Zoom.\n"
                 "\n"
                 "## Executive Summary\n"
                 "\n"
                 "| Metric | Value |\n"
                 "| :--- | :--- |\n"
                 "| Total Meetings Analyzed | 0 |\n"
                 "| Verified & Eligible for Cloud Removal | 0 |\n"
                 "| Incomplete (Retain in Zoom) | 0 |\n"
                 "| Total Reclaimable Cloud Storage | 0 B |\n"
                 "\n"
                 "## 1. Verified Meetings Eligible for Removal\n"
                 "All files for these meetings are 100% verified locally with matching byte "
                 "counts, MD5, and SHA-256 digests.\n"
                 "\n"
                 "_No meetings are currently fully verified on local disk._\n"
                 "\n"
                 "## 3. Detailed Cryptographic File Audit\n"
                 "\n"_s);
        QCOMPARE(CleanupReportService::toCsv(report),
                 u"meeting_id,topic,date,eligible_for_removal,file_name,expected_size,actual_size,"
                 "size_match,md5,sha256,local_path,meeting_uuid,retention_reason\n"_s);
    }

    void csvKeepsFormulasAsText_data() {
        QTest::addColumn<QString>("topic");
        QTest::addColumn<QString>("field");
        // A leading =, +, -, @, tab or carriage return gets a single quote in front, inside the
        // CSV quotes, so that a spreadsheet takes the cell as text.
        QTest::newRow("equals") << u"=1+2"_s << u"\"'=1+2\""_s;
        QTest::newRow("plus") << u"+1"_s << u"\"'+1\""_s;
        QTest::newRow("minus") << u"-1"_s << u"\"'-1\""_s;
        QTest::newRow("at") << u"@SUM(A1)"_s << u"\"'@SUM(A1)\""_s;
        QTest::newRow("tab") << u"\tx"_s << u"\"'\tx\""_s;
        QTest::newRow("carriage return") << u"\rx"_s << u"\"'\rx\""_s;
        QTest::newRow("quote doubled") << u"=\"a\""_s << u"\"'=\"\"a\"\"\""_s;
        // The first character decides; an equals sign further on changes nothing.
        QTest::newRow("ordinary") << u"Budget = 5"_s << u"\"Budget = 5\""_s;
    }
    void csvKeepsFormulasAsText() {
        QFETCH(QString, topic);
        QFETCH(QString, field);
        const CleanupAuditReport report({.meetings = {result(u"1"_s, true, topic)}});
        const QStringList lines = CleanupReportService::toCsv(report).split(u'\n');
        // The header, one row, and the empty piece after the last line break. The topic with a
        // carriage return is not cut in two, because the split is on line feeds alone.
        QCOMPARE(lines.size(), 3);
        QVERIFY2(lines.at(1).startsWith(u"\"1\","_s + field + u','), qPrintable(lines.at(1)));
        // The topic stays as it is in Markdown (but for line breaks).
        if (!topic.contains(u'\r')) {
            QVERIFY(CleanupReportService::toMarkdown(report).contains(u" | "_s + topic + u" | "_s));
        }
    }

    // Outside text cannot change the report's structure: a "|" stays in its
    // cell, a line break in its row, HTML is shown, not run.
    void markdownCellsAreEscaped_data() {
        QTest::addColumn<QString>("topic");
        QTest::addColumn<QString>("cell");
        QTest::newRow("pipe") << u"a | b"_s << u"a \\| b"_s;
        // CR and LF each turn into a space, so "\r\n" leaves two of them between "two" and
        // "three".
        QTest::newRow("line breaks") << u"one\ntwo\r\nthree"_s << u"one two  three"_s;
        QTest::newRow("html") << u"<img src=x onerror=alert(1)> & co"_s
                              << u"&lt;img src=x onerror=alert(1)&gt; &amp; co"_s;
        QTest::newRow("cjk and emoji")
            << u"\u5468\u4f1a \U0001F600"_s << u"\u5468\u4f1a \U0001F600"_s;
    }
    void markdownCellsAreEscaped() {
        QFETCH(QString, topic);
        QFETCH(QString, cell);
        // One eligible and one retained meeting, so that the topic passes through both tables and,
        // for the first, through the heading in the file audit.
        const CleanupAuditReport report(
            {.meetings = {result(u"1"_s, true, topic), result(u"2"_s, false, topic)}});
        const QString md = CleanupReportService::toMarkdown(report);
        QVERIFY2(md.contains(u"| `1` | "_s + cell + u" | "_s), qPrintable(md));
        QVERIFY2(md.contains(u"| `2` | "_s + cell + u" | "_s), qPrintable(md));
        QVERIFY(md.contains(u"### Meeting: "_s + cell + u" (`1`)"_s));
        // Every table row still has its columns.
        for (const QString& row : md.split(u'\n')) {
            if (row.startsWith(u"| `1`"_s)) {
                // Six inner separators mean seven columns. An escaped pipe does not add to the
                // count, because the character before it is a backslash, not a space.
                QCOMPARE(row.count(u" | "_s), 6);
            }
        }
    }

    void recurringMeetingIds() {
        // Id 1 has an eligible and a retained instance, so it is left out of the copied ids; id 3
        // is eligible twice and appears once. The totals are given by hand, not counted.
        const CleanupAuditReport report(
            {.totalMeetings = 6,
             .eligibleCount = 5,
             .ineligibleCount = 1,
             .meetings = {result(u"1"_s, true), result(u"2"_s, true), result(u"1"_s, false),
                          result(u"3"_s, true), result(u"3"_s, true), result(u"4"_s, true)}});
        // An id is copied once, and only when every instance with it is safe.
        QCOMPARE(report.eligibleMeetingIds(), (QStringList{u"2"_s, u"3"_s, u"4"_s}));
        // This list goes by the flag of each instance, so the eligible instance of id 1 is among
        // the five. Holding it back is the work of generateReport(), which is not run for a report
        // built by hand.
        QCOMPARE(report.eligibleMeetings().size(), 5);
        QCOMPARE(report.ineligibleMeetings().size(), 1);
        QCOMPARE(report.ineligibleMeetings().at(0).meetingId(), u"1"_s);
    }

    // Two recordings of one recurring meeting, one archived and one not: the
    // archived one is held back (a removal by meeting id could reach the
    // other), so the eligible figure, the eligible list, the copied ids and
    // the reclaimable bytes agree; every line names its recording by UUID.
    void recurringMeetingHeldBack() {
        const QString archive = _dir.filePath(u"recurring"_s);
        // There are files for recordings a and c but none for b, so the second recording is the
        // missing one. Topic and id are the same for the three, so they share one folder and
        // differ by file id.
        writeFile(archive + u"/Weekly (700)/Speaker_view_a.mp4"_s, "abc");
        writeFile(archive + u"/Weekly (700)/Speaker_view_c.mp4"_s, "abc");
        writeFile(archive + u"/Once (800)/Speaker_view_d.mp4"_s, "abcd");
        const auto instance = [](const QString& id, const QString& uuid, const QString& topic,
                                 int day, const QString& fileId, qint64 size) {
            return ZoomMeetingRecord(
                {.id = id,
                 .uuid = uuid,
                 .topic = topic,
                 .startTime = QDateTime(QDate(2024, 5, day), QTime(9, 0), Qt::UTC),
                 .totalSize = size,
                 .recordingFiles = {recording(fileId, u"speaker_view"_s, u"mp4"_s, size)}});
        };
        const CleanupAuditReport report = QCoro::waitFor(_service.generateReport(
            archive, {instance(u"700"_s, u"w1=="_s, u"Weekly"_s, 1, u"a"_s, 3),
                      instance(u"700"_s, u"w2=="_s, u"Weekly"_s, 8, u"b"_s, 3),
                      instance(u"700"_s, u"w3=="_s, u"Weekly"_s, 15, u"c"_s, 3),
                      instance(u"800"_s, u"o1=="_s, u"Once"_s, 2, u"d"_s, 4)}));
        QCOMPARE(report.eligibleCount(), 1);
        QCOMPARE(report.eligibleMeetings().size(), 1);
        QCOMPARE(report.eligibleMeetings().at(0).uuid(), u"o1=="_s);
        QCOMPARE(report.eligibleMeetingIds(), QStringList{u"800"_s});
        QCOMPARE(report.ineligibleCount(), 3);
        // Just the 4 bytes of meeting 800. The two archived recordings of 700, with 3 bytes each,
        // are not counted while they are held back.
        QCOMPARE(report.reclaimableBytes(), 4);
        const QList<MeetingIntegrityReport> retained = report.ineligibleMeetings();
        QCOMPARE(retained.size(), 3);
        // The retained list keeps the input order: 0 and 2 are w1== and w3==, archived but held
        // back. Entry 1 is w2==, retained for its own missing file and so not marked as held back.
        for (int i : {0, 2}) {
            QVERIFY(retained.at(i).isHeldBack());
            QCOMPARE(retained.at(i).notes().first(),
                     u"Held back: meeting ID 700 also has a recording that must be retained "
                     "(started 2024-05-08T09:00:00Z, UUID w2==)."_s);
        }
        QVERIFY(!retained.at(1).isHeldBack());

        const QString md = CleanupReportService::toMarkdown(report);
        // Cuts out the text between the headings "## 1. " and "## 2. ": the first section() takes
        // what follows the one, the second takes what comes before the other. Id 700 does occur
        // further down, so searching the whole text would not do.
        const QString eligibleSection = md.section(u"## 1. "_s, 1).section(u"## 2. "_s, 0, 0);
        QVERIFY2(!eligibleSection.contains(u"`700`"_s), qPrintable(eligibleSection));
        QVERIFY(md.contains(u"| Verified & Eligible for Cloud Removal | 1 |"_s));
        for (const QString& uuid : {u"w1=="_s, u"w2=="_s, u"w3=="_s}) {
            QVERIFY2(md.contains(u"| `"_s + uuid + u"` |"_s), qPrintable(uuid));
        }
        QVERIFY(md.contains(u"HELD BACK (Another recording of this meeting ID is retained)"_s));
        const QStringList csv =
            CleanupReportService::toCsv(report).split(u'\n', Qt::SkipEmptyParts);
        // The header and one row for each of the four recordings, in input order. Empty pieces are
        // skipped here, so the last line break does not count.
        QCOMPARE(csv.size(), 5);
        QVERIFY2(csv.at(1).startsWith(u"\"700\""_s) && csv.at(1).contains(u",false,"_s) &&
                     csv.at(1).contains(u"\"w1==\",\"Held back: "_s),
                 qPrintable(csv.at(1)));
        // The last two columns are the UUID and the reason for keeping, which is empty in an
        // eligible row.
        QVERIFY2(csv.at(4).contains(u",true,"_s) && csv.at(4).endsWith(u"\"o1==\",\"\""_s),
                 qPrintable(csv.at(4)));
    }

    void exports() {
        // This folder does not exist yet, so the export has to create it together with its parent.
        const QString archive = _dir.filePath(u"exports/new folder"_s);
        const CleanupAuditReport report = smallAccountReport(_dir.filePath(u"src"_s));
        const CleanupAuditReport moved({.generatedAt = report.generatedAt(),
                                        .archiveDirectory = archive,
                                        .meetings = report.meetings()});

        const QString md = QCoro::waitFor(_service.exportReportToFile(moved, u"md"_s));
        // Named by the local date and time, readably.
        QCOMPARE(md, archive + u"/Zoom_Archival_Audit_Report_2023-11-14_22-13-20.md"_s);
        QCOMPARE(readFile(md), CleanupReportService::toMarkdown(moved).toUtf8());
        // Qt reports what the current user may do as User flags next to the Owner flags, so both
        // pairs are listed for a file with mode 600.
        QCOMPARE(QFile::permissions(md), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                             QFileDevice::ReadUser | QFileDevice::WriteUser);

        // The time in the file name goes down to the second, so this step is enough to give the
        // next export a different one.
        _clock.advance(std::chrono::seconds(1));
        const QString csv = QCoro::waitFor(_service.exportReportToFile(moved, u"CSV"_s));
        QCOMPARE(csv, archive + u"/Zoom_Archival_Audit_Report_2023-11-14_22-13-21.csv"_s);
        QCOMPARE(readFile(csv), CleanupReportService::toCsv(moved).toUtf8());
        QVERIFY(QFile::exists(md)); // two exports, two files

        _clock.advance(std::chrono::seconds(1));
        // An unknown format ends up as Markdown.
        const QString other = QCoro::waitFor(_service.exportReportToFile(moved, u"pdf"_s));
        QVERIFY(other.endsWith(u"_2023-11-14_22-13-22.md"_s));
    }

    // The export is a new file renamed into place: a link planted at its
    // name (the archive folder may be shared) is replaced, its target left
    // as it was.
    void exportReplacesALinkAtItsName() {
        const QString archive = _dir.filePath(u"shared"_s);
        QVERIFY(QDir().mkpath(archive));
        const QString target = _dir.filePath(u"someone-elses-file"_s);
        writeFile(target, "kept");
        // Worked out from the clock's present time, since exports() has moved it on: the link has
        // to sit at exactly the name the export will choose.
        const QString name =
            archive +
            u"/Zoom_Archival_Audit_Report_%1.md"_s.arg(
                QDateTime::fromMSecsSinceEpoch(_clock.nowMs()).toString(u"yyyy-MM-dd_HH-mm-ss"_s));
        QVERIFY(QFile::link(target, name));
        const CleanupAuditReport report({.archiveDirectory = archive});
        const QString md = QCoro::waitFor(_service.exportReportToFile(report, u"md"_s));
        QCOMPARE(md, name);
        QVERIFY(!QFileInfo(md).isSymLink());
        QCOMPARE(readFile(md), CleanupReportService::toMarkdown(report).toUtf8());
        QCOMPARE(QFile::permissions(md), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                             QFileDevice::ReadUser | QFileDevice::WriteUser);
        QCOMPARE(readFile(target), QByteArray("kept"));
    }

    void exportErrorsPropagate() {
        // An ordinary file where a folder is needed makes creating the path fail whatever rights
        // the user has, root included.
        const QString blocker = _dir.filePath(u"not-a-folder"_s);
        writeFile(blocker, "x");
        const CleanupAuditReport report({.archiveDirectory = blocker + u"/inside"_s});
        QVERIFY(throwsAppError(_service.exportReportToFile(report, u"md"_s)));
    }

    void auditAccountListsThenReadsFolder() {
        QStringList calls;
        const QString archive = _dir.filePath(u"account"_s);
        const auto list = [&calls]() -> QCoro::Task<QList<ZoomMeetingRecord>> {
            calls.append(u"list"_s);
            co_return QList<ZoomMeetingRecord>{meeting(u"1"_s, u"T"_s, {}, 5, {})};
        };
        const auto folder = [&calls, archive]() -> QCoro::Task<QString> {
            calls.append(u"folder"_s);
            co_return archive;
        };
        const CleanupAuditReport report = QCoro::waitFor(_service.auditAccount(list, folder));
        QCOMPARE(calls, (QStringList{u"list"_s, u"folder"_s}));
        QCOMPARE(report.archiveDirectory(), archive);
        QCOMPARE(report.totalMeetings(), 1);
        // The meeting has neither a start time nor recording files, yet it gets one file entry, so
        // it cannot pass for archived by having nothing to check.
        QCOMPARE(report.meetings().at(0).files().at(0).filePath(),
                 archive + u"/T (1)/recording_1.mp4"_s);

        const auto failing = []() -> QCoro::Task<QList<ZoomMeetingRecord>> {
            // The co_return below cannot be reached but makes the lambda a coroutine, so the error
            // is kept in the task and comes out when it is awaited. Without it the lambda would
            // throw at the call itself.
            throw AppError(u"listing failed"_s);
            co_return {};
        };
        QVERIFY(throwsAppError(_service.auditAccount(failing, folder)));
    }
};

STOWLINE_TEST(TestCleanupReportService)
#include "test_cleanup_report_service.moc"
