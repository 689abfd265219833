#pragma once

#include <QCoroTask>

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <functional>

#include <atomic>
#include <memory>

class QIODevice;

namespace stowline {

class ZoomMeetingRecord;

// Shared by a running audit and whoever watches it: what has been checked so
// far, and a request to stop. The hashing reads `cancelled` between blocks,
// so a request takes effect within one block.
struct AuditProgress {
    std::atomic<bool> cancelled{false};
    std::atomic<int> filesChecked{0};
    std::atomic<qint64> bytesHashed{0};
};

// What an audit that was asked to stop throws: nothing of it is a result.
class AuditCancelled : public std::exception {
public:
    const char* what() const noexcept override { return "The audit was cancelled"; }
};

// MD5 and SHA-256 of a stream, computed in one pass.
struct StreamDigest {
    qint64 bytes = 0;
    QString md5;    // 32 lower-case hex digits; empty when reading failed
    QString sha256; // 64 lower-case hex digits; empty when reading failed
    bool ok = false;
    QString error;          // the device's error text when reading failed
    bool cancelled = false; // stopped on request before the end: no digests
};

// Reads `device` (already open for reading) front to back once, in blocks of
// `blockSize` bytes. Streams longer than one block are hashed on two threads
// of their own, MD5 and SHA-256 side by side over the same blocks, while the
// calling thread reads; memory stays at a few blocks whatever the size. Blocks
// the calling thread until the end of the stream: run it on a worker. A read
// that returns no data ends the stream (files, buffers; not sockets).
// With `progress`, every block read is counted there, and a cancellation
// stops the reading after the current block.
StreamDigest digestStream(QIODevice& device, qint64 blockSize = 1 << 20,
                          AuditProgress* progress = nullptr);

// The outcome of checking one archived file. Built by
// FileIntegrityService::verifyFile.
class FileIntegrityResult {
public:
    struct Fields {
        QString fileName;
        QString filePath;
        qint64 expectedSize = 0;
        qint64 actualSize = 0;
        QString md5;
        QString sha256;
        bool exists = false;
        bool sizeMatches = false;
        bool isVerified = false;
        QString message;
    };

    FileIntegrityResult() = default;
    explicit FileIntegrityResult(Fields fields)
        : _f(std::move(fields)) {}

    const QString& fileName() const { return _f.fileName; }
    const QString& filePath() const { return _f.filePath; }
    qint64 expectedSize() const { return _f.expectedSize; }
    qint64 actualSize() const { return _f.actualSize; }
    const QString& md5() const { return _f.md5; }
    const QString& sha256() const { return _f.sha256; }
    bool exists() const { return _f.exists; }
    bool sizeMatches() const { return _f.sizeMatches; }
    bool isVerified() const { return _f.isVerified; }
    const QString& message() const { return _f.message; }

private:
    Fields _f;
};

// The outcome of checking every archived file of one meeting. Built by
// FileIntegrityService::verifyMeeting.
class MeetingIntegrityReport {
public:
    struct Fields {
        QString meetingId;
        QString topic;
        QDateTime startTime;
        qint64 totalSize = 0;
        QList<FileIntegrityResult> files;
        bool isEligible = false;
        QStringList notes;
        // Zoom's id of this one recording (instances of a recurring meeting
        // share the meeting id, each has a UUID of its own).
        QString uuid;
        // Every file verified, but another recording of the same meeting id
        // must be retained: not eligible (see heldBackBy).
        bool heldBack = false;
    };

    MeetingIntegrityReport() = default;
    explicit MeetingIntegrityReport(Fields fields)
        : _f(std::move(fields)) {}

    const QString& meetingId() const { return _f.meetingId; }
    const QString& topic() const { return _f.topic; }
    const QDateTime& startTime() const { return _f.startTime; }
    qint64 totalSize() const { return _f.totalSize; }
    const QList<FileIntegrityResult>& files() const { return _f.files; }
    bool isEligible() const { return _f.isEligible; }
    const QStringList& notes() const { return _f.notes; }
    const QString& uuid() const { return _f.uuid; }
    bool isHeldBack() const { return _f.heldBack; }

    // This meeting, whose files all verified, held back because `retained`,
    // another recording of its meeting id, must stay in Zoom: a removal by
    // meeting id could reach either. Not eligible; its first note says why.
    MeetingIntegrityReport heldBackBy(const MeetingIntegrityReport& retained) const;

private:
    Fields _f;
};

// The digests the backup recorded for a file when it downloaded it (the
// archive folder's MD5SUMS and SHA256SUMS); empty where none was recorded.
struct RecordedDigests {
    QString md5;
    QString sha256;
    bool isEmpty() const { return md5.isEmpty() && sha256.isEmpty(); }
};

// Checks the off-site copy of a file that verified locally, by its size and
// digests: empty when the copy is there whole, else why it is not (for the
// user).
using RemoteCopyCheck = std::function<QCoro::Task<QString>(QString localPath, qint64 size,
                                                           QString md5, QString sha256)>;

// Proves that the local archive holds a meeting's recordings completely:
// every expected file exists, has Zoom's byte size, and gets its MD5 and
// SHA-256. Holds no state. Files are read on worker threads; the calling
// (interface) thread only awaits.
class FileIntegrityService {
public:
    static QString sanitizeFileName(const QString& text);

    // Checks each file of the meeting at its archive path under
    // `archiveFolder`, one after another. With `progress`: see verifyFile.
    // A file whose digests were recorded at download (the meeting folder's
    // MD5SUMS and SHA256SUMS) is verified only when both still match. With
    // `remote` (off-site copies are kept), a meeting whose files all verified
    // is eligible only when each file's off-site copy checks too.
    QCoro::Task<MeetingIntegrityReport> verifyMeeting(ZoomMeetingRecord meeting,
                                                      QString archiveFolder,
                                                      std::shared_ptr<AuditProgress> progress = {},
                                                      RemoteCopyCheck remote = {}) const;

    // Never throws for the file's sake: a missing or unreadable file is a
    // result. With `progress`, the file and its bytes are counted there, and a
    // cancellation throws AuditCancelled.
    QCoro::Task<FileIntegrityResult> verifyFile(QString path, qint64 expectedSize, QString fileName,
                                                std::shared_ptr<AuditProgress> progress = {},
                                                RecordedDigests recorded = {}) const;

    // What verifyFile does, on the calling thread.
    static FileIntegrityResult verifyFileBlocking(const QString& path, qint64 expectedSize,
                                                  const QString& fileName,
                                                  AuditProgress* progress = nullptr,
                                                  const RecordedDigests& recorded = {});

    // The message of a file whose content no longer has its recorded digest.
    static QString contentChangedMessage(bool sha256Differs);
};

} // namespace stowline
