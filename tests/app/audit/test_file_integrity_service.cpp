/*
 * Checks the audit of a local recording archive, from the digests of one stream up to whether a
 * whole meeting is eligible. Small fake devices and known byte strings drive digestStream
 * directly, while the file and meeting tests write an archive into a temporary directory, run the
 * service's coroutine to its end with QCoro::waitFor and compare the result with sizes, digests
 * and messages written out by hand. Expected digests come from published vectors or from a
 * one-call hash of the same bytes, so the block-wise reading is measured against a separate
 * calculation. All tests share one directory and one service, so each must use file names that no
 * other test disturbs.
 */
#include "audit/file_integrity_service.h"
#include "base/checksum_files.h"
#include "catalogue/archive_path_layout.h"
#include "catalogue/zoom_records.h"

#include "support/test_registry.h"

#include "base/app_error.h"
#include <QBuffer>
#include <QCoroTask>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

#include <openssl/evp.h>

#include <unistd.h>

using namespace stowline;
using namespace Qt::StringLiterals;

namespace {
// Gives lower-case hex, 32 characters for MD5, the form in which the off-site check is expected to
// receive the digest.
QString md5Hex(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}
QString sha256Hex(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// Hands out `good` bytes of 'x', then fails.
class FailingDevice : public QIODevice {
public:
    // Opens itself, so a test can hand the device straight to digestStream.
    explicit FailingDevice(qint64 good)
        : _good(good) {
        open(QIODevice::ReadOnly);
    }
    bool isSequential() const override { return true; }

protected:
    // Serves short reads until the budget is used up and fails on the call after that. With 100
    // good bytes the first call returns 100 and the second -1. The error string is set before -1
    // is returned, because the test expects that same text in the digest's error field.
    qint64 readData(char* data, qint64 maxSize) override {
        if (_good <= 0) {
            setErrorString(u"Input/output error"_s);
            return -1;
        }
        const qint64 n = std::min(maxSize, _good);
        std::fill_n(data, n, 'x');
        _good -= n;
        return n;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    qint64 _good;
};

// Endless 'x' bytes; asks the audit to stop at its `cancelAt`-th read.
class CancellingDevice : public QIODevice {
public:
    CancellingDevice(AuditProgress& progress, int cancelAt)
        : _progress(progress)
        , _cancelAt(cancelAt) {
        // Unbuffered makes each block that digestStream asks for arrive here as one readData call.
        // With QIODevice's own buffer, a single larger read could serve several 4096-byte blocks,
        // and neither the read count nor the moment of cancelling would be exact.
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }
    bool isSequential() const override { return true; }
    int reads = 0;

protected:
    qint64 readData(char* data, qint64 maxSize) override {
        // The flag is raised while a block is being read, and that block is still delivered in
        // full. The cancelling read therefore counts towards the bytes hashed, and only the
        // following one must not happen.
        if (++reads == _cancelAt) {
            _progress.cancelled = true;
        }
        std::fill_n(data, maxSize, 'x');
        return maxSize;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    // Held by reference, so the progress object must be declared before the device and outlive it.
    AuditProgress& _progress;
    int _cancelAt;
};

// Hashes all the data in a single OpenSSL call, with no blocks involved, as the reference for
// digestStream. EVP_Digest stores the real digest size in length, 16 bytes for MD5 and 32 for
// SHA-256, and only that part of the buffer is turned into hex.
QString oneShot(const EVP_MD* md, const QByteArray& data) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(data.constData(), size_t(data.size()), out, &length, md, nullptr);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(out), int(length)).toHex());
}

// Creates missing parent folders and replaces any earlier content, since WriteOnly truncates; some
// tests rely on that to change a file in place. The file is closed when f goes out of scope, so
// the bytes are on disk before the service looks. A failed check marks the test as failed but
// returns only from this helper.
void writeFile(const QString& path, const QByteArray& content) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(content), content.size());
}

ZoomRecordingFile recording(const QString& id, const QString& type, const QString& ext,
                            qint64 size) {
    return ZoomRecordingFile(
        {.id = id, .recordingType = type, .fileExtension = ext, .fileSize = size});
}

// The topic and id together give the folder name the tests expect, for example "Review (812)". The
// start time is a fixed UTC value, so results do not depend on the clock or time zone of the
// machine.
ZoomMeetingRecord meeting(const QString& id, const QString& topic, qint64 totalSize,
                          QList<ZoomRecordingFile> files) {
    return ZoomMeetingRecord({.id = id,
                              .uuid = id,
                              .topic = topic,
                              .startTime = QDateTime(QDate(2024, 3, 5), QTime(14, 7), Qt::UTC),
                              .totalSize = totalSize,
                              .recordingFiles = std::move(files)});
}

} // namespace

// Qt Test runs each private slot as a test, and a slot whose name ends in _data supplies the rows
// for the slot of the same name without that ending.
class TestFileIntegrityService : public QObject {
    Q_OBJECT

private:
    // Lives as long as the test object, so files from one test or row are still there for the
    // next. Tests that alter content between rows put the row's tag into the path, and
    // "nothing.mp4" must stay a name that nobody creates.
    QTemporaryDir _dir;
    FileIntegrityService _service;

    QString path(const QString& name) const { return _dir.filePath(name); }

private slots:
    void digestsOfKnownVectors_data() {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<qint64>("blockSize");
        QTest::addColumn<QString>("md5");
        QTest::addColumn<QString>("sha256");
        QTest::newRow("empty")
            << QByteArray() << qint64(1 << 20) << u"d41d8cd98f00b204e9800998ecf8427e"_s
            << u"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"_s;
        QTest::newRow("abc")
            << QByteArray("abc") << qint64(1 << 20) << u"900150983cd24fb0d6963f7d28e17f72"_s
            << u"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"_s;
        const QByteArray million(1'000'000, 'a');
        const QString millionMd5 = u"7707d6ae4e027c70eea2a935c2296f21"_s;
        const QString millionSha =
            u"cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"_s;
        QTest::newRow("million a, one block")
            << million << qint64(1 << 20) << millionMd5 << millionSha;
        // At 4096 bytes the million letters make 244 full blocks and a last one of 576 bytes. With
        // the 1 MiB block size of the row above, the same data fits into one block, and both must
        // give the same digests.
        QTest::newRow("million a, many blocks round the ring")
            << million << qint64(4096) << millionMd5 << millionSha;
        // 8192 bytes are exactly two blocks of 4096, so no short block marks the end. The end
        // shows only when a further read brings nothing, and that must leave the digests
        // unchanged.
        QTest::newRow("exact multiple of the block")
            << QByteArray(8192, 'a') << qint64(4096) << oneShot(EVP_md5(), QByteArray(8192, 'a'))
            << oneShot(EVP_sha256(), QByteArray(8192, 'a'));
    }
    void digestsOfKnownVectors() {
        QFETCH(QByteArray, data);
        QFETCH(qint64, blockSize);
        QFETCH(QString, md5);
        QFETCH(QString, sha256);
        QBuffer buffer(&data);
        QVERIFY(buffer.open(QIODevice::ReadOnly));
        const StreamDigest d = digestStream(buffer, blockSize);
        QVERIFY(d.ok);
        QCOMPARE(d.bytes, data.size());
        QCOMPARE(d.md5, md5);
        QCOMPARE(d.sha256, sha256);
    }

    // Varied bytes catch what a run of equal letters cannot: if two blocks were swapped or one
    // hashed twice in place of another, all-'a' data would still give the right digest. The length
    // is 48 blocks of 64 KiB plus a tail of 17 bytes, and the fixed seed makes a failure
    // repeatable.
    void digestOfRandomStream() {
        QByteArray data(3 * (1 << 20) + 17, Qt::Uninitialized);
        QRandomGenerator rng(42);
        for (char& c : data) {
            c = char(rng.generate());
        }
        QBuffer buffer(&data);
        QVERIFY(buffer.open(QIODevice::ReadOnly));
        const StreamDigest d = digestStream(buffer, 64 * 1024);
        QVERIFY(d.ok);
        QCOMPARE(d.md5, oneShot(EVP_md5(), data));
        QCOMPARE(d.sha256, oneShot(EVP_sha256(), data));
    }

    void digestOfFailingStream_data() {
        QTest::addColumn<qint64>("good");
        QTest::newRow("fails at once") << qint64(0);
        QTest::newRow("fails within the first block") << qint64(100);
        // The error comes after 24 full blocks of 4096 bytes and 1696 bytes of the next, when much
        // of the stream has already been hashed.
        QTest::newRow("fails after many blocks") << qint64(100'000);
    }
    void digestOfFailingStream() {
        QFETCH(qint64, good);
        FailingDevice device(good);
        const StreamDigest d = digestStream(device, 4096);
        QVERIFY(!d.ok);
        QCOMPARE(d.error, u"Input/output error"_s);
        // A digest of only the bytes before the error would look like a valid one, so both fields
        // must stay empty on failure.
        QVERIFY(d.md5.isEmpty() && d.sha256.isEmpty());
    }

    void verifyFile_data() {
        QTest::addColumn<QByteArray>("content");
        // expectedIn is what the caller passes and expectedOut what the result reports. They are
        // equal in every row, which pins down that a zero or negative size is reported as given
        // and not normalised.
        QTest::addColumn<qint64>("expectedIn");
        QTest::addColumn<qint64>("expectedOut");
        QTest::addColumn<bool>("sizeMatches");
        QTest::addColumn<bool>("isVerified");
        QTest::addColumn<QString>("message");
        const QString ok = u"100% data and size match with Zoom server original."_s;
        QTest::newRow("expected size")
            << QByteArray("abc") << qint64(3) << qint64(3) << true << true << ok;
        // Without Zoom's size a file is described (digests), never verified.
        QTest::newRow("no size expected") << QByteArray("abc") << qint64(0) << qint64(0) << false
                                          << false << u"Size unknown at Zoom: found 3 bytes."_s;
        QTest::newRow("negative size expected")
            << QByteArray("abc") << qint64(-1) << qint64(-1) << false << false
            << u"Size unknown at Zoom: found 3 bytes."_s;
        // Zero means that the size is unknown, not that an empty file is expected. Even an empty
        // file, whose 0 bytes equal the 0 asked for, neither matches nor is verified.
        QTest::newRow("empty, none expected") << QByteArray() << qint64(0) << qint64(0) << false
                                              << false << u"Size unknown at Zoom: found 0 bytes."_s;
        QTest::newRow("empty, size expected")
            << QByteArray() << qint64(10) << qint64(10) << false << false
            << u"Size mismatch: expected 10 bytes, found 0 bytes."_s;
        QTest::newRow("short") << QByteArray("abc") << qint64(4096) << qint64(4096) << false
                               << false << u"Size mismatch: expected 4096 bytes, found 3 bytes."_s;
        // The file is longer than expected, yet its digests must cover all 2,500,000 bytes and not
        // stop at the expected 2,000,000.
        QTest::newRow("long") << QByteArray(2'500'000, 'z') << qint64(2'000'000)
                              << qint64(2'000'000) << false << false
                              << u"Size mismatch: expected 2000000 bytes, found 2500000 bytes."_s;
    }
    void verifyFile() {
        QFETCH(QByteArray, content);
        QFETCH(qint64, expectedIn);
        QFETCH(qint64, expectedOut);
        QFETCH(bool, sizeMatches);
        QFETCH(bool, isVerified);
        QFETCH(QString, message);
        // The row's tag names the file on disk, so rows do not overwrite each other. The display
        // name passed below differs from it on purpose, which shows that fileName() comes from the
        // argument and not from the path.
        const QString file = path(QString::fromLatin1(QTest::currentDataTag()) + u".mp4");
        writeFile(file, content);

        // waitFor runs an event loop until the task has finished, so the checks below see a
        // complete result.
        const FileIntegrityResult r =
            QCoro::waitFor(_service.verifyFile(file, expectedIn, u"Speaker_view_x.mp4"_s));
        QCOMPARE(r.fileName(), u"Speaker_view_x.mp4"_s);
        QCOMPARE(r.filePath(), file);
        QVERIFY(r.exists());
        QCOMPARE(r.actualSize(), content.size());
        QCOMPARE(r.expectedSize(), expectedOut);
        QCOMPARE(r.sizeMatches(), sizeMatches);
        QCOMPARE(r.isVerified(), isVerified);
        QCOMPARE(r.message(), message);
        // Digests are expected in every row, including those where the size is wrong or unknown.
        QCOMPARE(r.md5(), oneShot(EVP_md5(), content));
        QCOMPARE(r.sha256(), oneShot(EVP_sha256(), content));
    }

    void missingFile_data() {
        QTest::addColumn<bool>("folderThere");
        QTest::newRow("nothing at the path") << false;
        QTest::newRow("a folder at the path") << true;
    }
    // A folder at the path counts as no file at all: exists() is false and the message is the same
    // as for an empty path. The expected size of 77 is still carried into the result.
    void missingFile() {
        QFETCH(bool, folderThere);
        const QString file = path(folderThere ? u"folder.mp4"_s : u"nothing.mp4"_s);
        if (folderThere) {
            QVERIFY(QDir().mkpath(file));
        }
        const FileIntegrityResult r = QCoro::waitFor(_service.verifyFile(file, 77, u"x.mp4"_s));
        QVERIFY(!r.exists());
        QVERIFY(!r.sizeMatches());
        QVERIFY(!r.isVerified());
        QCOMPARE(r.expectedSize(), 77);
        QCOMPARE(r.actualSize(), 0);
        QVERIFY(r.md5().isEmpty() && r.sha256().isEmpty());
        QCOMPARE(r.message(), u"File not found on local storage."_s);
    }

    void unreadableFile() {
        const QString file = path(u"unreadable-mode"_s);
        if (::geteuid() == 0) {
            QSKIP("Running as root: file permissions do not stop reads.");
        }
        // The content is 6 bytes long, the size asked for below. If the size from the directory
        // entry were enough, sizeMatches would be true; an unreadable file must instead report 0
        // bytes and no match, while exists() stays true.
        writeFile(file, "secret");
        QVERIFY(QFile::setPermissions(file, QFileDevice::Permissions()));
        const FileIntegrityResult r = QCoro::waitFor(_service.verifyFile(file, 6, u"x.mp4"_s));
        QVERIFY(r.exists());
        QVERIFY(!r.sizeMatches());
        QVERIFY(!r.isVerified());
        QCOMPARE(r.expectedSize(), 6);
        QCOMPARE(r.actualSize(), 0);
        QVERIFY(r.md5().isEmpty() && r.sha256().isEmpty());
        QVERIFY2(r.message().startsWith(u"Error reading file during hash calculation: "_s),
                 qPrintable(r.message()));
        // Something must follow the fixed prefix, so the message has to carry the reason for the
        // error as well.
        QVERIFY(r.message().size() >
                QStringLiteral("Error reading file during hash calculation: ").size());
        // Gives the owner access again; without it a later writeFile to the same name could not
        // open the file.
        QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }

    // In an archive others may write to, a link or a FIFO at a recording's
    // name is no archived file: never read through, never waited on.
    void neverReadsThroughALinkOrAFifo_data() {
        QTest::addColumn<bool>("fifo");
        QTest::newRow("link to a file with the recording's bytes") << false;
        QTest::newRow("FIFO") << true;
    }
    void neverReadsThroughALinkOrAFifo() {
        QFETCH(bool, fifo);
        const QString file = path(fifo ? u"fifo.mp4"_s : u"link.mp4"_s);
        if (fifo) {
            // Opening a FIFO for reading normally blocks until a writer appears, and none ever
            // does here. A service that simply opened the path would hang this test instead of
            // failing it.
            QVERIFY(::mkfifo(QFile::encodeName(file).constData(), 0666) == 0);
        } else {
            // The link's target holds 3 bytes, just the size asked for. Following the link would
            // give a verified file, so the result below shows that the link itself was refused.
            writeFile(path(u"elsewhere.bin"_s), "abc");
            QVERIFY(QFile::link(path(u"elsewhere.bin"_s), file));
        }
        const FileIntegrityResult r = QCoro::waitFor(_service.verifyFile(file, 3, u"x.mp4"_s));
        QVERIFY(!r.isVerified());
        QVERIFY(r.md5().isEmpty() && r.sha256().isEmpty());
        QVERIFY2(r.message().contains(fifo ? u"is not a regular file"_s : u"is a link"_s),
                 qPrintable(r.message()));
    }

    void verifyFileReturnsBeforeTheHashingEnds() {
        const QString file = path(u"large.bin"_s);
        // 64 MiB, or 67,108,864 bytes, takes long enough to hash that the task should still be
        // running when it is looked at. Hashing on the caller's thread would have finished before
        // the call returned.
        writeFile(file, QByteArray(64 << 20, 'q'));
        auto task = _service.verifyFile(file, 64 << 20, u"large.bin"_s);
        // The caller's thread is free at once; the file is read elsewhere.
        QVERIFY(!task.isReady());
        const FileIntegrityResult r = QCoro::waitFor(std::move(task));
        QVERIFY(r.isVerified());
    }

    // With off-site copies kept, a meeting is eligible only when each file's
    // copy checks too (asked with the local file's size and digests); a copy
    // that fails, or a check that throws, holds it back with the reason.
    void meetingWithOffsiteCopies_data() {
        // An empty string means that the copy is good and any other text is the reason it is not.
        // The word "throw" is a signal to the test's own check to raise an exception instead.
        QTest::addColumn<QString>("audioCopy"); // what the check says of the audio file
        QTest::addColumn<bool>("eligible");
        QTest::addColumn<QStringList>("notes");
        QTest::newRow("both there")
            << QString() << true
            << QStringList{u"All 2 files verified with matching byte sizes, MD5, and SHA-256."_s,
                           u"Off-site copies verified by size and recorded digests."_s};
        QTest::newRow("one missing")
            << u"The object is missing from the bucket."_s << false
            << QStringList{u"File \"Audio_only_f2.m4a\": off-site copy: The object is missing "
                           u"from the bucket."_s};
        QTest::newRow("check fails") << u"throw"_s << false
                                     << QStringList{u"File \"Audio_only_f2.m4a\": off-site copy: "
                                                    u"The bucket cannot be reached."_s};
    }
    void meetingWithOffsiteCopies() {
        QFETCH(QString, audioCopy);
        QFETCH(bool, eligible);
        QFETCH(QStringList, notes);
        const QString archive = path(u"archive-offsite"_s);
        const QString folder = archive + u"/Review (812)"_s;
        writeFile(folder + u"/Speaker_view_f1.mp4"_s, "video!");
        writeFile(folder + u"/Audio_only_f2.m4a"_s, "audio");
        // The audio file is listed first on purpose, while the report and the off-site questions
        // are expected to start with the speaker view. The order must not simply follow the
        // meeting's list.
        const auto m = meeting(u"812"_s, u"Review"_s, 11,
                               {recording(u"f2"_s, u"audio_only"_s, u"m4a"_s, 5),
                                recording(u"f1"_s, u"speaker_view"_s, u"mp4"_s, 6)});
        QStringList asked;
        // The parameters are taken by value because a coroutine can outlive its caller's
        // arguments. The list is captured by reference and must live until waitFor returns, as
        // must the lambda that holds the captures.
        const RemoteCopyCheck check = [&asked, audioCopy](QString localPath, qint64 size,
                                                          QString md5,
                                                          QString sha256) -> QCoro::Task<QString> {
            asked.append(QFileInfo(localPath).fileName() + u' ' + QString::number(size) + u' ' +
                         md5 + u' ' + sha256.left(8));
            if (localPath.endsWith(u"m4a"_s)) {
                if (audioCopy == u"throw"_s) {
                    // The exception travels through the task to whoever awaits it. The service
                    // must turn it into a note with this text and not let it end the audit of the
                    // meeting.
                    throw AppError(u"The bucket cannot be reached."_s);
                }
                co_return audioCopy;
            }
            co_return QString();
        };
        const MeetingIntegrityReport r =
            QCoro::waitFor(_service.verifyMeeting(m, archive, {}, check));
        QCOMPARE(r.isEligible(), eligible);
        QCOMPARE(r.notes(), notes);
        // Both files must have been asked about once, with the size and digests of the local file,
        // even in the rows where the audio copy fails.
        QCOMPARE(asked, (QStringList{u"Speaker_view_f1.mp4 6 "_s + md5Hex("video!") + u' ' +
                                         sha256Hex("video!").left(8),
                                     u"Audio_only_f2.m4a 5 "_s + md5Hex("audio") + u' ' +
                                         sha256Hex("audio").left(8)}));
    }

    void meetingAllVerified() {
        const QString archive = path(u"archive-ok"_s);
        // Characters that Windows forbids in names map to the backup's folder.
        const QString folder = archive + u"/A_B_ C_ (812)"_s;
        writeFile(folder + u"/Speaker_view_f1.mp4"_s, "video!");
        writeFile(folder + u"/Audio_only_f2.m4a"_s, "audio");
        // The topic "A/B: C?" becomes the folder part "A_B_ C_", one underscore for each forbidden
        // character, while the report must still return the topic unchanged.
        const auto m = meeting(u"812"_s, u"A/B: C?"_s, 11,
                               {recording(u"f2"_s, u"audio_only"_s, u"m4a"_s, 5),
                                recording(u"f1"_s, u"speaker_view"_s, u"mp4"_s, 6)});

        const MeetingIntegrityReport r = QCoro::waitFor(_service.verifyMeeting(m, archive));
        QCOMPARE(r.meetingId(), u"812"_s);
        QCOMPARE(r.topic(), u"A/B: C?"_s);
        QCOMPARE(r.startTime(), m.startTime());
        QCOMPARE(r.totalSize(), 11);
        QCOMPARE(r.files().size(), 2);
        QCOMPARE(r.files().at(0).fileName(), u"Speaker_view_f1.mp4"_s); // file order
        QCOMPARE(r.files().at(1).filePath(), folder + u"/Audio_only_f2.m4a"_s);
        QVERIFY(r.isEligible());
        QCOMPARE(
            r.notes(),
            QStringList{u"All 2 files verified with matching byte sizes, MD5, and SHA-256."_s});
    }

    // Digests recorded at download (the folder's MD5SUMS and SHA256SUMS):
    // a file that changed since, even at the same size, is no longer
    // verified and its meeting is retained; files without a line behave as
    // before.
    void recordedDigestsMustStillMatch_data() {
        QTest::addColumn<bool>("flip");
        QTest::addColumn<bool>("md5Only");
        QTest::addColumn<QString>("message");
        QTest::newRow("unchanged") << false << false << QString();
        QTest::newRow("a byte flipped")
            << true << false << u"content changed since download (SHA-256 differs)"_s;
        QTest::newRow("only an MD5 recorded, flipped")
            << true << true << u"content changed since download (MD5 differs)"_s;
    }
    void recordedDigestsMustStillMatch() {
        QFETCH(bool, flip);
        QFETCH(bool, md5Only);
        QFETCH(QString, message);
        // Each row has its own archive. In a shared one, the checksum files and the altered
        // recording of one row would carry over into the next.
        const QString archive =
            path(u"archive-sums-"_s + QString::fromLatin1(QTest::currentDataTag()));
        const QString folder = archive + u"/Weekly (9)"_s;
        const QByteArray video = "the recording as it was downloaded";
        writeFile(folder + u"/Speaker_view_a.mp4"_s, video);
        writeFile(folder + u"/Audio_only_b.m4a"_s, "no line for me");
        // Records the digests of the original bytes, before any change is made. In the MD5-only
        // row the SHA-256 entry does not matter, since SHA256SUMS is emptied right afterwards and
        // only the MD5 line remains to compare with.
        ChecksumFiles::record(folder, u"Speaker_view_a.mp4"_s, oneShot(EVP_md5(), video),
                              md5Only ? u"0"_s.repeated(64) : oneShot(EVP_sha256(), video));
        if (md5Only) {
            writeFile(folder + u"/SHA256SUMS"_s, "");
        }
        if (flip) {
            QByteArray changed = video;
            // Flips the lowest bit of the sixth byte, so the 'e' (0x65) in "recording" becomes 'd'
            // (0x64). The length stays the same, which leaves the recorded digest as the only
            // thing that can reveal the change.
            changed[5] = char(changed[5] ^ 0x01);
            writeFile(folder + u"/Speaker_view_a.mp4"_s, changed);
        }
        const auto m = meeting(u"9"_s, u"Weekly"_s, 0,
                               {recording(u"a"_s, u"speaker_view"_s, u"mp4"_s, video.size()),
                                recording(u"b"_s, u"audio_only"_s, u"m4a"_s, 14)});
        const MeetingIntegrityReport r = QCoro::waitFor(_service.verifyMeeting(m, archive));
        // The audio file has no recorded line and must be verified by its 14 bytes alone, whatever
        // happens to the video next to it.
        QCOMPARE(r.files().at(1).isVerified(), true);
        if (message.isEmpty()) {
            QVERIFY(r.isEligible());
            return;
        }
        QVERIFY(!r.isEligible());
        QVERIFY(!r.files().at(0).isVerified());
        QVERIFY(r.files().at(0).sizeMatches());
        QCOMPARE(r.files().at(0).message(), message);
        QCOMPARE(r.notes(), QStringList{u"File \"Speaker_view_a.mp4\": "_s + message + u'.'});
    }

    // A 200-character topic in Chinese or Japanese: the audit looks where the
    // backup wrote (the shared layout shortens it to fit one name).
    void longCjkTopicIsFound() {
        const QString archive = path(u"archive-cjk"_s);
        // 200 characters of three UTF-8 bytes each make 600 bytes, far more than the 255 that
        // common Linux file systems allow in one name.
        const QString topic = QString(120, QChar(0x4f1a)) + QString(80, QChar(0x3042));
        const auto f = recording(u"abc"_s, u"shared_screen_with_speaker_view"_s, u"mp4"_s, 3);
        const auto m = meeting(u"81234567890"_s, topic, 3, {f});
        // The test asks the shared layout for the path instead of spelling it out, so the file
        // lies where the audit has to look, however the topic is shortened.
        const QString target = ArchivePathLayout::filePath(archive, m, f, QChar(u'/'));
        writeFile(target, "abc");
        QVERIFY(QFileInfo::exists(target));
        const MeetingIntegrityReport r = QCoro::waitFor(_service.verifyMeeting(m, archive));
        QVERIFY(r.isEligible());
        QCOMPARE(r.files().at(0).filePath(), target);
        // Shortening may cut only the topic. The recording id at the end of the file name and the
        // meeting id at the end of the folder name must survive, as they tell apart items whose
        // shortened topics are equal.
        QVERIFY(QFileInfo(target).fileName().endsWith(u"_abc.mp4"_s));
        QVERIFY(QFileInfo(target).dir().dirName().endsWith(u" (81234567890)"_s));
    }

    void meetingWithProblems() {
        const QString archive = path(u"archive-bad"_s);
        const QString folder = archive + u"/Weekly (9)"_s;
        writeFile(folder + u"/Speaker_view_a.mp4"_s, "12345");
        writeFile(folder + u"/Transcript_VTT_c.vtt"_s, "123");
        writeFile(folder + u"/Chat_file_d.txt"_s, "");
        // One recording for each outcome: 5 of 5 bytes is verified, the audio file was never
        // written, the transcript has 3 of 10 bytes, and the chat file has no known size. The
        // meeting's total is 0 so that it cannot serve as the chat file's expected size.
        const auto m = meeting(u"9"_s, u"Weekly"_s, 0,
                               {recording(u"a"_s, u"speaker_view"_s, u"mp4"_s, 5),
                                recording(u"b"_s, u"audio_only"_s, u"m4a"_s, 4),
                                recording(u"c"_s, u"transcript"_s, u"vtt"_s, 10),
                                recording(u"d"_s, u"chat_file"_s, u"txt"_s, 0)});
        const MeetingIntegrityReport r = QCoro::waitFor(_service.verifyMeeting(m, archive));
        QVERIFY(!r.isEligible());
        QCOMPARE(r.files().size(), 4);
        QVERIFY(r.files().at(0).isVerified());
        // One note per missing, mis-sized or unknown-sized file, the actual
        // size first.
        QCOMPARE(
            r.notes(),
            (QStringList{u"File \"Audio_only_b.m4a\" is missing from local storage."_s,
                         u"File \"Transcript_VTT_c.vtt\" has size discrepancy (3 vs 10 bytes)."_s,
                         u"File \"Chat_file_d.txt\": size unknown at Zoom."_s}));
        QCOMPARE(r.files().at(3).message(), u"Size unknown at Zoom: found 0 bytes."_s);
    }

    // Neither the recording nor the meeting has a size, so there is nothing to compare the 4 bytes
    // on disk with. The file is present and readable, but the meeting is still held back.
    void meetingOfUnknownSizeIsRetained() {
        const QString archive = path(u"archive-empty"_s);
        writeFile(archive + u"/E (3)/Speaker_view_a.mp4"_s, "data");
        const auto m =
            meeting(u"3"_s, u"E"_s, 0, {recording(u"a"_s, u"speaker_view"_s, u"mp4"_s, 0)});
        const MeetingIntegrityReport r = QCoro::waitFor(_service.verifyMeeting(m, archive));
        QVERIFY(!r.isEligible());
        QCOMPARE(r.notes(), QStringList{u"File \"Speaker_view_a.mp4\": size unknown at Zoom."_s});
    }

    void meetingWithoutFiles_data() {
        QTest::addColumn<bool>("present");
        QTest::newRow("placeholder present") << true;
        QTest::newRow("placeholder missing") << false;
    }
    // A meeting that lists no recordings is not eligible by default. The audit looks for a single
    // file named after the meeting id, recording_44.mp4, and expects it to have the meeting's
    // total size of 4 bytes.
    void meetingWithoutFiles() {
        QFETCH(bool, present);
        const QString archive = path(present ? u"archive-nf1"_s : u"archive-nf2"_s);
        if (present) {
            writeFile(archive + u"/Solo (44)/recording_44.mp4"_s, "1234");
        }
        const auto m = meeting(u"44"_s, u"Solo"_s, 4, {});
        const MeetingIntegrityReport r = QCoro::waitFor(_service.verifyMeeting(m, archive));
        QCOMPARE(r.files().size(), 1);
        QCOMPARE(r.files().at(0).fileName(), u"recording_44.mp4"_s);
        QCOMPARE(r.files().at(0).filePath(), archive + u"/Solo (44)/recording_44.mp4"_s);
        QCOMPARE(r.files().at(0).expectedSize(), 4);
        QCOMPARE(r.isEligible(), present);
        if (!present) {
            QCOMPARE(r.notes(),
                     QStringList{u"File \"recording_44.mp4\" is missing from local storage."_s});
        }
    }

    void zeroFileSizeFallsBackToMeetingSize() {
        const QString archive = path(u"archive-fallback"_s);
        writeFile(archive + u"/F (5)/Speaker_view_a.mp4"_s, "1234567");
        // The recording's own size is 0, so the meeting's total of 9 becomes the expected size.
        // The 7 bytes on disk then give a discrepancy and not an unknown size.
        const auto m =
            meeting(u"5"_s, u"F"_s, 9, {recording(u"a"_s, u"speaker_view"_s, u"mp4"_s, 0)});
        const MeetingIntegrityReport r = QCoro::waitFor(_service.verifyMeeting(m, archive));
        QCOMPARE(r.files().at(0).expectedSize(), 9);
        QCOMPARE(
            r.notes(),
            QStringList{u"File \"Speaker_view_a.mp4\" has size discrepancy (7 vs 9 bytes)."_s});
    }

    // A cancelled audit stops reading at the next block: nothing is hashed
    // to its end, no digests come out, and the bytes read were counted.
    void cancellationStopsTheHashing() {
        AuditProgress progress;
        CancellingDevice device(progress, 5);
        const StreamDigest digest = digestStream(device, 4096, &progress);
        QVERIFY(digest.cancelled);
        QVERIFY(!digest.ok);
        QVERIFY(digest.md5.isEmpty() && digest.sha256.isEmpty());
        // The flag goes up during the fifth read and no sixth may follow. All five blocks count,
        // which makes 20,480 bytes.
        QCOMPARE(device.reads, 5);
        QCOMPARE(progress.bytesHashed.load(), 5 * 4096);
    }

    // Files and bytes are counted as they are checked; once cancelled, the
    // next file is not checked at all.
    void progressCountsFilesAndBytes() {
        const QString archive = path(u"archive-progress"_s);
        writeFile(archive + u"/P (6)/Speaker_view_a.mp4"_s, "1234567");
        // The second recording has no file on disk. It still counts as checked, giving 2 files,
        // but adds nothing to the bytes, which stay at the 7 of the first.
        const auto m = meeting(u"6"_s, u"P"_s, 7,
                               {recording(u"a"_s, u"speaker_view"_s, u"mp4"_s, 7),
                                recording(u"b"_s, u"speaker_view"_s, u"mp4"_s, 0)});
        auto progress = std::make_shared<AuditProgress>();
        const MeetingIntegrityReport r =
            QCoro::waitFor(_service.verifyMeeting(m, archive, progress));
        QVERIFY(r.files().at(0).isVerified());
        QCOMPARE(progress->filesChecked.load(), 2);
        QCOMPARE(progress->bytesHashed.load(), 7);
        progress->cancelled = true;
        // The lambda captures nothing and takes its arguments by value, so the coroutine frame
        // owns all it needs while it is suspended. It turns the exception into a plain true; a
        // check that ran to its end despite the cancelling would give false.
        const auto probe = [](FileIntegrityService service, QString path,
                              std::shared_ptr<AuditProgress> p) -> QCoro::Task<bool> {
            try {
                co_await service.verifyFile(path, 7, u"a"_s, p);
            } catch (const AuditCancelled&) {
                co_return true;
            }
            co_return false;
        };
        QVERIFY(
            QCoro::waitFor(probe(_service, archive + u"/P (6)/Speaker_view_a.mp4"_s, progress)));
        // Still 2: the cancelled check must end before the file is counted.
        QCOMPARE(progress->filesChecked.load(), 2);
    }
};

// The moc output has to be included after the class, because a class with Q_OBJECT that is defined
// in a source file gets its meta-object code that way.
STOWLINE_TEST(TestFileIntegrityService)
#include "test_file_integrity_service.moc"
