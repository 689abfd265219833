#pragma once

#include "database/remote_copies.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace stowline {

class AppDatabase;
class Download;

// Where off-site copies go (an S3 bucket and prefix). Errors are thrown as
// AppError with a text for the user: never a key, a signature or a header.
class RemoteCopyTarget {
public:
    virtual ~RemoteCopyTarget() = default;
    // What the user knows the destination by, e.g. "s3://bucket/prefix".
    virtual QString destination() const = 0;
    // The object key of a file at this "/"-separated path under the archive.
    virtual QString objectKeyFor(const QString& relativePath) const = 0;
    // Uploads the file with its digests in the object's metadata, continuing
    // an upload of the same key that an earlier run left unfinished.
    // `progress` gets the bytes the server holds so far.
    virtual QCoro::Task<void> upload(QString localFile, QString key, QString md5Hex,
                                     QString sha256Hex, std::function<void(qint64)> progress) = 0;
    // Throws unless the object is there with this size and these digests.
    virtual QCoro::Task<void> check(QString key, qint64 size, QString md5Hex,
                                    QString sha256Hex) = 0;
};

// The off-site copy of a file at `relativePath` under the archive, checked
// by its size and digests: empty when it is there whole, else why not.
QCoro::Task<QString> checkOffsiteCopy(std::shared_ptr<RemoteCopyTarget> target,
                                      QString relativePath, qint64 size, QString md5Hex,
                                      QString sha256Hex);

// Keeps an off-site copy of every completed, digested file: each is queued
// in the table "remote_copies", uploaded (at most kParallel at once), then
// checked against its size and digests, and shown "mirrored"; a failure is
// shown on the file's row with its reason and tried again only when asked.
// Uploads left unfinished by an earlier run are taken up again by
// resumeLeft(); the target continues them from the parts it holds.
class MirrorService : public QObject {
    Q_OBJECT
public:
    static constexpr int kParallel = 2;
    // The target the settings name now; null when mirroring is off. Asked
    // again for every file, so a change in Settings applies to the next one.
    using TargetSource = std::function<QCoro::Task<std::shared_ptr<RemoteCopyTarget>>()>;
    // A local file's "/"-separated path under the archive folder; empty when
    // it lies outside it (not copied).
    using RelativePath = std::function<QCoro::Task<QString>(QString localPath)>;

    MirrorService(AppDatabase& database, TargetSource target, RelativePath relativePath,
                  QObject* parent = nullptr);
    ~MirrorService() override;

    // Copies a completed row's file; completes when its copy is mirrored or
    // failed, or at once when mirroring is off or the row has no digests.
    // A call for a file being copied joins that copy.
    QCoro::Task<void> copy(Download row);
    // Queued and uploading copies of an earlier run, started again (not
    // awaited). How many.
    QCoro::Task<int> resumeLeft();
    // A failed copy, queued again. Whether there was one.
    QCoro::Task<bool> retry(QString path);
    // Copies queued or under way in this process.
    int pending() const { return int(_running.size()); }
    // Completes once no copy is queued or under way (at once when none is).
    QCoro::Task<void> drained();

private:
    struct Job;
    QCoro::Task<void> _run(std::shared_ptr<Job> job);
    QCoro::Task<void> _upload(Job& job);
    QCoro::Task<void> _takeSlot();
    void _releaseSlot();

    AppDatabase& _database;
    TargetSource _target;
    RelativePath _relativePath;
    QHash<QString, std::shared_ptr<Job>> _running;
    int _active = 0;
    QList<std::function<void()>> _waiting;
    QList<std::function<void()>> _drainWaiters;
    bool _closing = false; // the service is being destroyed
};

} // namespace stowline
