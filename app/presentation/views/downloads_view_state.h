#pragma once

#include "database/downloads_table.h"
#include "database/remote_copies.h"
#include "presentation/views/screen_state.h"
#include "presentation/views/ui_services.h"

#include <QAbstractListModel>
#include <QCoroTask>
#include <QList>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>

namespace stowline {

class AppDatabase;
class DownloadManager;
class DownloadsLiveList;

// What one card of the Downloads tab shows for a row.
struct DownloadCard {
    CardKind kind = CardKind::Running;
    double fraction = 0;        // 0..1, what the bar is filled to
    bool indeterminate = false; // a moving bar: running with no known size
    // "Weekly planning · Shared screen with speaker view"; rows made before
    // the topic and type were kept: "Meeting " + meeting id.
    QString title;
    QString fileLine; // "File: " + file id, on rows without a title of their own
    QString tooltip;  // the ids behind the title
    QString pill;     // "Completed", "Failed" or "42.5%"
    QString bytes;    // "1.5 KB / 3.0 GB"
    QString reason;   // a failed row: why its last try failed
    // A completed row with an off-site copy: where that copy stands
    // ("Off-site copy: uploading · 42%"), and whether it failed.
    QString offsite;
    bool offsiteFailed = false;
    // The row's actions: Pause (queued or running), Resume (paused), Cancel
    // (queued, running or paused), Remove (failed).
    bool canPause = false;
    bool canResume = false;
    bool canCancel = false;
    bool canRemove = false;

    static DownloadCard of(const Download& row, const RemoteCopy* copy = nullptr);
    static QString offsiteText(const RemoteCopy& copy);
};

// The rows of the downloads table for the list view, in the order given. A new read
// of the table is applied as row removals, inserts, moves and data changes,
// each row known by its path, never as a reset: a card keeps its place (and
// the view its scroll position) while other rows progress, appear or go.
class DownloadsListModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)
public:
    enum Role {
        PathRole = Qt::UserRole + 1,
        MeetingIdRole,
        FileIdRole,
        StatusRole,
        KindRole, // a CardKind
        TitleRole,
        FileLineRole,
        PillRole,
        FractionRole,
        IndeterminateRole,
        BytesRole,
        ReasonRole,
        CanPauseRole,
        CanResumeRole,
        CanCancelRole,
        CanRemoveRole,
        TooltipRole,
        SpeedRole,
        OffsiteRole,
        OffsiteFailedRole,
    };

    // `nowMs` tells the time for the rows' speeds (a steady clock in
    // milliseconds); tests hand in their own.
    explicit DownloadsListModel(QObject* parent = nullptr,
                                std::function<qint64()> nowMs = steadyMilliseconds);
    static qint64 steadyMilliseconds();
    void setNowSource(std::function<qint64()> nowMs) { _nowMs = std::move(nowMs); }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    const QList<Download>& rows() const { return _rows; }
    // Brings the model to `rows` with the fewest changes.
    void apply(const QList<Download>& rows);
    // The off-site copies, by local path; the cards of rows whose copy
    // changed are updated.
    void applyRemoteCopies(QHash<QString, RemoteCopy> copies);
    // A running row whose bytes stopped coming for kStallMs loses its speed
    // and time left (called about once a second while rows run).
    static constexpr qint64 kStallMs = 5000;
    void expireSpeeds();

    // "2.4 MB/s · 3 min left"; only the speed without a size; empty while
    // the speed is unknown.
    static QString speedText(double bytesPerSecond, qint64 remaining);
    // "45 s left", "3 min left", "2 h 5 min left".
    static QString timeLeftText(qint64 seconds);

Q_SIGNALS:
    void countChanged();

private:
    // How fast a running row's bytes come: a sample of its bytes at a time,
    // and a smoothed rate (0 while unknown).
    struct Rate {
        qint64 bytes = -1;
        qint64 at = 0;
        double perSecond = 0;
    };
    struct Entry {
        QString key;
        Download row;
        DownloadCard card;
        Rate rate;
        QString speed;
    };
    static QList<QString> keysOf(const QList<Download>& rows);
    // Takes the row's new bytes into its rate; whether its speed text changed.
    bool _measure(Entry& entry, qint64 now);
    void _update(int pos, const Download& row, qint64 now);

    std::function<qint64()> _nowMs;

    DownloadCard _cardOf(const Download& row) const;

    QList<Entry> _entries;
    QList<Download> _rows;
    QHash<QString, RemoteCopy> _remote;
};

// The Downloads tab: every transfer of the downloads table, live, with the
// running, paused, completed and failed counts, "Clear Completed", "Pause
// All", "Resume All", "Retry Failed (N)", per row Pause / Resume / Cancel,
// "Retry" and "Remove" for failed rows and "Open in Explorer" for finished
// ones.
class DownloadsViewState : public stowline::ScreenState {
    Q_OBJECT
    Q_PROPERTY(bool loaded READ loaded NOTIFY changed)
    Q_PROPERTY(bool empty READ empty NOTIFY changed)
    Q_PROPERTY(int downloadingCount READ downloadingCount NOTIFY changed)
    Q_PROPERTY(int queuedCount READ queuedCount NOTIFY changed)
    Q_PROPERTY(int completedCount READ completedCount NOTIFY changed)
    Q_PROPERTY(int failedCount READ failedCount NOTIFY changed)
    Q_PROPERTY(bool canClearCompleted READ canClearCompleted NOTIFY changed)
    Q_PROPERTY(int pausedCount READ pausedCount NOTIFY changed)
    Q_PROPERTY(bool canPauseAll READ canPauseAll NOTIFY changed)
    Q_PROPERTY(bool canResumeAll READ canResumeAll NOTIFY changed)
    Q_PROPERTY(bool canRetryFailed READ canRetryFailed NOTIFY changed)
    Q_PROPERTY(QString retryFailedText READ retryFailedText NOTIFY changed)
    Q_PROPERTY(QString cancelQuestion READ cancelQuestion CONSTANT)
    Q_PROPERTY(stowline::DownloadsListModel* rows READ model CONSTANT)
public:
    DownloadsViewState(AppDatabase& database, DownloadManager* manager,
                       std::function<void()> onBrowseRecordings,
                       std::function<void()> onOpenAuditReport, UiServices ui,
                       QObject* parent = nullptr);
    ~DownloadsViewState() override;

    // True once the first read of the table arrived (a spinner before).
    bool loaded() const;
    bool empty() const { return loaded() && _model.rowCount() == 0; }
    int downloadingCount() const { return _downloading; }
    int queuedCount() const { return _queued; }
    int completedCount() const { return _completed; }
    int failedCount() const { return _failed; }
    bool canClearCompleted() const { return _completed > 0; }
    int pausedCount() const { return _paused; }
    bool canPauseAll() const;
    bool canResumeAll() const;
    bool canRetryFailed() const;
    // "Retry Failed (3)".
    QString retryFailedText() const;
    // Asked once before a transfer is cancelled.
    static QString cancelQuestion();
    DownloadsListModel* model() { return &_model; }

    Q_INVOKABLE void clearCompleted() { _clearCompleted(); }
    // Row index in the list.
    Q_INVOKABLE void retryDownload(int index);
    Q_INVOKABLE void openFileLocation(const QString& path) { _openFileLocation(path); }
    // A row's actions, by its path (rows move while a question is open).
    // Cancel is asked first (cancelQuestion()) by the view.
    Q_INVOKABLE void pauseTransfer(const QString& path);
    Q_INVOKABLE void resumeTransfer(const QString& path);
    Q_INVOKABLE void cancelTransfer(const QString& path);
    Q_INVOKABLE void removeTransfer(const QString& path);
    Q_INVOKABLE void pauseAll();
    Q_INVOKABLE void resumeAll();
    Q_INVOKABLE void retryFailed();
    Q_INVOKABLE void browseRecordings();
    Q_INVOKABLE void openAuditReport();

    QCoro::Task<void> runClearCompleted() { return _clearCompleted(); }
    void retry(const Download& row) { _retryDownload(row); }

    // The order of the list: running rows, then queued, then paused, then
    // the finished ones (failed or completed); newest first within each.
    static QList<Download> inListOrder(QList<Download> rows);

    // One decimal and a unit: "0 B", "1.5 KB", "3.0 GB", ... "TB".

Q_SIGNALS:
    void changed();

private:
    void _apply();
    QCoro::Task<void> _clearCompleted();
    void _retryDownload(const Download& row);
    void _openFileLocation(const QString& path);
    // Runs one of the manager's actions, not awaited: the live list shows
    // the outcome; a failure is only logged.
    void _control(const char* what, std::function<QCoro::Task<void>(DownloadManager&)> action);

    AppDatabase& _database;
    QPointer<DownloadManager> _manager;
    std::function<void()> _onBrowseRecordings;
    std::function<void()> _onOpenAuditReport;
    UiServices _ui;
    DownloadsListModel _model;
    std::unique_ptr<DownloadsLiveList> _live;
    // Reads the off-site copies again (one read at a time; a change during
    // it reads once more).
    QCoro::Task<void> _readRemoteCopies();
    bool _readingRemote = false;
    bool _remoteAgain = false;
    int _downloading = 0;
    int _queued = 0;
    int _completed = 0;
    int _failed = 0;
    int _paused = 0;
    QTimer* _speedTimer = nullptr;
};

} // namespace stowline
