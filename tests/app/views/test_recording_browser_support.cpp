// The Recordings tab's pure helpers as tables: the two formatters, the
// thumbnail colours, where the file panel opens and where a file is backed up.
#include "base/byte_size.h"
#include "catalogue/zoom_records.h"
#include "presentation/views/recording_browser_support.h"
#include "support/test_registry.h"

#include <QTest>
#include <QTimeZone>

using namespace stowline;
using RecordingBrowser::PanelPlacement;
using RecordingBrowser::PlannedDownload;

// Checks the recording browser's pure helpers against literal expected results: size and date
// text, thumbnail colours, file panel geometry and backup paths. Qt Test calls a slot's _data
// partner first, then runs the slot once for every row it added, so the two are tied by name.
// Columns are fetched by name too, and both the values streamed into a row and the QFETCH types
// must match the declared column types. thumbnailColours has no table and runs once. The slots
// share no state, so rows can be added or reordered freely.
class RecordingBrowserSupportTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void formatBytes_data() {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << qint64(0) << u"0 B"_qs;
        // Zero and negative sizes give the bare "0 B", while positive counts get one decimal, even
        // whole bytes.
        QTest::newRow("negative") << qint64(-5) << u"0 B"_qs;
        QTest::newRow("one") << qint64(1) << u"1.0 B"_qs;
        QTest::newRow("1023") << qint64(1023) << u"1023.0 B"_qs;
        QTest::newRow("1 KiB") << qint64(1024) << u"1.0 KB"_qs;
        QTest::newRow("1536") << qint64(1536) << u"1.5 KB"_qs;
        // The unit is settled before rounding: 1048575 / 1024 is 1023.999, which stays in KB and
        // rounds up to 1024.0 instead of moving on to 1.0 MB.
        QTest::newRow("just under 1 MiB") << qint64(1'048'575) << u"1024.0 KB"_qs;
        QTest::newRow("1 MiB") << qint64(1) * 1024 * 1024 << u"1.0 MB"_qs;
        // The parentheses keep the shift apart from the streaming operator; without them 30 would
        // be streamed as a second value. The qint64 matters in the later rows, where the result no
        // longer fits in 32 bits.
        QTest::newRow("2^30") << (qint64(1) << 30) << u"1.0 GB"_qs;
        QTest::newRow("3 GiB") << (qint64(3) << 30) << u"3.0 GB"_qs;
        QTest::newRow("2^40") << (qint64(1) << 40) << u"1.0 TB"_qs;
        QTest::newRow("2^50, no unit past TB") << (qint64(1) << 50) << u"1024.0 TB"_qs;
    }
    void formatBytes() {
        QFETCH(qint64, bytes);
        QTEST(formatByteSize(bytes), "text");
    }

    void formatDate_data() {
        QTest::addColumn<QDateTime>("time");
        QTest::addColumn<QString>("text");
        // A UTC time is printed with its own clock reading, not converted to the machine's zone,
        // so the result is the same wherever the test runs.
        QTest::newRow("afternoon, UTC kept")
            << QDateTime(QDate(2024, 3, 5), QTime(14, 7), QTimeZone::utc())
            << u"Mar 5, 2024 \u00b7 2:07 PM"_qs;
        // Hour 0 has to print as 12 AM, and noon in the next row as 12 PM.
        QTest::newRow("just after midnight")
            << QDateTime(QDate(2024, 12, 25), QTime(0, 5), QTimeZone::utc())
            << u"Dec 25, 2024 \u00b7 12:05 AM"_qs;
        QTest::newRow("noon") << QDateTime(QDate(2023, 1, 31), QTime(12, 0), QTimeZone::utc())
                              << u"Jan 31, 2023 \u00b7 12:00 PM"_qs;
        // Without a zone argument QDateTime means local time, and the hour still comes out as
        // given.
        QTest::newRow("late, local time as given")
            << QDateTime(QDate(2025, 7, 9), QTime(23, 59)) << u"Jul 9, 2025 \u00b7 11:59 PM"_qs;
        QTest::newRow("morning") << QDateTime(QDate(2025, 10, 1), QTime(9, 30), QTimeZone::utc())
                                 << u"Oct 1, 2025 \u00b7 9:30 AM"_qs;
    }
    void formatDate() {
        QFETCH(QDateTime, time);
        QTEST(RecordingBrowser::formatDate(time), "text");
    }

    void thumbnailColours() {
        // "12" and "21" and "03" share the code-unit sum; pair (sum mod 8).
        QCOMPARE(RecordingBrowser::thumbnailPairIndex(u"12"_qs),
                 RecordingBrowser::thumbnailPairIndex(u"21"_qs));
        QCOMPARE(RecordingBrowser::thumbnailStartColor(u"12"_qs),
                 RecordingBrowser::thumbnailStartColor(u"03"_qs));
        // 49 + 50 = 99, and 99 mod 8 = 3. An order-blind sum is why "21" matches, and "03" gives
        // 48 + 51 = 99 as well.
        QCOMPARE(RecordingBrowser::thumbnailPairIndex(u"12"_qs), (0x31 + 0x32) % 8);
        // An empty id sums to 0 and so takes pair 0.
        QCOMPARE(RecordingBrowser::thumbnailStartColor(QString()), u"#2d8cff"_qs);
        QCOMPARE(RecordingBrowser::thumbnailEndColor(QString()), u"#0052cc"_qs);
        // A single code unit of value 7 reaches the last of the eight pairs.
        QCOMPARE(RecordingBrowser::thumbnailStartColor(u"\u0007"_qs), u"#4338ca"_qs); // 7
    }

    void panelPlacement_data() {
        QTest::addColumn<QRectF>("anchor");
        QTest::addColumn<QSizeF>("screen");
        QTest::addColumn<bool>("grid");
        QTest::addColumn<qreal>("left");
        QTest::addColumn<bool>("below");
        QTest::addColumn<qreal>("edge");
        QTest::addColumn<qreal>("maxHeight");
        const QSizeF wide(1280, 720);
        // The panel is 320 wide, so left is 1040 - 320 = 720. Its edge is the anchor's bottom plus
        // a gap of 4: 140 + 4 = 144.
        QTest::newRow("list: below the chevron, right edges aligned")
            << QRectF(1000, 100, 40, 40) << wide << false << 720.0 << true << 144.0 << 320.0;
        // Opening below would span 544 to 864 on a 720 high screen, so the panel flips and its
        // bottom edge sits at 500 - 4 = 496.
        QTest::newRow("list near the bottom: above")
            << QRectF(1000, 500, 40, 40) << wide << false << 720.0 << false << 496.0 << 320.0;
        // Above, only 296 is left for a 320 panel, so the list falls back to below. The height
        // shrinks to 500 - 344 - 16 = 140, and left, which would be -80, is held at the margin of
        // 8.
        QTest::newRow("list, no room either way: below, the list scrolls")
            << QRectF(200, 300, 40, 40) << QSizeF(600, 500) << false << 8.0 << true << 344.0
            << 140.0;
        QTest::newRow("grid: above the chip")
            << QRectF(100, 500, 300, 30) << wide << true << 80.0 << false << 496.0 << 320.0;
        // The grid prefers above, but a chip at 200 leaves too little room there, so it opens at
        // 230 + 4 = 234.
        QTest::newRow("grid, first row: below")
            << QRectF(100, 200, 300, 30) << wide << true << 80.0 << true << 234.0 << 320.0;
        QTest::newRow("anchor near the left edge")
            << QRectF(20, 100, 40, 40) << wide << false << 8.0 << true << 144.0 << 320.0;
        // Aligning right edges would give 990; the limit is 1280 - 320 - 8 = 952.
        QTest::newRow("anchor at the right edge")
            << QRectF(1270, 100, 40, 40) << wide << false << 952.0 << true << 144.0 << 320.0;
        // Both margins need 8 + 320 + 8 = 336. Here the right limit, 300 - 320 - 8 = -28, is
        // applied over the left margin of 8.
        QTest::newRow("screen narrower than 336: right margin wins")
            << QRectF(10, 100, 40, 40) << QSizeF(300, 720) << false << -28.0 << true << 144.0
            << 320.0;
        // The boundary case: 720 - 384 - 16 is exactly 320, so the panel stays below at full
        // height.
        QTest::newRow("exactly room below")
            << QRectF(500, 340, 40, 40) << wide << false << 220.0 << true << 384.0 << 320.0;
        // An anchor top of 336 still counts as room above, yet the gap of 4 comes off the height:
        // 332 - 16 = 316.
        QTest::newRow("exactly room above in the grid")
            << QRectF(500, 336, 40, 40) << wide << true << 220.0 << false << 332.0 << 316.0;
    }
    void panelPlacement() {
        QFETCH(QRectF, anchor);
        QFETCH(QSizeF, screen);
        QFETCH(bool, grid);
        const PanelPlacement p = RecordingBrowser::placeFilePanel(anchor, screen, grid);
        QTEST(p.left, "left");
        QTEST(p.below, "below");
        QTEST(p.edge, "edge");
        QTEST(p.maxHeight, "maxHeight");
        // The box: a short panel keeps its height; above, its bottom is the edge.
        const QRectF box = p.box(100);
        QCOMPARE(box.width(), 320.0);
        // edge means the panel's top when it opens below and its bottom when it opens above.
        QCOMPARE(p.below ? box.top() : box.bottom(), p.edge);
    }

    void plannedPaths_data() {
        QTest::addColumn<QString>("topic");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("extension");
        QTest::addColumn<qint64>("fileSize");
        QTest::addColumn<QString>("path");
        QTest::addColumn<qint64>("expected");
        // The colon, slash and question mark in the topic each become an underscore; a slash left
        // in would split the folder in two. The file name is the type's label, the file id and the
        // extension.
        QTest::newRow("speaker view")
            << u"Q3 Review: Plan/Budget?"_qs << u"speaker_view"_qs << u"mp4"_qs << qint64(10)
            << u"/backups/Q3 Review_ Plan_Budget_ (987)/Speaker_view_abc.mp4"_qs << qint64(10);
        QTest::newRow("transcript")
            << u"Sync"_qs << u"transcript"_qs << u"vtt"_qs << qint64(5)
            << u"/backups/Sync (987)/Transcript_VTT_abc.vtt"_qs << qint64(5);
        QTest::newRow("audio") << u"Sync"_qs << u"audio_only"_qs << u"m4a"_qs << qint64(5)
                               << u"/backups/Sync (987)/Audio_only_abc.m4a"_qs << qint64(5);
        // A missing extension falls back to mp4, whatever the type.
        QTest::newRow("no extension") << u"Sync"_qs << u"chat_file"_qs << QString() << qint64(5)
                                      << u"/backups/Sync (987)/Chat_file_abc.mp4"_qs << qint64(5);
        QTest::newRow("size 0: the meeting's total")
            << u"Sync"_qs << u"timeline"_qs << u"json"_qs << qint64(0)
            << u"/backups/Sync (987)/Timeline_abc.json"_qs << qint64(4096);
        // A type without a label of its own is upper-cased, underscores kept.
        QTest::newRow("unlisted type")
            << u"Sync"_qs << u"summary_notes"_qs << u"json"_qs << qint64(1)
            << u"/backups/Sync (987)/SUMMARY_NOTES_abc.json"_qs << qint64(1);
        // The blanks are trimmed away, leaving the space before the bracketed meeting id, which
        // still names the folder.
        QTest::newRow("topic of blanks")
            << u"   "_qs << u"speaker_view"_qs << u"mp4"_qs << qint64(1)
            << u"/backups/ (987)/Speaker_view_abc.mp4"_qs << qint64(1);
    }
    void plannedPaths() {
        QFETCH(QString, topic);
        QFETCH(QString, type);
        QFETCH(QString, extension);
        QFETCH(qint64, fileSize);
        const ZoomRecordingFile f(ZoomRecordingFile::Fields{u"abc"_qs, type, extension, fileSize});
        // 4096 is the meeting's total size, which the "size 0" row expects back. The current time
        // is harmless here, as no expected value depends on it.
        const ZoomMeetingRecord m(ZoomMeetingRecord::Fields{
            u"987"_qs, u"uuid-987"_qs, topic, QDateTime::currentDateTime(), 4096, {f}});
        const PlannedDownload p = RecordingBrowser::planDownload(u"/backups"_qs, m, f);
        QTEST(p.localPath, "path");
        QTEST(p.totalSize, "expected");
        QCOMPARE(p.meetingId, u"987"_qs);
        QCOMPARE(p.meetingUuid, u"uuid-987"_qs);
        QCOMPARE(p.fileId, u"abc"_qs);
    }
};

// Q_OBJECT is used in a .cpp, so the generated .moc has to be included after the class.
STOWLINE_TEST(RecordingBrowserSupportTest)
#include "test_recording_browser_support.moc"
