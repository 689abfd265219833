#pragma once

#include "backup/transfer_decision.h"
#include "backup/transfer_request.h"
#include "database/downloads_table.h"
#include "engine/deferred.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace stowline {

class AppDatabase;
class Clock;
class HttpClient;
class HttpResponse;
class LocalStorage;
class SecureCredentialManager;
class TransferDigest;
class FallbackStorage;

// Backs up recording files to local paths: registers each in the downloads
// table, lets at most parallelLimit() of them move bytes at once (the others
// wait "queued", in order; the next parallelLimit() of them look their URL up
// while they wait, so a far service's answer time is not spent in a turn;
// a try that failed waits out its back-off without holding a turn), asks
// Zoom for a fresh download URL, streams the
// body into a storage writer while its MD5 and SHA-256 are taken, resumes
// from the bytes on disk and retries with waits. The table is the only
// result: "completed" with the digests, or "failed" with the reason.
// Why a transfer failed whose tries end the file at the same place or
// before ("… no further than before").
QString noProgressReason(qint64 got, qint64 expected);
// Why a transfer was left alone: another process holds its file's lock.
QString fileBusyMessage();
// The lock file of a transfer's local file: ".<name>.lock" beside it, there
// only while a transfer runs.
QString transferLockFile(const QString& localPath);

class DownloadManager : public QObject {
public:
    // Tries without progress before a transfer fails (a try that moved the
    // file forward does not count).
    static constexpr int kAttempts = 3;
    static constexpr int kUrlLookups = 5;
    static constexpr std::chrono::seconds kReceiveTimeout{30};
    static constexpr qint64 kChunkBytes = 2 * 1024 * 1024;
    // Transfers that move bytes at once: the setting under kParallelKey.
    static constexpr int kDefaultParallel = 3;
    static constexpr int kMinParallel = 1;
    static constexpr int kMaxParallel = 8;
    static inline const QString kParallelKey = QStringLiteral("parallel_downloads");

    // The download URL of a file (the catalogue client's look-up; its hook
    // renews the Zoom token on a 401).
    using UrlLookup =
        std::function<QCoro::Task<QString>(QString meetingId, QString meetingUuid, QString fileId)>;

    DownloadManager(HttpClient& http, UrlLookup urlLookup, SecureCredentialManager& credentials,
                    LocalStorage& local, FallbackStorage& fallback, AppDatabase& database,
                    Clock& clock, QObject* parent = nullptr);
    ~DownloadManager() override;

    // Completes when the row is "completed" or "failed" (or the user paused
    // or cancelled it). A call for a path whose transfer is running or
    // queued joins that transfer instead; one for a transfer being stopped
    // starts anew once it has stopped.
    QCoro::Task<void> downloadRecording(TransferRequest request);

    // Starts again (queued, not awaited) every row an earlier run of the app
    // left "downloading" or "queued"; each resumes where its bytes on disk
    // end. Returns how many were started. Rows refused because another
    // process backs up into their archive are tried again every
    // kBusyResumeRetry until that backup ends, so none stays "downloading"
    // without a transfer behind it.
    static constexpr std::chrono::seconds kBusyResumeRetry{30};
    QCoro::Task<int> resumeLeftTransfers();

    // The file's URL; a 429 or 503 waits as "Retry-After" says or backs off
    // (2, 4, 8, 16, 32 s plus up to 1 s), then throws "Max retry attempts
    // reached for Zoom API.". Other refusals are thrown on at once.
    QCoro::Task<QString> _getUrlWithBackoff(QString meetingId, QString fileId, QString meetingUuid);

    // The user's control of a transfer, by its local path. Each completes
    // once the row shows the outcome; a transfer stopped in the middle of a
    // wait (its turn, a URL look-up, a back-off, the body) stops at once, and
    // writes nothing to its row or file afterwards.
    //
    // Pause: a queued or running transfer stops (its request cancelled, its
    // turn given to the next) and the row shows "paused" with the bytes on
    // disk kept. A paused row stays paused across starts of the app.
    // Whether a row was paused.
    QCoro::Task<bool> pause(QString localPath);
    // A paused row starts again (queued, not awaited) from its bytes on disk.
    QCoro::Task<bool> resume(QString localPath);
    // A queued, running or paused transfer stops; its partial file (through
    // its guarded folder) and its row are deleted. A file another process is
    // writing is left to it (false).
    QCoro::Task<bool> cancel(QString localPath);
    // A failed row is deleted; its file, if any is left, stays.
    QCoro::Task<bool> remove(QString localPath);
    // Every queued or running transfer, every paused row, every failed row
    // (started again as a retry). How many.
    QCoro::Task<int> pauseAll();
    QCoro::Task<int> resumeAll();
    QCoro::Task<int> retryFailed();

    bool isRunning(const QString& localPath) const { return _running.contains(localPath); }
    // Any transfer of this process under way, queued or stopping.
    bool hasTransfers() const { return !_running.isEmpty(); }
    // Transfers moving bytes now, and waiting for their turn (looking their
    // URL up ahead of it included).
    int activeTransfers() const { return _turns.active; }
    int queuedTransfers() const { return _waitingForTurn; }
    // Look-ups made ahead of a turn, at most parallelLimit() at once.
    int lookupsAhead() const { return _lookups.active; }
    int parallelLimit() const { return _limit; }
    // Clamped to kMinParallel..kMaxParallel; a higher limit starts waiting
    // transfers at once. The store's value is read again at each new transfer.
    void setParallelLimit(int limit);

    // Every file goes to the second tier, none to the archive folder (the
    // command line's direct mode: a server with a small disk).
    void setRemoteOnly(bool remoteOnly) { _remoteOnly = remoteOnly; }

    // Called with the row of each file that completed into the archive
    // folder (digests taken), e.g. to keep an off-site copy of it.
    void setOnCompleted(std::function<void(const Download& row)> onCompleted) {
        _onCompleted = std::move(onCompleted);
    }

    // Called when transfers were refused because another process runs a
    // backup on their archive folder (ArchiveLock); their rows were left as
    // they were. Once for a batch (the same text again only after a while).
    void setOnArchiveBusy(std::function<void(const QString& message)> onBusy) {
        _onArchiveBusy = std::move(onBusy);
    }

private:
    struct Transfer;
    struct Attempt;
    struct Control;
    class StopHook;
    enum class TryOutcome { Finished, Progressed, Failed };
    enum class Stop { None, Pause, Cancel };
    enum class Tier { Local, Remote };

    QCoro::Task<void> _run(TransferRequest request, std::shared_ptr<Control> control);
    // Asks a transfer to stop; a cancel outranks a pause.
    static void _requestStop(Control& control, Stop stop);
    // Completes when the transfer of `control` has ended.
    static QCoro::Task<void> _ended(std::shared_ptr<Control> control);
    // What the user asked for, once the transfer has stopped (its locks still held).
    QCoro::Task<void> _applyStop(const QString& path, Stop stop);
    // Deletes a partial file and its row where no transfer of this process runs.
    QCoro::Task<bool> _cancelIdle(QString localPath);
    // `task`'s result, or none once the transfer is asked to stop (the task
    // then goes on alone; `late` gets a result that comes after).
    template <typename T>
    QCoro::Task<std::optional<T>> _unlessStopped(std::shared_ptr<Control> control,
                                                 QCoro::Task<T> task,
                                                 std::function<void(T&)> late = {});
    QCoro::Task<void> _transfer(Transfer& t);
    class Hold;
    class WaitingForTurn;
    // One try, and its steps in the order they run (a step that ends the
    // transfer records the row itself; failures are thrown to _try).
    QCoro::Task<TryOutcome> _try(Transfer& t);
    QCoro::Task<std::optional<Tier>> _chooseTier(Transfer& t, qint64 onDisk);
    QCoro::Task<TryOutcome> _fetch(Transfer& t, Attempt& a, Hold& turn, Hold& lookup,
                                   WaitingForTurn& waiting);
    QCoro::Task<std::optional<QString>> _lookUpUrl(Transfer& t);
    QCoro::Task<std::optional<HttpResponse>> _openRequest(Transfer& t, QString url, qint64 from);
    QCoro::Task<void> _openWriter(Transfer& t, Attempt& a, TransferDecision decision);
    QCoro::Task<TryOutcome> _streamBody(Transfer& t, Attempt& a);
    QCoro::Task<void> _finish(Transfer& t, qint64 size, bool local);
    QCoro::Task<void> _fail(Transfer& t, QString reason);
    QCoro::Task<void> _readParallelLimit();
    // Slots of a kind, at most parallelLimit() taken; the others wait in order.
    struct Slots {
        int active = 0;
        QList<engine::Deferred<bool>> waiting;
    };
    // A place in line for a slot of `pool`, held by `hold`; `first`: ahead
    // of the others (a transfer that had its turn already).
    void _reserve(Slots& pool, Hold& hold, bool first);
    void _release(Slots& pool);
    void _startWaiting();
    QCoro::Task<void> _takeTurn(Transfer& t, Hold& turn, Hold& lookup, WaitingForTurn& waiting);
    void _reportArchiveBusy(const QString& message);
    QCoro::Task<void> _resumeWhenArchiveFree();

    HttpClient& _http;
    UrlLookup _urlLookup;
    SecureCredentialManager& _credentials;
    LocalStorage& _local;
    FallbackStorage& _fallback;
    AppDatabase& _database;
    Clock& _clock;
    // Transfers under way or queued, by local path, with the calls waiting
    // for them and what the user asked of them.
    QHash<QString, std::shared_ptr<Control>> _running;
    int _limit = kDefaultParallel;
    Slots _turns;   // moving bytes (or hashing a file found whole)
    Slots _lookups; // looking a URL up ahead of the turn
    int _waitingForTurn = 0;
    std::function<void(const QString&)> _onArchiveBusy;
    std::function<void(const Download&)> _onCompleted;
    bool _remoteOnly = false;
    QString _lastBusyMessage;
    qint64 _lastBusyAtMs = 0;
    // Left rows being resumed; those an archive lock refused (said once).
    QSet<QString> _resuming;
    QSet<QString> _resumeRefused;
    bool _resumeRetryPending = false;
};

} // namespace stowline
