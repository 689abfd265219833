#pragma once

#include "connection.h"
#include "downloads_table.h"
#include "remote_copies.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QTimer>

#include <memory>
#include <optional>

namespace stowline {

class DownloadsLiveList;

// The digests of a finished file, taken while it was written.
struct FileDigests {
    QString md5;    // lower-case hex
    QString sha256; // lower-case hex
    QDateTime takenAt;
};

// The app's one database: the table "downloads" and the kept listing. Every statement is
// awaited and runs on the connection's worker thread.
class AppDatabase : public QObject {
    Q_OBJECT
public:
    static constexpr int schemaVersion = 8;
    // How often progress recorded by the raw progress statement reaches the
    // live lists at most (a refresh every 250 ms: four a second).
    static constexpr int kProgressRefreshMs = 250;

    explicit AppDatabase(std::unique_ptr<DatabaseConnection> connection, QObject* parent = nullptr);
    ~AppDatabase() override;

    DatabaseConnection& connection() { return *_connection; }

    // Validated insert; on a conflict on id the same columns are overwritten and
    // created_at keeps its first value.
    QCoro::Task<void> insertOrReplaceColumns(DownloadsCompanion row);
    // Register a transfer: the upsert above with status "downloading".
    QCoro::Task<void> registerTransfer(DownloadsCompanion row) {
        return insertOrReplaceColumns(std::move(row));
    }
    QCoro::Task<void> setTotalSize(QString path, qint64 totalSize);
    // The raw per-chunk statement; it does not announce a change of the table.
    QCoro::Task<void> recordProgress(QString path, qint64 progress);
    // Status "completed" with the file's size, its digests when they were
    // taken (none clears earlier ones) and no failure reason.
    QCoro::Task<void> markCompleted(QString path, qint64 finalSize,
                                    std::optional<FileDigests> digests = std::nullopt);
    // Status "failed" with why (shown on the row; never a URL or a token).
    QCoro::Task<void> markFailed(QString path, QString reason = {});
    QCoro::Task<void> setStatus(QString path, QString status);
    // Status `status` only where the row's status is one of `from`; whether
    // a row changed.
    QCoro::Task<bool> setStatusIf(QString path, QString status, QStringList from);
    // The row of a file, if there is one.
    QCoro::Task<std::optional<Download>> downloadAt(QString path);
    // Rows of any of these statuses, oldest first.
    QCoro::Task<QList<Download>> downloadsWithStatus(QStringList statuses);
    // Deletes the row of a file where its status is one of `statuses`;
    // whether one was deleted.
    QCoro::Task<bool> deleteRow(QString path, QStringList statuses);
    QCoro::Task<QList<Download>> allDownloads();
    QCoro::Task<int> clearFinished();
    // Rows "downloading" or "queued", oldest first.
    QCoro::Task<QList<Download>> runningTransfers();
    // Any typed update of chosen columns by path.
    QCoro::Task<void> updateByPath(QString path, DownloadsCompanion changes);

    // The last complete recordings listing, kept for the next start: when it
    // was taken and its body (one page in Zoom's own JSON shape). One at most;
    // keeping one replaces the one before.
    struct KeptListing {
        QDateTime takenAt;
        QByteArray body;
    };
    QCoro::Task<std::optional<KeptListing>> keptListing();
    // `generation`: listingGeneration() when the listing began; a listing
    // begun before the last forgetListing() is not kept (it was the
    // signed-out account's).
    QCoro::Task<void> keepListing(QDateTime takenAt, QByteArray body,
                                  std::optional<quint64> generation = std::nullopt);
    QCoro::Task<void> forgetListing();
    quint64 listingGeneration() const { return _listingGeneration; }

    // The last finished audit report, kept until the next one (the report's
    // own encoding), and how many transfers completed since its audit began:
    // files it may not have seen. One at most.
    struct KeptAudit {
        QDateTime takenAt;
        QByteArray body;
        int completedSince = 0;
    };
    QCoro::Task<std::optional<KeptAudit>> keptAudit();
    // How many transfers completed since the kept audit began; 0 without one.
    QCoro::Task<int> completedSinceAudit();
    // An audit begins: completions from now on may be missing from its report.
    QCoro::Task<void> auditStarted();
    // Keeps a finished report in place of the one before; the completions
    // since the last auditStarted() are those it may lack.
    QCoro::Task<void> keepAudit(QDateTime takenAt, QByteArray body);
    QCoro::Task<void> forgetAudit();

    // Off-site copies of completed files (one per local path). Putting one
    // replaces the one before; a change of status is announced
    // (remoteCopiesChanged), progress at a bounded rate.
    QCoro::Task<void> putRemoteCopy(RemoteCopy copy);
    QCoro::Task<void> recordRemoteProgress(QString path, qint64 progress);
    // Where the copy's status is one of `from` (all when empty); whether one changed.
    QCoro::Task<bool> setRemoteCopyStatus(QString path, QString status, QString reason = {},
                                          QStringList from = {});
    QCoro::Task<std::optional<RemoteCopy>> remoteCopyAt(QString path);
    // Copies of any of these statuses (all when empty), oldest change first.
    QCoro::Task<QList<RemoteCopy>> remoteCopies(QStringList statuses = {});
    QCoro::Task<bool> deleteRemoteCopy(QString path);

    // A list of all rows, newest first, kept up to date.
    std::unique_ptr<DownloadsLiveList> watchAll();

    // The SQL of each schema entity.
    static QStringList allSchemaEntities();

Q_SIGNALS:
    // A typed insert, update or delete touched the table.
    void downloadsChanged();
    // Progress was recorded since the last notice (at most every kProgressRefreshMs).
    void progressChanged();
    // An off-site copy was added, changed status or moved on (at a bounded rate).
    void remoteCopiesChanged();

private:
    static void migrate(sqlite3* db);
    void noteProgress();
    template <typename Bind> QCoro::Task<int> _change(const char* sql, Bind bind);

    std::unique_ptr<DatabaseConnection> _connection;
    QTimer _progressTimer;
    QTimer _remoteProgressTimer;
    quint64 _listingGeneration = 0;
};

// The rows of the table, newest first, re-read whenever the table changes and,
// at a bounded rate, when progress is recorded: then only the running and
// waiting rows are read again and put in their places (a history of
// thousands of rows is not read four times a second). Re-reads never pile
// up: one runs at a time and a change during it schedules one more.
class DownloadsLiveList : public QObject {
    Q_OBJECT
public:
    explicit DownloadsLiveList(AppDatabase& database);

    const QList<Download>& rows() const { return _rows; }
    bool isLoaded() const { return _loaded; }

Q_SIGNALS:
    void rowsChanged();

private:
    void refresh();
    void refreshProgress();
    QCoro::Task<void> _refresh();
    // Puts the running rows read again in their places; false when one of
    // them is not in the list (a whole read is needed).
    bool _patch(const QList<Download>& running);

    AppDatabase& _database;
    QList<Download> _rows;
    QHash<QString, qsizetype> _indexOfPath; // of the last whole read
    bool _loaded = false;
    bool _running = false;
    bool _again = false;         // a whole read is due
    bool _againProgress = false; // a read of the running rows is due
};

} // namespace stowline
