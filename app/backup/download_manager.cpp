#include "download_manager.h"

#include "account/secure_credential_manager.h"
#include "account/zoom_endpoints.h"
#include "backup/archive_lock.h"
#include "backup/local_storage.h"
#include "backup/transfer_decision.h"
#include "backup/transfer_digest.h"
#include "backup/webdav_storage.h"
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
    QString meetingId;
    QString fileId;
    QString path;
    QString meetingUuid;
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
};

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
    // Resumes once the slot is this try's.
    const engine::Deferred<bool>& place() const { return _place; }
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
                                 WebDavStorage& fallback, AppDatabase& database, Clock& clock,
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
    co_await turn.place();
    if (!self) {
        co_return;
    }
    lookup.release();
    waiting.end();
    if (!t.hadTurn) {
        t.hadTurn = true;
        co_await _database.setStatus(t.path, DownloadStatus::downloading);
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

QCoro::Task<void> DownloadManager::downloadRecording(QString meetingId, QString fileId,
                                                     QString localPath, qint64 totalSize,
                                                     QString meetingUuid) {
    if (auto it = _running.find(localPath); it != _running.end()) {
        // Already under way: a second writer on the same file would interleave
        // bytes. Wait for the running transfer instead.
        engine::Deferred<bool> done;
        it->append(done);
        co_await done;
        co_return;
    }
    _running.insert(localPath, {});
    QPointer<DownloadManager> self(this);
    std::exception_ptr failure;
    try {
        co_await _run(meetingId, fileId, localPath, totalSize, meetingUuid);
    } catch (...) {
        failure = std::current_exception();
    }
    if (self) {
        const auto waiters = _running.take(localPath);
        for (const auto& w : waiters) {
            w.set(true);
        }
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
        downloadRecording(row.meetingId(), row.fileId(), row.path(), row.totalSize(),
                          row.meetingUuid());
        ++started;
    }
    co_return started;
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

QCoro::Task<void> DownloadManager::_run(QString meetingId, QString fileId, QString localPath,
                                        qint64 totalSize, QString meetingUuid) {
    QPointer<DownloadManager> self(this);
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
    const QString id = meetingId + QLatin1Char('_') + fileId;
    const qint64 existing = co_await _local.getVerifiedFileSize(localPath);
    auto row = DownloadsCompanion::insert(id, meetingId, fileId, localPath, totalSize, existing);
    row.status = DownloadStatus::queued;
    row.failureReason = QString();
    if (!meetingUuid.isEmpty()) {
        row.meetingUuid = meetingUuid;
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
    t.meetingId = meetingId;
    t.fileId = fileId;
    t.path = localPath;
    t.meetingUuid = meetingUuid;
    t.knownTotal = totalSize;
    t.best = existing;
    // Whatever fails on the way (the database, the token, a destination),
    // the row never stays active without a transfer behind it.
    QString unexpected;
    try {
        co_await _transfer(t);
    } catch (const std::exception& e) {
        unexpected = errorText(e);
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
        if (!self || outcome == TryOutcome::Finished) {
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
            co_await _clock.sleep(t.wait);
            if (!self) {
                co_return;
            }
        }
    }
    co_await _fail(t, t.reason);
}

QCoro::Task<void> DownloadManager::_fail(Transfer& t, QString reason) {
    t.digest.reset();
    qDebug().noquote() << QStringLiteral("Download error: %1").arg(reason);
    co_await _database.markFailed(t.path, reason);
}

QCoro::Task<void> DownloadManager::_complete(Transfer& t, qint64 size, bool local) {
    QPointer<DownloadManager> self(this);
    if (local && (!t.digest || t.digest->bytes() != size)) {
        // Whole on disk already (or the bytes came from elsewhere): hash them.
        t.digest = std::make_unique<TransferDigest>(t.path, size);
    }
    std::optional<FileDigests> digests;
    if (t.digest && t.digest->bytes() == size) {
        const auto digest = std::move(t.digest);
        const TransferDigest::Result result = co_await digest->finish();
        if (!self) {
            co_return;
        }
        if (!result.md5.isEmpty()) {
            digests = FileDigests{result.md5, result.sha256, _clock.now()};
        }
    }
    if (local && digests) {
        const QFileInfo info(t.path);
        const QString folder = info.absolutePath();
        const QString name = info.fileName();
        const FileDigests d = *digests;
        try {
            co_await runOnIoThread(
                [folder, name, d]() { ChecksumFiles::record(folder, name, d.md5, d.sha256); });
        } catch (const std::exception& e) {
            // The table keeps them; the folder's lists miss this file.
            qWarning().noquote() << "Download: checksum lists not updated:" << errorText(e);
        }
        if (!self) {
            co_return;
        }
    }
    co_await _database.markCompleted(t.path, size, digests);
}

QCoro::Task<DownloadManager::TryOutcome> DownloadManager::_try(Transfer& t) {
    QPointer<DownloadManager> self(this);
    const auto failed = [&t](QString reason, std::chrono::milliseconds wait) {
        t.reason = std::move(reason);
        t.wait = wait;
        return TryOutcome::Failed;
    };
    const std::chrono::milliseconds usualWait = std::chrono::seconds((t.failures + 1) * 2);
    // Released when this try ends, whichever way.
    Hold turn(this);
    Hold lookup(this);
    WaitingForTurn waiting(this);

    const qint64 onDisk = co_await _local.getVerifiedFileSize(t.path);
    if (t.knownTotal > 0 && onDisk == t.knownTotal) {
        // Already whole: nothing to ask for (its digests take a turn).
        _reserve(_turns, turn, t.hadTurn);
        co_await _takeTurn(t, turn, lookup, waiting);
        if (!self) {
            co_return TryOutcome::Finished;
        }
        co_await _complete(t, onDisk, true);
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
    co_await lookup.place();
    if (!self) {
        co_return TryOutcome::Finished;
    }
    _reserve(_turns, turn, t.hadTurn);

    // Where the bytes go is settled before any is fetched: the archive
    // folder, with room for the rest, or else the WebDAV tier.
    bool local = true;
    QString localCause;
    try {
        co_await _local.prepareFolder(t.path);
        co_await _local.checkSpace(t.path, t.knownTotal > 0 ? t.knownTotal - onDisk : 0);
    } catch (const std::exception& e) {
        local = false;
        localCause = errorText(e);
    }
    if (!self) {
        co_return TryOutcome::Finished;
    }
    if (!local) {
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
        if (!self) {
            co_return TryOutcome::Finished;
        }
        if (!fallbackCause.isEmpty()) {
            // The local cause is the one that matters to the user.
            qDebug().noquote() << QStringLiteral("Fallback storage: %1").arg(fallbackCause);
            co_await _fail(t, localCause);
            co_return TryOutcome::Finished;
        }
    }
    // The WebDAV tier receives the whole file (its staging starts empty).
    const qint64 requestFrom = local ? onDisk : 0;

    std::unique_ptr<StorageWriter> writer;
    std::shared_ptr<HttpBodyStream> stream;
    qint64 offset = requestFrom;
    bool noSpace = false;
    try {
        const QString url = co_await _getUrlWithBackoff(t.meetingId, t.fileId, t.meetingUuid);
        if (!self) {
            co_return TryOutcome::Finished;
        }
        co_await _takeTurn(t, turn, lookup, waiting);
        if (!self) {
            co_return TryOutcome::Finished;
        }
        const auto token = co_await _credentials.getValidAccessToken();
        if (!self) {
            co_return TryOutcome::Finished;
        }
        HttpRequest request{QUrl(url)};
        request.responseType = ResponseType::Stream;
        request.receiveTimeout = kReceiveTimeout;
        if (requestFrom > 0) {
            request.setHeader("Range", "bytes=" + QByteArray::number(requestFrom) + '-');
        }
        // Every answer with a body is looked at below; errors come as HttpError.
        request.validateStatus = [](int status) {
            return (status >= 200 && status < 300) || status == 416;
        };
        // The address comes from Zoom's answer: the token goes to Zoom's hosts only.
        if (token && mayCarryZoomToken(request.url, ZoomEndpoints::current())) {
            request.setHeader("Authorization", "Bearer " + token->toUtf8());
        }
        HttpResponse response = co_await _http.send(request);
        if (!self) {
            co_return TryOutcome::Finished;
        }
        stream = response.stream;
        TransferAnswer answer;
        answer.status = response.status;
        answer.contentType = response.header("Content-Type");
        answer.contentRange = response.header("Content-Range");
        answer.contentLength = stream ? stream->expectedLength() : std::nullopt;
        const TransferDecision decision = decideTransfer(answer, requestFrom, t.knownTotal);
        if (decision.step != TransferDecision::ContinueAt &&
            decision.step != TransferDecision::RestartFromZero && stream) {
            stream->cancel();
        }
        switch (decision.step) {
        case TransferDecision::Complete:
            co_await _complete(t, decision.total, local);
            co_return TryOutcome::Finished;
        case TransferDecision::Fail:
            co_await _fail(t, decision.reason);
            co_return TryOutcome::Finished;
        case TransferDecision::RetryLater:
            co_return failed(decision.reason, usualWait);
        case TransferDecision::RestartFromZero:
        case TransferDecision::ContinueAt:
            break;
        }
        if (t.knownTotal <= 0 && decision.total > 0) {
            t.knownTotal = decision.total;
            co_await _database.setTotalSize(t.path, t.knownTotal);
        }
        offset = decision.offset;
        if (decision.step == TransferDecision::RestartFromZero && local) {
            co_await _local.truncate(t.path);
        }
        if (!t.digest || t.digest->bytes() != offset) {
            t.digest = std::make_unique<TransferDigest>(local ? t.path : QString(), offset);
        }
        if (local) {
            writer = co_await _local.openWriter(t.path, offset);
        } else {
            try {
                writer = co_await _fallback.openWriter(t.path, 0);
            } catch (const HttpError& e) {
                // A refusal of the WebDAV server is no reason to renew Zoom's token.
                throw AppError(e.message());
            }
        }
        if (!self) {
            co_return TryOutcome::Finished;
        }

        // Blocks of kChunkBytes, each received straight into a buffer of its
        // own: hashed (shared, not copied) and written before the next is
        // taken. A block that a failure cuts short is written too.
        while (true) {
            QByteArray chunk;
            std::optional<HttpError> cut;
            try {
                chunk = co_await stream->fill(kChunkBytes);
            } catch (const HttpError& e) {
                cut = e;
                chunk = stream->takeReceived();
            }
            const qint64 length = chunk.size();
            if (length > 0) {
                co_await t.digest->add(chunk);
                try {
                    co_await writer->writeChunkAtomic(std::move(chunk), _database, offset);
                } catch (...) {
                    t.digest.reset(); // it holds bytes the file may not
                    throw;
                }
                offset += length;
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
        TransferAnswer end;
        end.endedAt = offset;
        const TransferDecision last = decideTransfer(end, requestFrom, t.knownTotal);
        if (last.step == TransferDecision::Fail) {
            // The whole body came, but not the file Zoom described: never
            // count it complete (a remote copy is not uploaded).
            writer.reset();
            co_await _fail(t, last.reason);
            co_return TryOutcome::Finished;
        }
        if (last.step == TransferDecision::ContinueAt && !local) {
            // The WebDAV tier takes whole files only: this try failed.
            throw AppError(sizeDiffersReason(offset, t.knownTotal));
        }
        auto finished = std::move(writer);
        try {
            co_await finished->close();
        } catch (const HttpError& e) {
            throw AppError(e.message());
        }
        if (last.step == TransferDecision::ContinueAt) {
            if (offset > t.best) {
                t.best = offset;
                co_return TryOutcome::Progressed;
            }
            co_return failed(noProgressReason(offset, t.knownTotal), usualWait);
        }
        co_await _complete(t, offset, local);
        co_return TryOutcome::Finished;
    } catch (const NoSpaceError& e) {
        // The volume filled up: the partial file stays for a later resume.
        noSpace = true;
        t.reason = e.message();
        const qint64 free = _local.freeSpace(e.folder());
        const qint64 needed = t.knownTotal > 0 ? t.knownTotal - offset : 0;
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
            t.wait = usualWait;
        }
    } catch (const std::exception& e) {
        t.reason = errorText(e);
        t.wait = usualWait;
    }
    if (writer) {
        // A local file is closed; a WebDAV staging file is dropped, never
        // uploaded half.
        if (local) {
            try {
                co_await writer->close();
            } catch (...) {
            }
        }
        writer.reset();
    }
    if (!self) {
        co_return TryOutcome::Finished;
    }
    if (noSpace) {
        co_await _fail(t, t.reason);
        co_return TryOutcome::Finished;
    }
    if (local && offset > t.best) {
        t.best = offset;
        co_return TryOutcome::Progressed;
    }
    co_return TryOutcome::Failed;
}

} // namespace stowline
