/*
 * Copies finished downloads to a remote target, with one job at a time for each local path. copy()
 * enters a job in _running or joins the one already there, _run() repeats _upload() for as long as
 * the job was asked for again, and _upload() keeps the copy's database row in step with the
 * transfer. _takeSlot() and _releaseSlot() limit how many jobs transfer at once. The service may
 * be destroyed while a coroutine is suspended, which is why the longer ones keep a QPointer to it
 * and test it after waiting.
 */
#include "mirror_service.h"

#include "base/app_error.h"
#include "database/database.h"
#include "engine/deferred.h"

#include <QDebug>
#include <QPointer>

namespace stowline {

// The work for one path, shared by the callers waiting for it. A joining copy() replaces row,
// which takes effect in the next round, because _upload() works on its own copy of it.
struct MirrorService::Job {
    Download row;
    QList<engine::Deferred<bool>> waiters;
    bool again = false; // asked for again while running: run once more
};

// The target reports a missing or different object by throwing, and the text of that exception
// becomes the result. An empty path is answered without touching the target, which must otherwise
// not be null.
QCoro::Task<QString> checkOffsiteCopy(std::shared_ptr<RemoteCopyTarget> target,
                                      QString relativePath, qint64 size, QString md5Hex,
                                      QString sha256Hex) {
    if (relativePath.isEmpty()) {
        co_return QStringLiteral("the file is outside the archive folder.");
    }
    try {
        co_await target->check(target->objectKeyFor(relativePath), size, md5Hex, sha256Hex);
    } catch (const std::exception& e) {
        co_return errorText(e);
    }
    co_return QString();
}

MirrorService::MirrorService(AppDatabase& database, TargetSource target, RelativePath relativePath,
                             QObject* parent)
    : QObject(parent)
    , _database(database)
    , _target(std::move(target))
    , _relativePath(std::move(relativePath)) {}

MirrorService::~MirrorService() {
    // Set before the waiters are woken: drained() loops while _running has entries, and the
    // destructor does not remove them.
    _closing = true;
    // Whoever still waits for a copy is told it ended; the rows stay
    // "queued" or "uploading" for resumeLeft() of the next run.
    for (const auto& job : std::as_const(_running)) {
        for (const auto& waiter : std::as_const(job->waiters)) {
            waiter.set(false);
        }
    }
    for (const auto& wake : std::as_const(_waiting)) {
        wake();
    }
    for (const auto& wake : std::as_const(_drainWaiters)) {
        wake();
    }
}

// Both digests are required because the checks in _upload() compare against them; a row without
// them leaves no trace in the table.
QCoro::Task<void> MirrorService::copy(Download row) {
    if (row.status() != DownloadStatus::completed || row.md5().isEmpty() ||
        row.sha256().isEmpty()) {
        co_return;
    }
    engine::Deferred<bool> done;
    // The round under way ends with the old row, then one more round uses the newest. Three calls
    // during one round therefore cause one extra round, not three, and all three callers are
    // released after it.
    if (const auto running = _running.constFind(row.path()); running != _running.cend()) {
        (*running)->waiters.append(done);
        (*running)->row = row;
        (*running)->again = true;
        co_await done;
        co_return;
    }
    auto job = std::make_shared<Job>();
    job->row = std::move(row);
    job->waiters.append(done);
    _running.insert(job->row.path(), job);
    // Not awaited: a QCoro task starts at the call and carries on when its Task object is dropped.
    // The job must already be in _running, since a run that never suspends removes it before this
    // returns.
    _run(job);
    co_await done;
}

// Holding the job by shared_ptr keeps the reference given to _upload() valid even after the
// service and its _running are gone.
QCoro::Task<void> MirrorService::_run(std::shared_ptr<Job> job) {
    QPointer<MirrorService> self(this);
    do {
        // Cleared before the upload, so that a request arriving during it is still seen by the
        // loop condition.
        job->again = false;
        try {
            co_await _upload(*job);
        } catch (const std::exception& e) {
            // Failed transfers and checks are stored on the row by _upload() itself. What arrives
            // here, such as an error from a database call, is only logged, and the waiters are
            // still released.
            qWarning().noquote()
                << QStringLiteral("Off-site copy of %1: %2").arg(job->row.path(), errorText(e));
        }
        if (!self) {
            co_return;
        }
    } while (job->again);
    // There is no co_await between the last test of again and this removal, so no caller can join
    // a job that has stopped looking. With the entry gone before the waiters wake, one that calls
    // copy() again starts a new job.
    _running.remove(job->row.path());
    for (const auto& waiter : std::as_const(job->waiters)) {
        waiter.set(true);
    }
    if (_running.isEmpty()) {
        // The list is taken out first, so a drained() that registers again while being woken does
        // not alter the list being walked.
        for (const auto& wake : std::exchange(_drainWaiters, {})) {
            wake();
        }
    }
}

QCoro::Task<void> MirrorService::drained() {
    // Tested again after each wake, because a new copy may have started before this coroutine
    // resumes.
    while (!_closing && !_running.isEmpty()) {
        engine::Deferred<bool> empty;
        _drainWaiters.append([empty] { empty.set(true); });
        co_await empty;
    }
}

// Callers beyond kParallel queue in order of arrival. With both slots taken, a third waits; the
// next release wakes it and _active stays 2.
QCoro::Task<void> MirrorService::_takeSlot() {
    if (_active < kParallel) {
        ++_active;
        co_return;
    }
    engine::Deferred<bool> place;
    _waiting.append([place] { place.set(true); });
    co_await place;
    // The slot was handed over by _releaseSlot (the count stays).
}

// Passing the slot on without lowering the count keeps a newcomer from taking it before the woken
// waiter resumes.
void MirrorService::_releaseSlot() {
    if (!_waiting.isEmpty()) {
        _waiting.takeFirst()();
        return;
    }
    --_active;
}

QCoro::Task<void> MirrorService::_upload(Job& job) {
    QPointer<MirrorService> self(this);
    const Download row = job.row;
    std::shared_ptr<RemoteCopyTarget> target;
    // The reason is carried out of the handler because C++ does not allow co_await inside a catch
    // block; failure below does the same.
    QString unusable;
    try {
        target = co_await _target();
    } catch (const std::exception& e) {
        unusable = errorText(e);
    }
    if (!unusable.isEmpty()) {
        // Mirroring is on but cannot be used (no keys): the row says why.
        if (self) {
            co_await _database.putRemoteCopy(RemoteCopy{.path = row.path(),
                                                        .status = RemoteCopyStatus::failed,
                                                        .totalSize = row.totalSize(),
                                                        .failureReason = unusable});
        }
        co_return;
    }
    if (!self || !target) {
        co_return; // mirroring is off
    }
    const QString relative = co_await _relativePath(row.path());
    if (!self || relative.isEmpty()) {
        co_return;
    }
    RemoteCopy copy{
        .path = row.path(),
        .destination = target->destination(),
        .objectKey = target->objectKeyFor(relative),
        .status = RemoteCopyStatus::queued,
        .progress = 0,
        .totalSize = row.totalSize(),
    };
    // Stored before waiting for a slot, so that resumeLeft() finds the copy if the process ends
    // while it is still queued.
    co_await _database.putRemoteCopy(copy);
    if (!self) {
        co_return;
    }
    co_await _takeSlot();
    if (!self) {
        co_return;
    }
    // Gives the slot back on every way out from here, early returns and exceptions included, and
    // does nothing once the service is gone.
    struct Slot {
        QPointer<MirrorService> service;
        ~Slot() {
            if (service) {
                service->_releaseSlot();
            }
        }
    } slot{self};
    co_await _database.setRemoteCopyStatus(row.path(), RemoteCopyStatus::uploading);
    QString failure;
    try {
        // A copy already there whole (an earlier run's, or another
        // machine's) is not sent again.
        bool there = false;
        try {
            co_await target->check(copy.objectKey, row.totalSize(), row.md5(), row.sha256());
            // Any error counts as "not there", even a failed connection: the upload is then tried
            // and reports the real problem.
            there = true;
        } catch (const std::exception&) {
        }
        if (!self) {
            co_return;
        }
        if (there) {
            co_await _database.recordRemoteProgress(row.path(), row.totalSize());
            co_await _database.setRemoteCopyStatus(row.path(), RemoteCopyStatus::mirrored);
            co_return;
        }
        AppDatabase* database = &_database;
        const QString path = row.path();
        // The progress callback is an ordinary function and cannot wait for the database, so these
        // records are started and not awaited.
        co_await target->upload(row.path(), copy.objectKey, row.md5(), row.sha256(),
                                [database, path, self](qint64 sent) {
                                    if (self) {
                                        database->recordRemoteProgress(path, sent);
                                    }
                                });
        if (!self) {
            co_return;
        }
        // An upload that returns normally is not yet proof; only this check leads to "mirrored".
        co_await target->check(copy.objectKey, row.totalSize(), row.md5(), row.sha256());
    } catch (const std::exception& e) {
        failure = errorText(e);
    }
    if (!self) {
        co_return;
    }
    if (failure.isEmpty()) {
        co_await _database.recordRemoteProgress(row.path(), row.totalSize());
        co_await _database.setRemoteCopyStatus(row.path(), RemoteCopyStatus::mirrored);
    } else {
        co_await _database.setRemoteCopyStatus(row.path(), RemoteCopyStatus::failed, failure);
    }
}

// A row whose download is gone or no longer completed is deleted, as there is nothing left to
// copy. The result counts the calls made to copy(), not the copies that succeed.
QCoro::Task<int> MirrorService::resumeLeft() {
    QPointer<MirrorService> self(this);
    const QList<RemoteCopy> left =
        co_await _database.remoteCopies({RemoteCopyStatus::queued, RemoteCopyStatus::uploading});
    int started = 0;
    for (const RemoteCopy& unfinished : left) {
        if (!self) {
            co_return started;
        }
        const std::optional<Download> row = co_await _database.downloadAt(unfinished.path);
        if (!self) {
            co_return started;
        }
        if (!row || row->status() != DownloadStatus::completed) {
            co_await _database.deleteRemoteCopy(unfinished.path);
            continue;
        }
        copy(*row);
        ++started;
    }
    co_return started;
}

// A queued or uploading copy gives false, so asking repeatedly does not add rounds. True means
// only that the row was handed to copy(), whose outcome is not awaited.
QCoro::Task<bool> MirrorService::retry(QString path) {
    QPointer<MirrorService> self(this);
    const std::optional<RemoteCopy> failed = co_await _database.remoteCopyAt(path);
    if (!self || !failed || failed->status != RemoteCopyStatus::failed) {
        co_return false;
    }
    const std::optional<Download> row = co_await _database.downloadAt(path);
    if (!self || !row) {
        co_return false;
    }
    copy(*row);
    co_return true;
}

} // namespace stowline
