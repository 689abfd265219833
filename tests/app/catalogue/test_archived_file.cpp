// When a recording counts as archived: the one rule, as the Recordings tab's
// marks and the command line see it (the folder, never a file's content) and
// as the audit sees it (the content read and held against the digests
// recorded at download), over a real archive folder.
#include "audit/file_integrity_service.h"
#include "base/checksum_files.h"
#include "catalogue/archive_path_layout.h"
#include "catalogue/archived_file.h"
#include "catalogue/zoom_records.h"

#include "support/await.h"
#include "support/test_registry.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace stowline;
using namespace Qt::StringLiterals;
using Verdict = ArchivedFile::Verdict;

Q_DECLARE_METATYPE(stowline::ArchivedFile::Verdict)

namespace {

ZoomMeetingRecord meetingOf(qint64 zoomSize) {
    return ZoomMeetingRecord({.id = u"8123"_s,
                              .uuid = u"Uu9=="_s,
                              .topic = u"Weekly planning"_s,
                              .startTime = QDateTime(QDate(2024, 3, 5), QTime(10, 0), Qt::UTC),
                              .totalSize = zoomSize,
                              .recordingFiles = {ZoomRecordingFile(
                                  {.id = u"f1"_s,
                                   .recordingType = u"shared_screen_with_speaker_view"_s,
                                   .fileExtension = u"MP4"_s,
                                   .fileSize = zoomSize})}});
}

QString hex(const QByteArray& data, QCryptographicHash::Algorithm algorithm) {
    return QString::fromLatin1(QCryptographicHash::hash(data, algorithm).toHex());
}

} // namespace

class TestArchivedFile : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void rule_data() {
        QTest::addColumn<qint64>("zoomSize");
        QTest::addColumn<QString>("onDisk"); // missing, folder, link, or a size
        QTest::addColumn<QString>("listed"); // none, match, mismatch
        QTest::addColumn<Verdict>("seen");   // from the folder alone (marks)
        QTest::addColumn<Verdict>("read");   // with the content read (the audit)

        QTest::newRow("missing") << qint64(2048) << u"missing"_s << u"none"_s << Verdict::missing
                                 << Verdict::missing;
        QTest::newRow("short") << qint64(2048) << u"1000"_s << u"none"_s << Verdict::sizeDiffers
                               << Verdict::sizeDiffers;
        QTest::newRow("longer") << qint64(2048) << u"4096"_s << u"none"_s << Verdict::sizeDiffers
                                << Verdict::sizeDiffers;
        QTest::newRow("right size, no digests recorded")
            << qint64(2048) << u"2048"_s << u"none"_s << Verdict::archived << Verdict::archived;
        QTest::newRow("digest match")
            << qint64(2048) << u"2048"_s << u"match"_s << Verdict::archived << Verdict::archived;
        // A mark never reads the content: only the audit finds the change.
        QTest::newRow("digest mismatch") << qint64(2048) << u"2048"_s << u"mismatch"_s
                                         << Verdict::archived << Verdict::contentChanged;
        QTest::newRow("short, digests recorded") << qint64(2048) << u"1000"_s << u"match"_s
                                                 << Verdict::sizeDiffers << Verdict::sizeDiffers;
        QTest::newRow("size unknown at Zoom")
            << qint64(0) << u"2048"_s << u"none"_s << Verdict::sizeUnknown << Verdict::sizeUnknown;
        QTest::newRow("a folder in its place")
            << qint64(2048) << u"folder"_s << u"none"_s << Verdict::notAFile << Verdict::notAFile;
        QTest::newRow("a link to a whole file")
            << qint64(2048) << u"link"_s << u"none"_s << Verdict::notAFile << Verdict::notAFile;
    }
    void rule() {
        QFETCH(qint64, zoomSize);
        QFETCH(QString, onDisk);
        QFETCH(QString, listed);
        QFETCH(Verdict, seen);
        QFETCH(Verdict, read);

        QTemporaryDir dir;
        const QString archive = dir.filePath(u"Archive"_s);
        const ZoomMeetingRecord meeting = meetingOf(zoomSize);
        const ZoomRecordingFile& file = meeting.recordingFiles().first();
        const QString path = ArchivePathLayout::filePath(archive, meeting, file);
        const QString folder = QFileInfo(path).absolutePath();
        const QString name = QFileInfo(path).fileName();
        QVERIFY(QDir().mkpath(folder));

        const QByteArray whole(2048, 'w');
        QByteArray content;
        if (onDisk == u"folder"_s) {
            QVERIFY(QDir().mkpath(path));
        } else if (onDisk == u"link"_s) {
            QFile target(dir.filePath(u"elsewhere.mp4"_s));
            QVERIFY(target.open(QIODevice::WriteOnly));
            target.write(whole);
            target.close();
            QVERIFY(QFile::link(target.fileName(), path));
        } else if (onDisk != u"missing"_s) {
            content = QByteArray(onDisk.toInt(), 'w');
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            QCOMPARE(f.write(content), content.size());
        }
        if (listed != u"none"_s) {
            // What the backup wrote when it finished the file.
            const QByteArray recorded = listed == u"match"_s ? content : QByteArray(2048, 'x');
            ChecksumFiles::record(folder, name, hex(recorded, QCryptographicHash::Md5),
                                  hex(recorded, QCryptographicHash::Sha256));
        }

        // The marks (Recordings tab, command line): the folder alone.
        const QList<Verdict> marks = ArchivedFile::inspectMeeting(archive, meeting);
        QCOMPARE(marks.size(), 1);
        QCOMPARE(marks.first(), seen);

        // The rule with the content read.
        ArchivedFile::Evidence evidence;
        evidence.kind = onDisk == u"missing"_s ? ArchivedFile::Evidence::Kind::missing
                        : onDisk == u"folder"_s || onDisk == u"link"_s
                            ? ArchivedFile::Evidence::Kind::other
                            : ArchivedFile::Evidence::Kind::file;
        evidence.size = content.size();
        const QHash<QString, QString> md5s = ChecksumFiles::read(folder, ChecksumFiles::kMd5Name);
        const QHash<QString, QString> shas =
            ChecksumFiles::read(folder, ChecksumFiles::kSha256Name);
        evidence.listedMd5 = md5s.value(name);
        evidence.listedSha256 = shas.value(name);
        if (evidence.kind == ArchivedFile::Evidence::Kind::file) {
            evidence.md5 = hex(content, QCryptographicHash::Md5);
            evidence.sha256 = hex(content, QCryptographicHash::Sha256);
        }
        QCOMPARE(ArchivedFile::judge(evidence, zoomSize), read);

        // The audit holds the meeting to the same rule.
        const MeetingIntegrityReport report =
            test::await(FileIntegrityService().verifyMeeting(meeting, archive));
        QCOMPARE(report.files().size(), 1);
        QCOMPARE(report.files().first().isVerified(), read == Verdict::archived);
        QCOMPARE(report.isEligible(), read == Verdict::archived);
    }

    // A meeting folder someone else made a link of holds nothing archived.
    void aLinkedMeetingFolderHoldsNothing() {
        QTemporaryDir dir;
        const QString archive = dir.filePath(u"Archive"_s);
        const ZoomMeetingRecord meeting = meetingOf(16);
        const QString real = dir.filePath(u"real"_s);
        QVERIFY(QDir().mkpath(real));
        QFile f(real + u'/' + ArchivePathLayout::fileName(meeting.recordingFiles().first()));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(16, 'w'));
        f.close();
        QVERIFY(QDir().mkpath(archive));
        QVERIFY(QFile::link(real, ArchivePathLayout::meetingFolderPath(archive, meeting)));
        QCOMPARE(ArchivedFile::inspectMeeting(archive, meeting), QList<Verdict>{Verdict::missing});
    }

    // How much of a meeting is archived, as the command line's list and the
    // Recordings tab's marks say it: every file with an ID counts; one
    // without (nothing can fetch it) is left out rather than keeping the
    // meeting "partly" archived for ever.
    void meetingExtent_data() {
        QTest::addColumn<QString>("files"); // one letter a file: a archived, m missing, n no ID
        QTest::addColumn<int>("extent");

        QTest::newRow("no files") << u""_s << int(ArchivedFile::Extent::none);
        QTest::newRow("none") << u"mm"_s << int(ArchivedFile::Extent::none);
        QTest::newRow("some") << u"am"_s << int(ArchivedFile::Extent::partly);
        QTest::newRow("all") << u"aa"_s << int(ArchivedFile::Extent::all);
        QTest::newRow("all but one without an ID") << u"ana"_s << int(ArchivedFile::Extent::all);
        QTest::newRow("only a file without an ID") << u"n"_s << int(ArchivedFile::Extent::none);
    }
    void meetingExtent() {
        QFETCH(QString, files);
        QFETCH(int, extent);
        QList<ZoomRecordingFile> list;
        QList<Verdict> verdicts;
        for (qsizetype i = 0; i < files.size(); ++i) {
            const QChar kind = files.at(i);
            list << ZoomRecordingFile({.id = kind == u'n' ? QString() : u"f%1"_s.arg(i),
                                       .recordingType = u"audio_only"_s,
                                       .fileExtension = u"M4A"_s,
                                       .fileSize = 10});
            verdicts << (kind == u'a' ? Verdict::archived : Verdict::missing);
        }
        const ZoomMeetingRecord meeting({.id = u"1"_s, .uuid = u"u=="_s, .recordingFiles = list});
        QCOMPARE(int(ArchivedFile::meetingExtent(meeting, verdicts)), extent);
    }
};

STOWLINE_TEST(TestArchivedFile)
#include "test_archived_file.moc"
