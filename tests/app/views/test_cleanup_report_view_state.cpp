// The Audit Report tab's state object over a small real archive: its states,
// the figures, filter and search, copying, export and cancelling an audit.
#include "view_test_support.h"

#include "audit/kept_report.h"
#include "base/app_error.h"
#include "catalogue/archive_path_layout.h"
#include "catalogue/zoom_records.h"
#include "database/database.h"
#include "presentation/views/cleanup_report_view_state.h"
#include "presentation/views/view_values.h"
#include "support/await.h"
#include "support/test_registry.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>

using namespace stowline;
using namespace stowline::test;

namespace {

// Builds the listing entry for one file. The size given here is what the listing claims, so a test
// decides whether a file counts as complete by what it writes to disk under the same entry.
ZoomRecordingFile recording(const QString& id, qint64 size) {
    return ZoomRecordingFile({.id = id,
                              .recordingType = u"shared_screen_with_speaker_view"_qs,
                              .fileExtension = u"MP4"_qs,
                              .fileSize = size});
}

// Sums the file sizes into the meeting's total and derives the UUID from the id: "111" with files
// of 2048 and 100 bytes gives a total of 2148 and "111-uuid". Tests that open cards or search by
// UUID rely on that pattern.
ZoomMeetingRecord meeting(const QString& id, const QString& topic, QList<ZoomRecordingFile> files) {
    qint64 total = 0;
    for (const auto& f : files) {
        total += f.fileSize();
    }
    // The sizes were added up before this point because the list is moved into the record at the
    // end and is no longer usable afterwards.
    return ZoomMeetingRecord({.id = id,
                              .uuid = id + u"-uuid",
                              .topic = topic,
                              .startTime = QDateTime(QDate(2024, 3, 5), QTime(10, 0), Qt::UTC),
                              .totalSize = total,
                              .recordingFiles = std::move(files)});
}

// An archive with two complete meetings and one with a missing file.
struct AuditRig {
    // Declared before the archive path, whose initializer asks it for a location. Members are
    // initialised in declaration order, so swapping the two would read a directory object that
    // does not exist yet.
    QTemporaryDir dir;
    QString archive = dir.filePath(u"Stowline"_qs);
    // The listing the audit will see. Tests replace or extend it before an audit; the files on
    // disk do not follow by themselves and have to be written separately.
    QList<ZoomMeetingRecord> meetings{
        meeting(u"111"_qs, u"Weekly Sync"_qs, {recording(u"a"_qs, 2048), recording(u"b"_qs, 100)}),
        meeting(u"222"_qs, u"Design Review"_qs, {recording(u"c"_qs, 4096)}),
        meeting(u"333"_qs, u"Budget Q3"_qs, {recording(u"d"_qs, 1536)}),
    };
    // Counts the calls of the listing callback, failed ones included, so a test can tell a report
    // that was read back from one that was audited again.
    int listings = 0;
    QString listingError; // the next listing fails with it, once
    RecordedUi ui;
    // Declared last so that it is destroyed first: its callbacks reach the listing, the error text
    // and the archive path through the rig's this pointer.
    std::unique_ptr<CleanupReportViewState> state;

    // Writes each present file at exactly its listed size, which makes 111 and 333 eligible and
    // leaves 222 incomplete. Every test starts from this disk state, even one that later swaps the
    // listing.
    AuditRig() {
        write(meetings[0], 0, 2048);
        write(meetings[0], 1, 100);
        write(meetings[2], 0, 1536);
        // meeting 222's file is missing
    }
    // Uses the archive path as it stands at the call, so a test that changes the archive member
    // gets paths in the new place. The path comes from the same layout class that names the real
    // files.
    QString pathOf(const ZoomMeetingRecord& m, int file) const {
        return ArchivePathLayout::filePath(archive, m, m.recordingFiles().at(file));
    }
    // Fills the file with the letter z, the content md5Of() hashes, so a digest can be predicted
    // from the size alone. A failed check here returns from this helper only: the test is marked
    // failed but its body goes on. The file is flushed and closed when the function ends.
    void write(const ZoomMeetingRecord& m, int file, qint64 size) {
        const QString path = pathOf(m, file);
        QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QCOMPARE(f.write(QByteArray(int(size), 'z')), size);
    }
    // Makes a new screen over the same rig, as when the tab is shown again; the previous one is
    // destroyed by the assignment. No audit starts here, so a test can attach spies or a database
    // first.
    void open() {
        state = std::make_unique<CleanupReportViewState>(
            [this]() -> QCoro::Task<QList<ZoomMeetingRecord>> {
                // Counted before the error check, so a listing that throws is counted as well.
                ++listings;
                if (!listingError.isEmpty()) {
                    // Takes the error and empties the member in one step, so just one listing
                    // fails and the retry after it succeeds without the test having to reset
                    // anything.
                    const QString error = std::exchange(listingError, QString());
                    throw AppError(error);
                }
                co_return QList<ZoomMeetingRecord>(meetings); // a copy: co_return moves
            },
            [this]() -> QCoro::Task<QString> { co_return QString(archive); }, ui.services());
    }
    // The usual start of a test: a new screen and one audit run to its end. Not for tests that
    // expect the audit to fail, since it checks that the error text is empty.
    void audited() {
        open();
        // The screen is busy from its construction, before audit() is called, so a user never sees
        // an empty report flash up first.
        QVERIFY(state->auditing()); // the busy state comes first
        await(state->audit());
        QVERIFY(!state->auditing());
        QVERIFY2(state->errorText().isEmpty(), qPrintable(state->errorText()));
    }
};

// The digest expected for a file made by write() with the same size. Both must keep the same fill
// byte, or each digest comparison fails. toHex() gives lower-case digits.
QString md5Of(qint64 size) {
    return QString::fromLatin1(
        QCryptographicHash::hash(QByteArray(int(size), 'z'), QCryptographicHash::Md5).toHex());
}

} // namespace

// Each test builds its own rig with its own temporary folder, so the tests do not depend on their
// order. The global thread pool is shared by the whole process, which matters to the test that
// waits for it to drain.
class CleanupReportViewStateTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Busy first, then the report with its figures, filter counts and cards,
    // and the audit's progress counted to its end.
    void reportWithFigures() {
        AuditRig rig;
        rig.audited();
        QVERIFY(rig.state->hasReport());
        // Only the eligible meetings count as reclaimable: 3684 / 1024 = 3.598, shown as 3.60. The
        // 4096 bytes of meeting 222 are left out.
        QCOMPARE(rig.state->reclaimableText(), u"3.60 KB"_qs); // 2148 + 1536 bytes
        QCOMPARE(rig.state->eligibleText(), u"2 Meetings"_qs);
        QCOMPARE(rig.state->retainText(), u"1 Incomplete"_qs);
        QVERIFY(rig.state->retainHighlighted());
        QVERIFY(rig.state->canCopyEligible());
        QCOMPARE(rig.state->filterLabels(),
                 (QStringList{u"All (3)"_qs, u"Eligible (2)"_qs, u"Retain (1)"_qs}));
        QCOMPARE(rig.state->visibleMeetingIds(), (QStringList{u"111"_qs, u"222"_qs, u"333"_qs}));
        // A missing file counts as checked, so the file counter reaches its total even when the
        // archive has gaps.
        QCOMPARE(rig.state->filesChecked(), 4);
        QCOMPARE(rig.state->filesTotal(), 4);
        // The byte counters differ by the missing file: 3684 bytes were read out of 7780 listed.
        // The byte figure therefore stays below its total after a complete audit of an incomplete
        // archive.
        QCOMPARE(rig.state->bytesHashed(), 2048 + 100 + 1536);
        QCOMPARE(rig.state->bytesTotal(), 2048 + 100 + 4096 + 1536);

        const QVariantMap weekly = rig.state->meetings().at(0).toMap();
        // The size is the meeting's own: 2048 + 100 = 2148 bytes, and 2148 / 1024 rounds to 2.10.
        QCOMPARE(weekly.value(u"subtitle"_qs).toString(),
                 u"Meeting ID: 111  •  2.10 KB  •  2 file(s) scanned"_qs);
        // Which recording it is: instances of a recurring meeting share the id.
        QCOMPARE(weekly.value(u"recordingText"_qs).toString(),
                 u"Started "_qs +
                     QDateTime(QDate(2024, 3, 5), QTime(10, 0), Qt::UTC)
                         .toLocalTime()
                         .toString(u"yyyy-MM-dd HH:mm"_qs) +
                     u"  •  UUID 111-uuid"_qs);
        QVERIFY(weekly.value(u"eligible"_qs).toBool());
        QVERIFY(!weekly.value(u"showNotes"_qs).toBool());
        // The cards travel inside the map as a typed list, so the value has to be taken out as
        // exactly this list type; another type would yield an empty list and at(0) would fail.
        const AuditFileCard first = weekly.value(u"files"_qs).value<QList<AuditFileCard>>().at(0);
        QCOMPARE(first.md5, md5Of(2048));
        // SHA-256 has 32 bytes, written as 64 hex digits.
        QCOMPARE(first.sha256.size(), 64);
        QCOMPARE(first.sizeText, u"2.00 KB / 2.00 KB"_qs);
        QVERIFY(first.verified);

        const QVariantMap design = rig.state->meetings().at(1).toMap();
        QVERIFY(design.value(u"showNotes"_qs).toBool());
        // The expected name is asked from the layout class instead of being spelled out, so a
        // change of the naming scheme does not break this test.
        QCOMPARE(design.value(u"notes"_qs).toStringList(),
                 QStringList{u"File \"" +
                             ArchivePathLayout::fileName(rig.meetings[1].recordingFiles().at(0)) +
                             u"\" is missing from local storage."});
        const AuditFileCard missing = design.value(u"files"_qs).value<QList<AuditFileCard>>().at(0);
        QVERIFY(missing.md5.isEmpty()); // "Calculation unavailable"
        QVERIFY(missing.sha256.isEmpty());
        QVERIFY(!missing.sizeMatches);

        // Opening a card is remembered across a change of filter.
        QCOMPARE(design.value(u"key"_qs).toString(), u"222-uuid"_qs);
        rig.state->toggleExpanded(u"222-uuid"_qs);
        // With this filter meeting 222 is the single row left, so it moves from index 1 to index
        // 0, where the next check looks for it.
        rig.state->setFilter(AuditFilter::Retained);
        QVERIFY(rig.state->meetings().at(0).toMap().value(u"expanded"_qs).toBool());
    }

    // The list is a filtered model of the report: typing re-filters it in
    // place (rows go and come, never a reset that would take the view back
    // to its top), and a card opened, filtered away and back (its delegate
    // made anew) is still open, by its meeting's UUID.
    void searchFiltersInPlaceAndCardsStayOpen() {
        AuditRig rig;
        rig.audited();
        // The state hands out its model as a general object; the cast gives null if it is no item
        // model, hence the check before its first use.
        auto* model = qobject_cast<QAbstractItemModel*>(rig.state->meetingModel());
        QVERIFY(model);
        QCOMPARE(model->rowCount(), 3);
        // The spies are attached before anything is changed, so the zero counts further down cover
        // every step of the typing.
        QSignalSpy resets(model, &QAbstractItemModel::modelReset);
        QSignalSpy layouts(model, &QAbstractItemModel::layoutChanged);
        QSignalSpy removed(model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy expanded(model, &QAbstractItemModel::dataChanged);
        rig.state->toggleExpanded(u"333-uuid"_qs);
        // Opening a card is announced as one data change, which lets the view update that card and
        // leave the others alone.
        QCOMPARE(expanded.size(), 1);
        // Narrows, widens and clears the search in turn. Of the three topics "b" is found in
        // "Budget Q3" alone, while "w" is in both "Weekly Sync" and "Design Review", so rows are
        // removed and inserted at different places.
        for (const QString& typed :
             {u"b"_qs, u"bu"_qs, u"bud"_qs, u"bu"_qs, u"b"_qs, u""_qs, u"w"_qs, u""_qs}) {
            rig.state->setSearchText(typed);
        }
        rig.state->setSearchText(u"budget"_qs);
        QCOMPARE(rig.state->visibleMeetingIds(), QStringList{u"333"_qs});
        QCOMPARE(resets.size(), 0);
        QCOMPARE(layouts.size(), 0);
        // Guards the two zero checks above: without removed rows they would also pass for a model
        // that had not filtered at all.
        QVERIFY(removed.size() > 0);
        QVERIFY(rig.state->meetings().at(0).toMap().value(u"expanded"_qs).toBool());
        rig.state->setSearchText(QString());
        QCOMPARE(model->rowCount(), 3);
        // Meeting 333 is back at index 2 and still open, while index 0, where it stood during the
        // search, is closed. The open mark thus follows the meeting and not the row number.
        QVERIFY(rig.state->meetings().at(2).toMap().value(u"expanded"_qs).toBool());
        QVERIFY(!rig.state->meetings().at(0).toMap().value(u"expanded"_qs).toBool());
        rig.state->toggleExpanded(u"333-uuid"_qs);
        QVERIFY(!rig.state->meetings().at(2).toMap().value(u"expanded"_qs).toBool());
    }

    // The waiting line says what the audit waits for: Zoom's listing first,
    // then the hashing.
    void waitingLineFollowsTheStage() {
        AuditRig rig;
        // One GiB: large enough for the hashing to be still under way when the test cancels it.
        // The cast comes before the shift so that the shift is done in 64 bits.
        const qint64 big = qint64(1) << 30;
        rig.meetings = {meeting(u"555"_qs, u"Offsite"_qs, {recording(u"g"_qs, big)})};
        const QString path = rig.pathOf(rig.meetings.first(), 0);
        QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // Sets the length without writing any data, so the test need not write a gigabyte itself.
        // The file still reads as its full listed size.
        QVERIFY(f.resize(big));
        f.close();
        rig.open();
        QStringList seen;
        // Connected before the audit starts, or the first stage could pass unseen. The signal also
        // fires for other changes, so a text equal to the last one is skipped and the list holds
        // each stage once.
        QObject::connect(rig.state.get(), &CleanupReportViewState::changed, rig.state.get(), [&]() {
            if (seen.isEmpty() || seen.last() != rig.state->waitingText()) {
                seen.append(rig.state->waitingText());
            }
        });
        // The task is kept instead of awaited, so the test can act while the audit runs. It is
        // awaited after the cancel, before the collected texts are compared.
        QCoro::Task<void> run = rig.state->audit();
        // The total becomes known when the listing has ended, which marks the start of the hashing
        // stage.
        QTRY_COMPARE(rig.state->filesTotal(), 1);
        QCOMPARE(rig.state->waitingText(),
                 u"Computing cryptographic MD5 and SHA-256 checksums..."_qs);
        rig.state->cancelAudit();
        await(std::move(run));
        QCOMPARE(seen, (QStringList{u"Listing recordings…"_qs,
                                    u"Computing cryptographic MD5 and SHA-256 checksums..."_qs,
                                    QString()}));
    }

    // The last finished report is kept: a new screen (the tab shown again,
    // or the app started again) shows it at once, without listing or
    // hashing; a transfer completed since offers a re-audit, which lists
    // and reads every byte again.
    void keptReportIsShownAtOnce() {
        AuditRig rig;
        QTemporaryDir dbDir;
        const QString dbPath = dbDir.filePath(u"db.sqlite"_qs);
        // Each call opens a new database object on the same file, so what an earlier one saved is
        // found again.
        const auto makeDatabase = [&dbPath]() {
            return std::make_unique<AppDatabase>(std::make_unique<DatabaseConnection>([dbPath]() {
                return DatabaseConnection::Location{dbPath, QDir::tempPath()};
            }));
        };
        auto db = makeDatabase();
        const auto openTab = [&]() {
            rig.open();
            // The database has to be attached before open(), which looks there for a kept report
            // and runs an audit when it finds none.
            rig.state->keepReportsIn(*db);
            QVERIFY(rig.state->auditing());
            await(rig.state->open());
            QVERIFY(!rig.state->auditing());
            QVERIFY(rig.state->hasReport());
        };

        openTab(); // nothing kept yet: the first audit
        QCOMPARE(rig.listings, 1);
        const QDateTime audited = rig.state->report()->generatedAt();
        QCOMPARE(rig.state->auditedText(),
                 u"Audited "_qs + audited.toLocalTime().toString(u"yyyy-MM-dd HH:mm"_qs));
        // Polled, since the saving may still be under way when open() has ended. Going on earlier
        // could make the next tab find nothing and audit again.
        QTRY_VERIFY(await(db->keptAudit()).has_value());

        openTab(); // the tab again
        QCOMPARE(rig.listings, 1);
        QCOMPARE(rig.state->filesChecked(), 0); // nothing hashed
        // Compared as milliseconds since the epoch, so a time read back in another time zone form
        // still counts as equal.
        QCOMPARE(rig.state->auditedAt().toMSecsSinceEpoch(), audited.toMSecsSinceEpoch());
        QCOMPARE(rig.state->visibleMeetingIds(), (QStringList{u"111"_qs, u"222"_qs, u"333"_qs}));
        QCOMPARE(rig.state->report()->eligibleCount(), 2);
        const QVariantMap weekly = rig.state->meetings().at(0).toMap();
        QCOMPARE(weekly.value(u"files"_qs).value<QList<AuditFileCard>>().at(0).md5, md5Of(2048));
        QVERIFY(!rig.state->newFilesSinceReport());

        // Meeting 222's file arrives.
        const QString path = rig.pathOf(rig.meetings[1], 0);
        rig.write(rig.meetings[1], 0, 4096);
        // The row is registered first because markCompleted() finds its transfer by the path and
        // needs one to update.
        await(db->registerTransfer(
            DownloadsCompanion::insert(u"222_c"_qs, u"222"_qs, u"c"_qs, path, 4096)));
        await(db->markCompleted(path, 4096));
        QTRY_VERIFY(rig.state->newFilesSinceReport());
        // Closed before the new one is made, so the second database object really starts from the
        // file, as after a restart.
        db.reset(); // the app started again
        db = makeDatabase();
        openTab();
        QCOMPARE(rig.listings, 1);
        QVERIFY(rig.state->newFilesSinceReport());
        // Still 2, although meeting 222 is now complete on disk: the kept report is shown as it
        // was saved, and just the flag tells that it is out of date.
        QCOMPARE(rig.state->report()->eligibleCount(), 2);

        // Re-audit: listed and read again, every byte.
        await(rig.state->audit());
        QCOMPARE(rig.listings, 2);
        // All four files this time, 7780 bytes. Digests of the kept report are not reused for
        // files that were read before.
        QCOMPARE(rig.state->bytesHashed(), 2048 + 100 + 4096 + 1536);
        QCOMPARE(rig.state->report()->eligibleCount(), 3);
        QTRY_VERIFY(!rig.state->newFilesSinceReport());
        // Reads the database anew at each try until the new report has replaced the old one; the
        // tab opened next depends on it.
        QTRY_COMPARE(KeptReport::decode(await(db->keptAudit())->body)->eligibleCount(), 3);
        openTab();
        QCOMPARE(rig.listings, 2);
        QCOMPARE(rig.state->report()->eligibleCount(), 3);
        QVERIFY(!rig.state->newFilesSinceReport());
    }

    void nothingEligible() {
        AuditRig rig;
        // Lists the incomplete meeting alone. The files of the other two are still on disk but do
        // not count, since the audit goes by the listing.
        rig.meetings = {rig.meetings[1]};
        rig.audited();
        QCOMPARE(rig.state->eligibleText(), u"0 Meetings"_qs);
        QVERIFY(!rig.state->canCopyEligible());
        QVERIFY(rig.state->retainHighlighted());
        // Called although the button would be disabled: the method itself must leave the clipboard
        // alone when there is no id to copy.
        rig.state->copyEligibleMeetingIds();
        QVERIFY(rig.ui.clipboard.isEmpty());
        // An empty account: nothing to retain either, so the third card is grey.
        AuditRig empty;
        empty.meetings = {};
        empty.audited();
        QVERIFY(!empty.state->retainHighlighted());
        QCOMPARE(empty.state->reclaimableText(), u"0 B"_qs);
        QVERIFY(empty.state->meetings().isEmpty());
    }

    // A failing listing shows the error with "Retry Audit"; the retry
    // brings the report.
    void errorAndRetry() {
        AuditRig rig;
        rig.listingError = u"Failed to fetch recordings: no network"_qs;
        rig.open();
        await(rig.state->audit());
        QVERIFY(!rig.state->auditing());
        QCOMPARE(rig.state->errorText(),
                 u"Audit failed: Failed to fetch recordings: no network"_qs);
        QVERIFY(!rig.state->hasReport());
        // The rig cleared its error when it was thrown, so this second listing succeeds. The old
        // error text must go with it.
        await(rig.state->audit());
        QVERIFY(rig.state->errorText().isEmpty());
        QVERIFY(rig.state->hasReport());
        QCOMPARE(rig.listings, 2);
        // A later failure keeps the report but hides it behind the error.
        rig.listingError = u"boom"_qs;
        await(rig.state->audit());
        QCOMPARE(rig.state->errorText(), u"Audit failed: boom"_qs);
        // The earlier report survives a failed rerun, so the error text has to be looked at first
        // when deciding what to show.
        QVERIFY(rig.state->hasReport());
    }

    void filterAndSearch_data() {
        QTest::addColumn<int>("filter");
        QTest::addColumn<QString>("search");
        QTest::addColumn<QStringList>("ids");
        // The filter numbers below are cast to AuditFilter: 0 shows all, 1 the eligible and 2 the
        // retained meetings.
        const QStringList all{u"111"_qs, u"222"_qs, u"333"_qs};
        QTest::newRow("all") << 0 << QString() << all;
        QTest::newRow("eligible") << 1 << QString() << QStringList{u"111"_qs, u"333"_qs};
        QTest::newRow("retain") << 2 << QString() << QStringList{u"222"_qs};
        QTest::newRow("part of an id") << 0 << u"22"_qs << QStringList{u"222"_qs};
        QTest::newRow("topic in another case") << 0 << u"WEEKLY"_qs << QStringList{u"111"_qs};
        // No id or topic contains three spaces in a row, so a full list shows that blank text
        // counts as no search.
        QTest::newRow("spaces only do not filter") << 0 << u"   "_qs << all;
        QTest::newRow("the text is not trimmed") << 0 << u" sync"_qs << QStringList{u"111"_qs};
        // Filter and search must both hold: "budget" finds 333, which is eligible, so nothing is
        // left among the retained ones.
        QTest::newRow("retain, matching only an eligible one")
            << 2 << u"budget"_qs << QStringList{};
        QTest::newRow("eligible and searched") << 1 << u"q3"_qs << QStringList{u"333"_qs};
        QTest::newRow("a recording's UUID") << 0 << u"333-UU"_qs << QStringList{u"333"_qs};
    }
    void filterAndSearch() {
        QFETCH(int, filter);
        QFETCH(QString, search);
        AuditRig rig;
        rig.audited();
        rig.state->setFilter(AuditFilter(filter));
        rig.state->setSearchText(search);
        QTEST(rig.state->visibleMeetingIds(), "ids");
        // Both survive a rerun.
        await(rig.state->audit());
        QCOMPARE(int(rig.state->filter()), filter);
        QTEST(rig.state->visibleMeetingIds(), "ids");
    }

    void copyEligibleIdsAndDigests() {
        AuditRig rig;
        rig.audited();
        QSignalSpy snack(rig.state.get(), &ScreenState::snackBarRequested);
        rig.state->copyEligibleMeetingIds();
        // One id per line in the order of the report, with no line break at the end.
        QCOMPARE(rig.ui.clipboard, QStringList{u"111\n333"_qs});
        QCOMPARE(snacks(snack).at(0).text, u"Copied 2 eligible meeting IDs to clipboard."_qs);
        QCOMPARE(snacks(snack).at(0).kind, int(SnackKind::Success));

        const QString md5 = md5Of(1536);
        rig.state->copyDigest(u"MD5"_qs, md5);
        QCOMPARE(rig.ui.clipboard.last(), md5);
        QCOMPARE(snacks(snack).at(1).text, u"Copied MD5 hash to clipboard!"_qs);
        QCOMPARE(snacks(snack).at(1).duration, 2000);
        // An empty digest belongs to a file that could not be read. Neither the clipboard nor the
        // snack bar may react, as the two unchanged counts show.
        rig.state->copyDigest(u"SHA-256"_qs, QString()); // no digest: no copy
        QCOMPARE(rig.ui.clipboard.size(), 2);
        QCOMPARE(snack.size(), 2);

        // Open in Explorer: the file, its folder, or nothing.
        const QString present = rig.pathOf(rig.meetings[0], 0);
        const QString missing = rig.pathOf(rig.meetings[1], 0);
        QVERIFY(QDir().mkpath(QFileInfo(missing).absolutePath())); // its folder exists
        rig.state->openFileLocation(present);
        rig.state->openFileLocation(missing);
        rig.state->openFileLocation(rig.dir.filePath(u"nowhere/at/all.mp4"_qs));
        // Three calls leave two entries: the present file itself and, for the missing file, its
        // existing folder. The third path has neither, so nothing is revealed for it.
        QCOMPARE(rig.ui.revealed,
                 (QStringList{present,
                              QFileInfo(QFileInfo(missing).absolutePath()).absoluteFilePath()}));
    }

    void exportBeforeAnyAuditDoesNothing() {
        AuditRig rig;
        rig.open();
        QSignalSpy snack(rig.state.get(), &ScreenState::snackBarRequested);
        QSignalSpy action(rig.state.get(), &ScreenState::actionSnackBarRequested);
        await(rig.state->runExport(u"md"_qs));
        // Both kinds of snack bar are counted, because a finished export uses the one with an
        // action and a failed one the plain one.
        QCOMPARE(snack.size() + action.size(), 0);
        QVERIFY(!QDir(rig.archive).exists(u"."_qs) ||
                QDir(rig.archive).entryList({u"Zoom_Archival_Audit_Report_*"_qs}).isEmpty());
    }

    void exportBothFormats_data() {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<QByteArray>("start");
        QTest::newRow("md") << u"md"_qs << u".md"_qs
                            << QByteArray("# Zoom Cloud Archival & Storage Removal Audit Report\n");
        QTest::newRow("csv") << u"csv"_qs << u".csv"_qs
                             << QByteArray("meeting_id,topic,date,eligible_for_removal,");
    }
    void exportBothFormats() {
        QFETCH(QString, format);
        QFETCH(QString, suffix);
        QFETCH(QByteArray, start);
        AuditRig rig;
        rig.audited();
        QSignalSpy action(rig.state.get(), &ScreenState::actionSnackBarRequested);
        await(rig.state->runExport(format));
        QCOMPARE(action.size(), 1);
        // The signal's arguments are read by position here and below: 0 text, 1 duration, 3 button
        // label, 4 whether it stays, 5 the button's function. A change of the signal's signature
        // has to be followed here.
        const QString text = action.first().at(0).toString();
        QVERIFY2(text.startsWith(u"Audit report saved to: "_qs), qPrintable(text));
        const QString path = text.mid(QStringLiteral("Audit report saved to: ").size());
        QVERIFY(path.endsWith(suffix));
        QCOMPARE(QFileInfo(path).absolutePath(), QFileInfo(rig.archive).absoluteFilePath());
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.readAll().startsWith(start));
        QCOMPARE(action.first().at(1).toInt(), 6000);
        QCOMPARE(action.first().at(3).toString(), u"Open Folder"_qs);
        QVERIFY(action.first().at(4).toBool()); // it stays until dismissed
        // "Open Folder" shows the file in its folder.
        action.first().at(5).value<std::function<void()>>()();
        QCOMPARE(rig.ui.revealed, QStringList{path});
    }

    void exportFailureIsShownInRed() {
        AuditRig rig;
        // The archive folder's place is taken by a file: nothing can be written.
        rig.archive = rig.dir.filePath(u"blocked/Stowline"_qs);
        QFile blocker(rig.dir.filePath(u"blocked"_qs));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        // The audit itself succeeds: with the archive moved, its files merely count as missing.
        // The failure is thus left to the export.
        rig.audited();
        QSignalSpy snack(rig.state.get(), &ScreenState::snackBarRequested);
        await(rig.state->runExport(u"csv"_qs));
        QCOMPARE(snack.size(), 1);
        QVERIFY2(snacks(snack).at(0).text.startsWith(u"Failed to export report: "_qs),
                 qPrintable(snacks(snack).at(0).text));
        QCOMPARE(snacks(snack).at(0).kind, int(SnackKind::Error));
    }

    // "Cancel" while a large file is hashed: the screen goes back to the
    // previous report at once, and the run's result is never shown.
    void cancelMidAudit() {
        AuditRig rig;
        rig.audited();
        // The time of creation serves as the report's identity: if it is unchanged later, the
        // cancelled run has not replaced the report.
        const QDateTime first = rig.state->report()->generatedAt();
        // A large (sparse) recording joins the account.
        const qint64 big = qint64(1) << 30;
        rig.meetings.append(meeting(u"444"_qs, u"All Hands"_qs, {recording(u"e"_qs, big)}));
        const QString path = rig.pathOf(rig.meetings.last(), 0);
        QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QVERIFY(f.resize(big));
        f.close();

        QCoro::Task<void> run = rig.state->audit();
        QVERIFY(rig.state->auditing());
        // The first audit left this figure at 4, so 5 can only come from the second run and shows
        // that its listing is done.
        QTRY_COMPARE(rig.state->filesTotal(), 5);
        // The checks that follow run before the task is awaited, so they prove that cancelling
        // takes effect at once and does not wait for the workers.
        rig.state->cancelAudit();
        QVERIFY(!rig.state->auditing());
        QVERIFY(rig.state->hasReport());
        QCOMPARE(rig.state->report()->generatedAt(), first);
        QCOMPARE(rig.state->visibleMeetingIds(), (QStringList{u"111"_qs, u"222"_qs, u"333"_qs}));
        await(std::move(run)); // the run ends (its hashing stopped) and changes nothing
        QVERIFY(!rig.state->auditing());
        QCOMPARE(rig.state->report()->generatedAt(), first);
        QCOMPARE(rig.state->report()->totalMeetings(), 3);

        // Cancelling the first audit of a screen leaves it without a report.
        AuditRig fresh;
        // Borrows the other rig's listing and archive, large file included, so the first audit of
        // this screen can also be caught in the middle.
        fresh.meetings = rig.meetings;
        fresh.archive = rig.archive;
        fresh.open();
        QCoro::Task<void> firstRun = fresh.state->audit();
        QTRY_COMPARE(fresh.state->filesTotal(), 5);
        fresh.state->cancelAudit();
        QVERIFY(!fresh.state->auditing());
        QVERIFY(!fresh.state->hasReport());
        // Cancelling is no failure: the screen has neither a report nor an error to show.
        QVERIFY(fresh.state->errorText().isEmpty());
        await(std::move(firstRun));
        QVERIFY(!fresh.state->hasReport());
    }

    // Leaving the tab (the screen goes) stops its hashing: the worker
    // threads come free, again and again, and the next screen's audit runs.
    void leavingTheTabStopsTheHashing() {
        AuditRig rig;
        const qint64 big = qint64(1) << 30;
        rig.meetings = {meeting(u"555"_qs, u"Offsite"_qs, {recording(u"g"_qs, big)})};
        const QString path = rig.pathOf(rig.meetings.first(), 0);
        QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QVERIFY(f.resize(big));
        f.close();
        for (int round = 0; round < 5; ++round) {
            rig.open();
            // Starts the audit without handing out a task, so nothing in the test holds on to the
            // run when the screen is destroyed.
            rig.state->runAudit();
            QTRY_VERIFY(QThreadPool::globalInstance()->activeThreadCount() > 0);
            rig.state.reset();
            // An empty pool shows that the workers gave up early and did not hash their file to
            // the end unseen. Five rounds would pile up threads if a single one stayed behind.
            QTRY_COMPARE(QThreadPool::globalInstance()->activeThreadCount(), 0);
        }
        rig.meetings = {rig.meetings.first()};
        QVERIFY(f.resize(4096)); // small now: the last audit runs to its end
        rig.open();
        // The listing still says one GiB for a file that now has 4096 bytes. The test asks for a
        // finished report with one checked file, not for an eligible meeting.
        await(rig.state->audit());
        QVERIFY(rig.state->hasReport());
        QCOMPARE(rig.state->filesChecked(), 1);
    }
};

// A Q_OBJECT class declared in a .cpp file needs its generated .moc included in the same file,
// after the class; without it the test's slots would have no meta-object code.
STOWLINE_TEST(CleanupReportViewStateTest)
#include "test_cleanup_report_view_state.moc"
