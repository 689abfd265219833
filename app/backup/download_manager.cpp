#include "download_manager.h"

#include "account/secure_credential_manager.h"
#include "account/zoom_endpoints.h"
#include "backup/archive_lock.h"
#include "backup/local_storage.h"
#include "backup/s3_client.h"
#include "backup/storage_destination.h"
#include "backup/transfer_decision.h"
#include "backup/transfer_digest.h"
#include "backup/transfer_steps.h"
#include "base/app_error.h"
#include "base/checksum_files.h"
#include "base/clock.h"
#include "base/io_worker.h"
#include "database/database.h"
#include "net/http_client.h"
#include "net/retry_wait.h"
#include "platform/file_lock.h"
#include "platform/guarded_folder.h"
#include "platform/platform_error.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QPointer>

#include <tuple>

namespace stowline {

// One transfer's state across its tries.
struct DownloadManager::Transfer {
    TransferRequest request;
    qint64 knownTotal = 0;
    // Digests of the bytes written so far, kept from one try to the next
    // while the next goes on where this one's bytes end.
    std::unique_ptr<TransferDigest> digest;
    // Why the last try failed, and what to wait before the next.
    QString reason;
    std::chrono::milliseconds wait{0};
    int failures = 0;
    // The most bytes the file had on disk so far: a try is progress only
    // when it takes the file beyond them (a host that ignores Range and cuts
    // the file short at the same place does not loop without waits).
    qint64 best = 0;
    // Had a turn already: a later try goes ahead of the files still waiting.
    bool hadTurn = false;
    // What the user asked of this transfer.
    std::shared_ptr<Control> control;
    // "completed" or "failed" was written: a stop asked for after that
    // changes nothing.
    bool recorded = false;

    const QString& path() const { return request.localPath; }
    bool stopped() const;
    // The wait after a failed try that names none of its own.
    std::chrono::milliseconds usualWait() const { return std::chrono::seconds((failures + 1) * 2); }
    TryOutcome failedTry(QString why, std::chrono::milliseconds after) {
        reason = std::move(why);
        wait = after;
        return TryOutcome::Failed;
    }
};

// One try's state: where its bytes go, where it asked the file from, how
// far the file got, and what it holds open.
struct DownloadManager::Attempt {
    bool local = true;
    qint64 requestFrom = 0;
    qint64 offset = 0;
    std::shared_ptr<HttpBodyStream> stream;
    std::unique_ptr<StorageWriter> writer;
};

// What the user asked of one transfer, and how to wake it from its wait.
struct DownloadManager::Control {
    Stop stop = Stop::None;
    // Calls that joined the transfer or wait for it to stop; set when it ends.
    QList<engine::Deferred<bool>> waiters;
    bool ended = false;
    // Ends the wait the transfer is in (a turn, a look-up, a back-off).
    std::function<void()> interrupt;
    // The body being received, cancelled by a stop.
    std::shared_ptr<HttpBodyStream> stream;
};

bool DownloadManager::Transfer::stopped() const {
    return control && control->stop != Stop::None;
}

// Makes a wait of the transfer one that a stop ends, while it lasts.
class DownloadManager::StopHook {
public:
    StopHook(Control& control, std::function<void()> interrupt)
        : _control(control) {
        _control.interrupt = std::move(interrupt);
    }
    StopHook(const StopHook&) = delete;
    StopHook& operator=(const StopHook&) = delete;
    ~StopHook() { _control.interrupt = {}; }

private:
    Control& _control;
};

namespace {

// Thrown inside a try when the user stopped the transfer: what was received
// is dropped, the writer closed, and nothing more is written.
struct TransferStopped {};

template <typename T> struct Outcome {
    std::optional<T> value; // neither: the wait was stopped
    std::exception_ptr error;
};

// Runs `task` on its own and hands its outcome to `out`, unless `out` was
// set (stopped) before; then a result goes to `late`.
template <typename T>
QCoro::Task<void> feed(QCoro::Task<T> task, engine::Deferred<Outcome<T>> out,
                       std::function<void(T&)> late) {
    Outcome<T> outcome;
    try {
        outcome.value.emplace(co_await std::move(task));
    } catch (...) {
        outcome.error = std::current_exception();
    }
    if (out.isSet()) {
        if (outcome.value && late) {
            late(*outcome.value);
        }
        co_return;
    }
    out.set(std::move(outcome));
}

QCoro::Task<bool> sleepFor(Clock& clock, std::chrono::milliseconds duration) {
    co_await clock.sleep(duration);
    co_return true;
}

} // namespace

template <typename T>
QCoro::Task<std::optional<T>> DownloadManager::_unlessStopped(std::shared_ptr<Control> control,
                                                              QCoro::Task<T> task,
                                                              std::function<void(T&)> late) {
    engine::Deferred<Outcome<T>> out;
    feed<T>(std::move(task), out, std::move(late));
    Outcome<T> outcome;
    {
        StopHook hook(*control, [out]() { out.set(Outcome<T>{}); });
        if (control->stop != Stop::None) {
            out.set(Outcome<T>{});
        }
        outcome = co_await out;
    }
    if (outcome.error) {
        std::rethrow_exception(outcome.error);
    }
    co_return std::move(outcome.value);
}

// A place in line for a slot, and then the slot, until released or until the
// try that asked for it ends: a place not reached yet leaves the line, a slot
// goes to the next in line.
class DownloadManager::Hold {
public:
    explicit Hold(DownloadManager* manager)
        : _manager(manager) {}
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    ~Hold() { release(); }
    void take(Slots& pool, engine::Deferred<bool> place) {
        _slots = &pool;
        _place = std::move(place);
    }
    // Resumes once the slot is this try's (true), or the place was given up.
    const engine::Deferred<bool>& place() const { return _place; }
    // Leaves the line before the slot came (the transfer was stopped); the
    // wait for the place ends at once.
    void abandon() {
        if (_slots && !_place.isSet()) {
            _slots->waiting.removeOne(_place);
            _slots = nullptr;
            _place.set(false);
        }
    }
    void release() {
        if (_slots && _manager) {
            if (_place.isSet()) {
                _manager->_release(*_slots);
            } else {
                _slots->waiting.removeOne(_place);
            }
        }
        _slots = nullptr;
    }

private:
    QPointer<DownloadManager> _manager;
    Slots* _slots = nullptr;
    engine::Deferred<bool> _place;
};

// Counts a try among those waiting for a turn until it has one or gives up.
class DownloadManager::WaitingForTurn {
public:
    explicit WaitingForTurn(DownloadManager* manager)
        : _manager(manager) {
        ++_manager->_waitingForTurn;
    }
    WaitingForTurn(const WaitingForTurn&) = delete;
    WaitingForTurn& operator=(const WaitingForTurn&) = delete;
    ~WaitingForTurn() { end(); }
    void end() {
        if (_manager && _counted) {
            --_manager->_waitingForTurn;
        }
        _counted = false;
    }

private:
    QPointer<DownloadManager> _manager;
    bool _counted = true;
};

DownloadManager::DownloadManager(HttpClient& http, UrlLookup urlLookup,
                                 SecureCredentialManager& credentials, LocalStorage& local,
                                 FallbackStorage& fallback, AppDatabase& database, Clock& clock,
                                 QObject* parent)
    : QObject(parent)
    , _http(http)
    , _urlLookup(std::move(urlLookup))
    , _credentials(credentials)
    , _local(local)
    , _fallback(fallback)
    , _database(database)
    , _clock(clock) {}

DownloadManager::~DownloadManager() = default;

void DownloadManager::setParallelLimit(int limit) {
    _limit = std::clamp(limit, kMinParallel, kMaxParallel);
    _startWaiting();
}

QCoro::Task<void> DownloadManager::_readParallelLimit() {
    QPointer<DownloadManager> self(this);
    std::optional<QString> stored;
    try {
        stored = co_await _credentials.readPlain(kParallelKey);
    } catch (const std::exception& e) {
        qDebug().noquote()
            << QStringLiteral("Parallel downloads setting unreadable: %1").arg(errorText(e));
    }
    if (!self) {
        co_return;
    }
    bool ok = false;
    const int value = stored.value_or(QString()).toInt(&ok);
    setParallelLimit(ok ? value : kDefaultParallel);
}

void DownloadManager::_reserve(Slots& pool, Hold& hold, bool first) {
    engine::Deferred<bool> place;
    if (pool.active < _limit && pool.waiting.isEmpty()) {
        ++pool.active;
        place.set(true);
    } else if (first) {
        pool.waiting.prepend(place);
    } else {
        pool.waiting.append(place);
    }
    hold.take(pool, std::move(place)); // _startWaiting() sets it when the slot is free
}

void DownloadManager::_release(Slots& pool) {
    --pool.active;
    _startWaiting();
}

void DownloadManager::_startWaiting() {
    for (Slots* pool : {&_turns, &_lookups}) {
        while (pool->active < _limit && !pool->waiting.isEmpty()) {
            const engine::Deferred<bool> next = pool->waiting.takeFirst();
            ++pool->active;
            next.set(true);
        }
    }
}

// The transfer's turn to move bytes; a look-up slot it held goes with it (so
// no more than parallelLimit() files have looked ahead at any time). The row
// shows "downloading" from its first turn on.
QCoro::Task<void> DownloadManager::_takeTurn(Transfer& t, Hold& turn, Hold& lookup,
                                             WaitingForTurn& waiting) {
    QPointer<DownloadManager> self(this);
    if (t.stopped()) {
        co_return;
    }
    {
        StopHook hook(*t.control, [&turn]() { turn.abandon(); });
        co_await turn.place();
    }
    if (!self || t.stopped()) {
        co_return;
    }
    lookup.release();
    waiting.end();
    if (!t.hadTurn) {
        t.hadTurn = true;
        co_await _database.setStatus(t.path(), DownloadStatus::downloading);
    }
}

QCoro::Task<QString> DownloadManager::_getUrlWithBackoff(QString meetingId, QString fileId,
                                                         QString meetingUuid) {
    QPointer<DownloadManager> self(this);
    int failures = 0;
    while (failures < kUrlLookups) {
        std::chrono::milliseconds delay{0};
        try {
            QString url = co_await _urlLookup(meetingId, meetingUuid, fileId);
            co_return url;
        } catch (const HttpError& e) {
            // A 401 was the catalogue client's to renew; it is final here.
            if (!RetryWait::isRefusal(e.status()) || !self) {
                throw;
            }
            failures += 1;
            delay = RetryWait::after(failures, e, _clock.nowMs());
        }
        qDebug().noquote()
            << QStringLiteral("Rate limited or expired. Retrying in %1ms...").arg(delay.count());
        co_await _clock.sleep(delay);
        if (!self) {
            throw AppError(QStringLiteral("The backup was stopped"));
        }
    }
    throw AppError(QStringLiteral("Max retry attempts reached for Zoom API."));
}

QCoro::Task<void> DownloadManager::downloadRecording(TransferRequest request) {
    QPointer<DownloadManager> self(this);
    const QString localPath = request.localPath;
    while (const std::shared_ptr<Control> under = _running.value(localPath)) {
        // Already under way: a second writer on the same file would interleave
        // bytes. Wait for the running transfer instead; one the user is
        // stopping is let stop, and this call starts anew.
        const bool stopping = under->stop != Stop::None;
        co_await _ended(under);
        if (!self) {
            co_return;
        }
        if (!stopping) {
            co_return;
        }
    }
    const auto control = std::make_shared<Control>();
    _running.insert(localPath, control);
    std::exception_ptr failure;
    try {
        co_await _run(std::move(request), control);
    } catch (...) {
        failure = std::current_exception();
    }
    if (self && _running.value(localPath) == control) {
        _running.remove(localPath);
    }
    control->ended = true;
    for (const auto& w : std::exchange(control->waiters, {})) {
        w.set(true);
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

QCoro::Task<int> DownloadManager::resumeLeftTransfers() {
    QPointer<DownloadManager> self(this);
    const QList<Download> rows = co_await _database.runningTransfers();
    int started = 0;
    for (const Download& row : rows) {
        if (!self) {
            break;
        }
        if (_running.contains(row.path())) {
            continue;
        }
        // Not awaited: each runs as its own task, in the rows' order.
        _resuming.insert(row.path());
        downloadRecording(TransferRequest::ofRow(row));
        ++started;
    }
    co_return started;
}

void DownloadManager::_requestStop(Control& control, Stop stop) {
    if (stop <= control.stop) {
        return;
    }
    const bool first = control.stop == Stop::None;
    control.stop = stop;
    if (!first) {
        return; // woken already
    }
    if (control.stream) {
        control.stream->cancel();
    }
    if (auto wake = std::exchange(control.interrupt, {})) {
        wake();
    }
}

QCoro::Task<void> DownloadManager::_ended(std::shared_ptr<Control> control) {
    if (control->ended) {
        co_return; // ended while the caller waited for another
    }
    engine::Deferred<bool> done;
    control->waiters.append(done);
    co_await done;
}

QCoro::Task<bool> DownloadManager::pause(QString localPath) {
    if (const auto control = _running.value(localPath)) {
        _requestStop(*control, Stop::Pause);
        co_await _ended(control);
        const auto row = co_await _database.downloadAt(localPath);
        co_return row && row->status() == DownloadStatus::paused;
    }
    // A row left under way with no transfer behind it here (one waiting for
    // another process's backup to end) is paused as it is.
    co_return co_await _database.setStatusIf(localPath, DownloadStatus::paused,
                                             {DownloadStatus::downloading, DownloadStatus::queued});
}

QCoro::Task<bool> DownloadManager::resume(QString localPath) {
    QPointer<DownloadManager> self(this);
    if (const auto control = _running.value(localPath); control && control->stop == Stop::Pause) {
        co_await _ended(control); // a pause still under way
    }
    const auto row = co_await _database.downloadAt(localPath);
    if (!self || !row || row->status() != DownloadStatus::paused) {
        co_return false;
    }
    // Not awaited: it joins the queue like any new transfer.
    downloadRecording(TransferRequest::ofRow(*row));
    co_return true;
}

QCoro::Task<bool> DownloadManager::cancel(QString localPath) {
    if (const auto control = _running.value(localPath)) {
        _requestStop(*control, Stop::Cancel);
        co_await _ended(control);
        co_return !(co_await _database.downloadAt(localPath)).has_value();
    }
    co_return co_await _cancelIdle(localPath);
}

QCoro::Task<bool> DownloadManager::remove(QString localPath) {
    co_return co_await _database.deleteRow(localPath, {DownloadStatus::failed});
}

QCoro::Task<int> DownloadManager::pauseAll() {
    QPointer<DownloadManager> self(this);
    // Every flag first: a turn given up by one goes to the next in line,
    // which must find itself stopped already.
    QList<std::shared_ptr<Control>> stopping;
    for (const auto& control : std::as_const(_running)) {
        if (control->stop == Stop::None) {
            control->stop = Stop::Pause;
            stopping.append(control);
        }
    }
    for (const auto& control : std::as_const(stopping)) {
        if (control->stream) {
            control->stream->cancel();
        }
        if (auto wake = std::exchange(control->interrupt, {})) {
            wake();
        }
    }
    for (const auto& control : std::as_const(stopping)) {
        co_await _ended(control);
    }
    if (!self) {
        co_return int(stopping.size());
    }
    int paused = int(stopping.size());
    const auto left = co_await _database.runningTransfers();
    for (const Download& row : left) {
        if (!self || _running.contains(row.path())) {
            continue;
        }
        paused +=
            co_await _database.setStatusIf(row.path(), DownloadStatus::paused,
                                           {DownloadStatus::downloading, DownloadStatus::queued});
    }
    co_return paused;
}

QCoro::Task<int> DownloadManager::resumeAll() {
    QPointer<DownloadManager> self(this);
    const auto rows = co_await _database.downloadsWithStatus({DownloadStatus::paused});
    int started = 0;
    for (const Download& row : rows) {
        if (!self) {
            break;
        }
        started += co_await resume(row.path());
    }
    co_return started;
}

QCoro::Task<int> DownloadManager::retryFailed() {
    QPointer<DownloadManager> self(this);
    const auto rows = co_await _database.downloadsWithStatus({DownloadStatus::failed});
    int started = 0;
    for (const Download& row : rows) {
        if (!self) {
            break;
        }
        downloadRecording(TransferRequest::ofRow(row));
        ++started;
    }
    co_return started;
}

QCoro::Task<bool> DownloadManager::_cancelIdle(QString localPath) {
    QPointer<DownloadManager> self(this);
    const auto row = co_await _database.downloadAt(localPath);
    if (!self || !row || row->status() == DownloadStatus::completed) {
        co_return false;
    }
    // Under the file's lock, taken as a transfer takes it: a file another
    // process is writing is not deleted under it.
    const bool removed = co_await runOnIoThread([localPath]() {
        if (!QFileInfo(QFileInfo(localPath).absolutePath()).exists()) {
            return true; // no folder, no file
        }
        try {
            const auto folder = platform::GuardedFolder::openParentOf(localPath, false);
            const QString name = QFileInfo(localPath).fileName();
            auto [state, lock] = platform::FileLock::tryLock(
                folder, QFileInfo(transferLockFile(localPath)).fileName());
            if (state == platform::FileLock::State::busy) {
                qWarning().noquote()
                    << QStringLiteral("Cancel refused: %1: %2").arg(localPath, fileBusyMessage());
                return false;
            }
            folder.remove(name);
        } catch (const platform::PlatformError& e) {
            // The row goes all the same; the file stays where it cannot be reached.
            qWarning().noquote() << QStringLiteral("Cancel: the partial file %1 stays: %2")
                                        .arg(localPath, e.message());
        }
        return true;
    });
    if (!self || !removed) {
        co_return false;
    }
    co_return co_await _database.deleteRow(localPath,
                                           {DownloadStatus::downloading, DownloadStatus::queued,
                                            DownloadStatus::paused, DownloadStatus::failed});
}

QCoro::Task<void> DownloadManager::_applyStop(const QString& path, Stop stop) {
    if (stop == Stop::Pause) {
        co_await _database.setStatusIf(path, DownloadStatus::paused,
                                       {DownloadStatus::downloading, DownloadStatus::queued});
        co_return;
    }
    const QString name = QFileInfo(path).fileName();
    try {
        co_await runOnIoThread([path, name]() {
            if (QFileInfo(QFileInfo(path).absolutePath()).exists()) {
                platform::GuardedFolder::openParentOf(path, false).remove(name);
            }
        });
    } catch (const platform::PlatformError& e) {
        qWarning().noquote()
            << QStringLiteral("Cancel: the partial file %1 stays: %2").arg(path, e.message());
    }
    co_await _database.deleteRow(path, {DownloadStatus::downloading, DownloadStatus::queued,
                                        DownloadStatus::paused, DownloadStatus::failed});
}

QCoro::Task<void> DownloadManager::_resumeWhenArchiveFree() {
    if (_resumeRetryPending) {
        co_return;
    }
    _resumeRetryPending = true;
    QPointer<DownloadManager> self(this);
    co_await _clock.sleep(kBusyResumeRetry);
    if (!self) {
        co_return;
    }
    _resumeRetryPending = false;
    try {
        co_await resumeLeftTransfers();
    } catch (const std::exception& e) {
        qWarning().noquote() << "Download: the left transfers cannot be read:" << errorText(e);
    }
}

void DownloadManager::_reportArchiveBusy(const QString& message) {
    constexpr qint64 kQuietMs = 10'000;
    const qint64 now = _clock.nowMs();
    if (message == _lastBusyMessage && now - _lastBusyAtMs < kQuietMs) {
        return;
    }
    _lastBusyMessage = message;
    _lastBusyAtMs = now;
    if (_onArchiveBusy) {
        _onArchiveBusy(message);
    }
}

QString transferLockFile(const QString& localPath) {
    const QFileInfo info(localPath);
    return info.absolutePath() + QStringLiteral("/.") + info.fileName() + QStringLiteral(".lock");
}

QString noProgressReason(qint64 got, qint64 expected) {
    return QStringLiteral("The server ends the file early: %1 of %2 bytes, no further than before")
        .arg(got)
        .arg(expected);
}

QString fileBusyMessage() {
    return QStringLiteral("Another Stowline process is writing this file; it was left to it.");
}

QCoro::Task<void> DownloadManager::_run(TransferRequest request, std::shared_ptr<Control> control) {
    QPointer<DownloadManager> self(this);
    const QString localPath = request.localPath;
    // One backup per archive: while this process has transfers queued or
    // running, it holds the archive folder's lock (shared by its transfers,
    // released with the last); another process's backup there refuses this
    // one, and its rows stay as that process keeps them. A lock file that
    // cannot be made is no refusal: the transfer reports its own failure.
    const QString archiveFolder = ArchiveLock::archiveFolderOf(localPath);
    const ArchiveLock::Attempt archive = ArchiveLock::acquire(archiveFolder);
    const bool resuming = _resuming.remove(localPath);
    if (!archive.lock && !archive.holder.isEmpty()) {
        const QString message = ArchiveLock::busyMessage(archiveFolder, archive.holder);
        if (!resuming) {
            qWarning().noquote()
                << QStringLiteral("Download refused: %1: %2").arg(localPath, message);
            _reportArchiveBusy(message);
            co_return;
        }
        // A row this app left under way: it stays as it is (the other
        // backup may be fetching that very file) and is tried again once
        // that backup ends. Said once, not at every try.
        if (!_resumeRefused.contains(localPath)) {
            _resumeRefused.insert(localPath);
            qWarning().noquote()
                << QStringLiteral("Download refused: %1: %2").arg(localPath, message);
            _reportArchiveBusy(message);
        }
        _resumeWhenArchiveFree();
        co_return;
    }
    _resumeRefused.remove(localPath);
    // Another process (the desktop app or the command line) writing this
    // file keeps it: its row is left as that process keeps it. Taken here
    // at once, like the size below (a non-blocking open and flock), so the
    // transfers still queue in the order they were asked for.
    // The lock lies in the meeting folder, opened (and made) as a guarded
    // folder; one that is refused leaves the lock unavailable, and the try
    // below fails with the reason.
    platform::FileLock::State lockState = platform::FileLock::State::unavailable;
    std::unique_ptr<platform::FileLock> fileLock;
    try {
        const auto folder = platform::GuardedFolder::openParentOf(localPath, true);
        std::tie(lockState, fileLock) =
            platform::FileLock::tryLock(folder, QFileInfo(transferLockFile(localPath)).fileName());
    } catch (const platform::PlatformError& e) {
        qDebug().noquote()
            << QStringLiteral("Download: no lock for %1: %2").arg(localPath, e.message());
    }
    if (lockState == platform::FileLock::State::busy) {
        qWarning().noquote()
            << QStringLiteral("Download skipped: %1: %2").arg(localPath, fileBusyMessage());
        co_return;
    }
    if (control->stop != Stop::None) {
        // Stopped before it was registered: the row is as the user left it.
        co_await _applyStop(localPath, control->stop);
        co_return;
    }
    const QString id = request.meetingId + QLatin1Char('_') + request.fileId;
    const qint64 existing = co_await _local.getVerifiedFileSize(localPath);
    auto row = DownloadsCompanion::insert(id, request.meetingId, request.fileId, localPath,
                                          request.totalSize, existing);
    row.status = DownloadStatus::queued;
    row.failureReason = QString();
    if (!request.meetingUuid.isEmpty()) {
        row.meetingUuid = request.meetingUuid;
    }
    if (!request.label.topic.isEmpty()) {
        row.topic = request.label.topic;
    }
    if (!request.label.fileType.isEmpty()) {
        row.fileType = request.label.fileType;
    }
    try {
        co_await _database.registerTransfer(row);
    } catch (const std::exception& e) {
        // No row: nothing shows it as running either.
        qWarning().noquote() << "Download: the transfer cannot be registered:" << errorText(e);
        co_return;
    }
    if (!self) {
        co_return;
    }
    co_await _readParallelLimit();
    if (!self) {
        co_return;
    }

    Transfer t;
    t.knownTotal = request.totalSize;
    t.request = std::move(request);
    t.best = existing;
    t.control = control;
    // Whatever fails on the way (the database, the token, a destination),
    // the row never stays active without a transfer behind it.
    QString unexpected;
    try {
        co_await _transfer(t);
    } catch (const std::exception& e) {
        unexpected = errorText(e);
    }
    if (self && t.stopped() && !t.recorded) {
        // Stopped by the user: the row (and for a cancel the file) as asked,
        // while this process still holds the file's lock. The digest
        // threads let go of the file first.
        t.digest.reset();
        try {
            co_await _applyStop(localPath, control->stop);
        } catch (const std::exception& e) {
            qWarning().noquote() << "Download: the stop cannot be recorded:" << errorText(e);
        }
        co_return;
    }
    if (!unexpected.isEmpty() && self) {
        qDebug().noquote() << QStringLiteral("Download error: %1").arg(unexpected);
        try {
            co_await _database.markFailed(localPath, unexpected);
        } catch (const std::exception& e) {
            qWarning().noquote() << "Download: the failure cannot be recorded:" << errorText(e);
        }
    }
}

QCoro::Task<void> DownloadManager::_transfer(Transfer& t) {
    QPointer<DownloadManager> self(this);
    while (t.failures < kAttempts) {
        const TryOutcome outcome = co_await _try(t);
        if (!self || outcome == TryOutcome::Finished || t.stopped()) {
            co_return;
        }
        if (outcome == TryOutcome::Progressed) {
            // The file moved forward: go on where its bytes end, at once.
            continue;
        }
        t.failures += 1;
        qDebug().noquote() << QStringLiteral("Download error: %1").arg(t.reason);
        // No wait after the last try: the row shows "failed" at once.
        if (t.failures < kAttempts && t.wait.count() > 0) {
            const auto slept = co_await _unlessStopped(t.control, sleepFor(_clock, t.wait));
            if (!self || !slept) {
                co_return;
            }
        }
    }
    co_await _fail(t, t.reason);
}

QCoro::Task<void> DownloadManager::_fail(Transfer& t, QString reason) {
    t.digest.reset();
    if (t.stopped()) {
        co_return; // the user's stop decides the row
    }
    t.recorded = true;
    qDebug().noquote() << QStringLiteral("Download error: %1").arg(reason);
    co_await _database.markFailed(t.path(), reason);
}

QCoro::Task<void> DownloadManager::_finish(Transfer& t, qint64 size, bool local) {
    QPointer<DownloadManager> self(this);
    co_await finishTransfer(
        std::move(t.digest), t.path(), size, local, _database, _clock,
        [self, &t]() { return !self || t.stopped(); }, t.recorded);
    if (!self || !local || !_onCompleted || t.stopped()) {
        co_return;
    }
    const std::optional<Download> row = co_await _database.downloadAt(t.path());
    if (self && _onCompleted && row && row->status() == DownloadStatus::completed) {
        _onCompleted(*row);
    }
}

// A try, step by step: the bytes on disk, a place in line, the tier, then
// _fetch() (the URL, the turn, the request, the answer, the body). What
// failed decides the wait before the next try.
QCoro::Task<DownloadManager::TryOutcome> DownloadManager::_try(Transfer& t) {
    QPointer<DownloadManager> self(this);
    // Released when this try ends, whichever way.
    Hold turn(this);
    Hold lookup(this);
    WaitingForTurn waiting(this);

    const qint64 onDisk = _remoteOnly ? 0 : co_await _local.getVerifiedFileSize(t.path());
    if (!self || t.stopped()) {
        co_return TryOutcome::Finished;
    }
    if (t.knownTotal > 0 && onDisk == t.knownTotal) {
        // Already whole: nothing to ask for (its digests take a turn).
        _reserve(_turns, turn, t.hadTurn);
        co_await _takeTurn(t, turn, lookup, waiting);
        if (!self || t.stopped()) {
            co_return TryOutcome::Finished;
        }
        co_await _finish(t, onDisk, true);
        co_return TryOutcome::Finished;
    }
    if (t.knownTotal > 0 && onDisk > t.knownTotal) {
        // More on disk than the file has: not this recording.
        co_await _fail(t, sizeDiffersReason(onDisk, t.knownTotal));
        co_return TryOutcome::Finished;
    }

    // The URL is looked up ahead of the turn, while earlier files move their
    // bytes. The places in line, for a look-up and then for the turn, are
    // taken here, before any step that may end out of order, so turns go in
    // the order asked for.
    _reserve(_lookups, lookup, t.hadTurn);
    {
        StopHook hook(*t.control, [&lookup]() { lookup.abandon(); });
        co_await lookup.place();
    }
    if (!self || t.stopped()) {
        co_return TryOutcome::Finished;
    }
    _reserve(_turns, turn, t.hadTurn);

    const std::optional<Tier> tier = co_await _chooseTier(t, onDisk);
    if (!self || !tier) {
        co_return TryOutcome::Finished;
    }
    Attempt a;
    a.local = *tier == Tier::Local;
    // The WebDAV tier receives the whole file (its staging starts empty).
    a.requestFrom = a.local ? onDisk : 0;
    a.offset = a.requestFrom;
    bool noSpace = false;
    bool refused = false;
    try {
        co_return co_await _fetch(t, a, turn, lookup, waiting);
    } catch (const TransferStopped&) {
        // Closed below; the stop decides the row.
    } catch (const NoSpaceError& e) {
        // The volume filled up: the partial file stays for a later resume.
        noSpace = true;
        t.reason = e.message();
        const qint64 free = _local.freeSpace(e.folder());
        const qint64 needed = t.knownTotal > 0 ? t.knownTotal - a.offset : 0;
        t.reason = needed > 0 ? LocalStorage::noSpaceMessage(e.folder(), needed, free) : t.reason;
    } catch (const HttpError& e) {
        if (e.status() == 401 || e.status() == 403) {
            // A stale link or token: a fresh URL (the look-up renews the
            // token through the catalogue client's hook) at once.
            t.reason = e.message();
            t.wait = std::chrono::milliseconds(0);
        } else if (RetryWait::isRefusal(e.status())) {
            t.reason = e.message();
            t.wait = RetryWait::after(t.failures + 1, e, _clock.nowMs());
        } else {
            t.reason = e.message();
            t.wait = t.usualWait();
        }
    } catch (const S3Error& e) {
        // The object store's refusal that only the user can mend (keys,
        // bucket, clock, quota) fails the row at once; a busy or failing
        // store was already asked again by its client.
        t.reason = e.message();
        t.wait = t.usualWait();
        refused = !S3Client::isRetried(e.kind()) && e.kind() != S3FailureKind::Cancelled;
    } catch (const std::exception& e) {
        t.reason = errorText(e);
        t.wait = t.usualWait();
    }
    if (a.writer) {
        // A local file is closed; a WebDAV staging file is dropped, never
        // uploaded half.
        if (a.local) {
            try {
                co_await a.writer->close();
            } catch (...) {
            }
        }
        a.writer.reset();
    }
    if (self) {
        t.control->stream.reset();
    }
    if (!self || t.stopped()) {
        co_return TryOutcome::Finished;
    }
    if (noSpace || refused) {
        co_await _fail(t, t.reason);
        co_return TryOutcome::Finished;
    }
    if (a.local && a.offset > t.best) {
        t.best = a.offset;
        co_return TryOutcome::Progressed;
    }
    co_return TryOutcome::Failed;
}

// Where the bytes go is settled before any is fetched: the archive folder,
// with room for the rest, or else the WebDAV tier. None: the transfer ended
// (stopped, or failed with the local cause when the WebDAV tier is off or out
// of reach).
QCoro::Task<std::optional<DownloadManager::Tier>> DownloadManager::_chooseTier(Transfer& t,
                                                                               qint64 onDisk) {
    QPointer<DownloadManager> self(this);
    bool local = !_remoteOnly;
    QString localCause;
    if (local) {
        try {
            co_await _local.prepareFolder(t.path());
            co_await _local.checkSpace(t.path(), t.knownTotal > 0 ? t.knownTotal - onDisk : 0);
        } catch (const std::exception& e) {
            local = false;
            localCause = errorText(e);
        }
    }
    if (!self || t.stopped()) {
        co_return std::nullopt;
    }
    if (local) {
        co_return Tier::Local;
    }
    qDebug().noquote() << QStringLiteral(
                              "Primary storage open failed: %1. Trying fallback storage.")
                              .arg(localCause);
    QString fallbackCause;
    try {
        // Read the settings each time: the switch or the server may have
        // changed since the last transfer.
        co_await _fallback.connectPrimary(_credentials);
    } catch (const std::exception& e) {
        fallbackCause = errorText(e);
    }
    if (!self || t.stopped()) {
        co_return std::nullopt;
    }
    if (!fallbackCause.isEmpty()) {
        // The local cause is the one that matters to the user (none when
        // every file goes to the second tier).
        qDebug().noquote() << QStringLiteral("Fallback storage: %1").arg(fallbackCause);
        co_await _fail(t, _remoteOnly ? fallbackCause : localCause);
        co_return std::nullopt;
    }
    co_return Tier::Remote;
}

// The file's download URL, unless the transfer is stopped first.
QCoro::Task<std::optional<QString>> DownloadManager::_lookUpUrl(Transfer& t) {
    co_return co_await _unlessStopped(
        t.control,
        _getUrlWithBackoff(t.request.meetingId, t.request.fileId, t.request.meetingUuid));
}

// The request for the file from `from` on, with a fresh token, and its
// answer's head; none once the transfer is stopped (an answer that comes
// after a stop is let go at once).
QCoro::Task<std::optional<HttpResponse>> DownloadManager::_openRequest(Transfer& t, QString url,
                                                                       qint64 from) {
    QPointer<DownloadManager> self(this);
    const auto token = co_await _credentials.getValidAccessToken();
    if (!self || t.stopped()) {
        co_return std::nullopt;
    }
    HttpRequest request =
        transferRequest(QUrl(url), from, token, ZoomEndpoints::current(), kReceiveTimeout);
    co_return co_await _unlessStopped<HttpResponse>(t.control, _http.send(std::move(request)),
                                                    [](auto& late) {
                                                        if (late.stream) {
                                                            late.stream->cancel();
                                                        }
                                                    });
}

// The try from its URL on. A failure is thrown: the caller tells what it
// costs (the wait before the next try).
QCoro::Task<DownloadManager::TryOutcome> DownloadManager::_fetch(Transfer& t, Attempt& a,
                                                                 Hold& turn, Hold& lookup,
                                                                 WaitingForTurn& waiting) {
    QPointer<DownloadManager> self(this);
    const std::optional<QString> url = co_await _lookUpUrl(t);
    if (!self || !url) {
        co_return TryOutcome::Finished;
    }
    co_await _takeTurn(t, turn, lookup, waiting);
    if (!self || t.stopped()) {
        co_return TryOutcome::Finished;
    }
    const std::optional<HttpResponse> response = co_await _openRequest(t, *url, a.requestFrom);
    if (!self || !response) {
        co_return TryOutcome::Finished;
    }
    a.stream = response->stream;
    t.control->stream = a.stream;
    const TransferDecision decision =
        decideTransfer(transferAnswer(*response), a.requestFrom, t.knownTotal);
    if (decision.step != TransferDecision::ContinueAt &&
        decision.step != TransferDecision::RestartFromZero && a.stream) {
        a.stream->cancel();
    }
    switch (decision.step) {
    case TransferDecision::Complete:
        co_await _finish(t, decision.total, a.local);
        co_return TryOutcome::Finished;
    case TransferDecision::Fail:
        co_await _fail(t, decision.reason);
        co_return TryOutcome::Finished;
    case TransferDecision::RetryLater:
        co_return t.failedTry(decision.reason, t.usualWait());
    case TransferDecision::RestartFromZero:
    case TransferDecision::ContinueAt:
        break;
    }
    co_await _openWriter(t, a, decision);
    if (!self) {
        co_return TryOutcome::Finished;
    }
    co_return co_await _streamBody(t, a);
}

// Where the body goes, from the answer's offset: the size learnt from the
// answer kept in the row, a file that starts over emptied, the digests
// begun again where they do not cover the bytes before the offset, the
// tier's writer opened.
QCoro::Task<void> DownloadManager::_openWriter(Transfer& t, Attempt& a, TransferDecision decision) {
    if (t.knownTotal <= 0 && decision.total > 0) {
        t.knownTotal = decision.total;
        co_await _database.setTotalSize(t.path(), t.knownTotal);
    }
    a.offset = decision.offset;
    if (decision.step == TransferDecision::RestartFromZero && a.local) {
        co_await _local.truncate(t.path());
    }
    if (!t.digest || t.digest->bytes() != a.offset) {
        t.digest = std::make_unique<TransferDigest>(a.local ? t.path() : QString(), a.offset);
    }
    if (a.local) {
        if (t.stopped()) {
            throw TransferStopped{};
        }
        a.writer = co_await _local.openWriter(t.path(), a.offset);
    } else {
        try {
            a.writer = co_await _fallback.openWriter(t.path(), 0);
        } catch (const HttpError& e) {
            // A refusal of the WebDAV server is no reason to renew Zoom's token.
            throw AppError(e.message());
        }
    }
}

// The body, in blocks of kChunkBytes, each received straight into a buffer
// of its own: hashed (shared, not copied) and written before the next is
// taken. A block that a failure cuts short is written too. Then the end is
// judged: the whole file, more to come (progress or not), or not the file
// Zoom described.
QCoro::Task<DownloadManager::TryOutcome> DownloadManager::_streamBody(Transfer& t, Attempt& a) {
    QPointer<DownloadManager> self(this);
    while (true) {
        QByteArray chunk;
        std::optional<HttpError> cut;
        try {
            chunk = co_await a.stream->fill(kChunkBytes);
        } catch (const HttpError& e) {
            cut = e;
            chunk = a.stream->takeReceived();
        }
        if (t.stopped()) {
            throw TransferStopped{}; // nothing more reaches the file
        }
        const qint64 length = chunk.size();
        if (length > 0) {
            co_await t.digest->add(chunk);
            try {
                co_await a.writer->writeChunkAtomic(std::move(chunk), _database, a.offset);
            } catch (...) {
                t.digest.reset(); // it holds bytes the file may not
                throw;
            }
            a.offset += length;
        }
        if (cut) {
            throw *cut;
        }
        if (length == 0) {
            break;
        }
        if (!self) {
            co_return TryOutcome::Finished;
        }
    }
    t.control->stream.reset();
    TransferAnswer end;
    end.endedAt = a.offset;
    const TransferDecision last = decideTransfer(end, a.requestFrom, t.knownTotal);
    if (last.step == TransferDecision::Fail) {
        // The whole body came, but not the file Zoom described: never
        // count it complete (a remote copy is not uploaded).
        a.writer.reset();
        co_await _fail(t, last.reason);
        co_return TryOutcome::Finished;
    }
    if (last.step == TransferDecision::ContinueAt && !a.local) {
        // The WebDAV tier takes whole files only: this try failed.
        throw AppError(sizeDiffersReason(a.offset, t.knownTotal));
    }
    auto finished = std::move(a.writer);
    try {
        co_await finished->close();
    } catch (const HttpError& e) {
        throw AppError(e.message());
    }
    if (last.step == TransferDecision::ContinueAt) {
        if (a.offset > t.best) {
            t.best = a.offset;
            co_return TryOutcome::Progressed;
        }
        co_return t.failedTry(noProgressReason(a.offset, t.knownTotal), t.usualWait());
    }
    co_await _finish(t, a.offset, a.local);
    co_return TryOutcome::Finished;
}

} // namespace stowline
