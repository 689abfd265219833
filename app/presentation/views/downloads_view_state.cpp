#include "presentation/views/downloads_view_state.h"

#include "backup/download_manager.h"
#include "base/byte_size.h"
#include "database/database.h"

#include <QDebug>
#include <QFileInfo>
#include <QSet>

#include <algorithm>

namespace stowline {

DownloadCard DownloadCard::of(const Download& row) {
    DownloadCard card;
    const bool completed = row.status() == DownloadStatus::completed;
    const bool failed = row.status() == DownloadStatus::failed;
    const bool paused = row.status() == DownloadStatus::paused;
    card.kind = completed ? Completed : failed ? Failed : paused ? Paused : Running;
    const bool active = isActiveStatus(row.status());
    card.canPause = active;
    card.canResume = paused;
    card.canCancel = active || paused;
    card.canRemove = failed;
    if (row.totalSize() < 1) {
        card.fraction = completed ? 1.0 : 0.0;
    } else {
        card.fraction = std::clamp(double(row.progress()) / double(row.totalSize()), 0.0, 1.0);
    }
    // A queued row shows its progress on a still bar.
    card.indeterminate = row.status() == DownloadStatus::downloading && row.totalSize() < 1;
    card.title = u"Meeting " + row.meetingId();
    card.fileLine = u"File: " + row.fileId();
    if (completed) {
        card.pill = QStringLiteral("Completed");
    } else if (failed) {
        card.pill = QStringLiteral("Failed");
        card.reason = row.failureReason();
    } else if (paused) {
        card.pill = QStringLiteral("Paused");
    } else if (row.status() == DownloadStatus::queued) {
        card.pill = QStringLiteral("Queued");
    } else if (card.indeterminate) {
        // No size to count against: a percentage would stand still at 0.
        card.pill = QStringLiteral("Downloading");
    } else {
        card.pill = QString::number(100.0 * card.fraction, 'f', 1) + u'%';
    }
    // A total of 0 is no size: only what came is said.
    card.bytes = DownloadsViewState::_formatBytes(row.progress());
    if (row.totalSize() > 0) {
        card.bytes += u" / " + DownloadsViewState::_formatBytes(row.totalSize());
    }
    return card;
}

// ---- the list model ----

int DownloadsListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(_entries.size());
}

QVariant DownloadsListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= _entries.size()) {
        return {};
    }
    const Entry& e = _entries.at(index.row());
    switch (role) {
    case PathRole:
        return e.row.path();
    case MeetingIdRole:
        return e.row.meetingId();
    case FileIdRole:
        return e.row.fileId();
    case StatusRole:
        return e.row.status();
    case KindRole:
        return int(e.card.kind);
    case TitleRole:
        return e.card.title;
    case FileLineRole:
        return e.card.fileLine;
    case PillRole:
        return e.card.pill;
    case FractionRole:
        // The bar: full when completed.
        return e.card.kind == DownloadCard::Completed ? 1.0 : e.card.fraction;
    case IndeterminateRole:
        return e.card.indeterminate;
    case BytesRole:
        return e.card.bytes;
    case ReasonRole:
        return e.card.reason;
    case CanPauseRole:
        return e.card.canPause;
    case CanResumeRole:
        return e.card.canResume;
    case CanCancelRole:
        return e.card.canCancel;
    case CanRemoveRole:
        return e.card.canRemove;
    default:
        return {};
    }
}

QHash<int, QByteArray> DownloadsListModel::roleNames() const {
    return {{PathRole, "path"},           {MeetingIdRole, "meetingId"},
            {FileIdRole, "fileId"},       {StatusRole, "status"},
            {KindRole, "kind"},           {TitleRole, "title"},
            {FileLineRole, "fileLine"},   {PillRole, "pill"},
            {FractionRole, "fraction"},   {IndeterminateRole, "indeterminate"},
            {BytesRole, "bytes"},         {ReasonRole, "reason"},
            {CanPauseRole, "canPause"},   {CanResumeRole, "canResume"},
            {CanCancelRole, "canCancel"}, {CanRemoveRole, "canRemove"}};
}

QList<QString> DownloadsListModel::keysOf(const QList<Download>& rows) {
    // Rows are known by their path, as every update of the table selects
    // them; should two rows share a path, the id tells them apart.
    QList<QString> keys;
    keys.reserve(rows.size());
    QSet<QString> seen;
    seen.reserve(rows.size());
    for (const Download& row : rows) {
        QString key = row.path();
        if (seen.contains(key)) {
            key += u'\x1f' + row.id();
            for (int n = 2; seen.contains(key); ++n) {
                key = row.path() + u'\x1f' + row.id() + u'\x1f' + QString::number(n);
            }
        }
        seen.insert(key);
        keys.append(std::move(key));
    }
    return keys;
}

void DownloadsListModel::apply(const QList<Download>& rows) {
    const int countBefore = int(_entries.size());
    const QList<QString> keys = keysOf(rows);
    const QSet<QString> wanted(keys.cbegin(), keys.cend());

    // 1. Rows that went, back to front, one range at a time.
    for (int i = int(_entries.size()) - 1; i >= 0; --i) {
        if (wanted.contains(_entries.at(i).key)) {
            continue;
        }
        const int last = i;
        while (i > 0 && !wanted.contains(_entries.at(i - 1).key)) {
            --i;
        }
        beginRemoveRows({}, i, last);
        _entries.remove(i, last - i + 1);
        endRemoveRows();
    }

    // 2. In the new order: rows in place get their changes, rows elsewhere
    // move up, new rows come in (runs of them at once).
    QSet<QString> present;
    present.reserve(_entries.size());
    for (const Entry& e : std::as_const(_entries)) {
        present.insert(e.key);
    }
    for (int pos = 0; pos < keys.size(); ++pos) {
        const QString& key = keys.at(pos);
        if (pos < _entries.size() && _entries.at(pos).key == key) {
            Entry& e = _entries[pos];
            if (!(e.row == rows.at(pos))) {
                e.row = rows.at(pos);
                e.card = DownloadCard::of(e.row);
                Q_EMIT dataChanged(index(pos), index(pos));
            }
            continue;
        }
        if (present.contains(key)) {
            int from = pos + 1;
            while (_entries.at(from).key != key) {
                ++from;
            }
            beginMoveRows({}, from, from, {}, pos);
            _entries.move(from, pos);
            endMoveRows();
            Entry& e = _entries[pos];
            if (!(e.row == rows.at(pos))) {
                e.row = rows.at(pos);
                e.card = DownloadCard::of(e.row);
                Q_EMIT dataChanged(index(pos), index(pos));
            }
            continue;
        }
        int end = pos + 1;
        while (end < keys.size() && !present.contains(keys.at(end))) {
            ++end;
        }
        beginInsertRows({}, pos, end - 1);
        for (int i = pos; i < end; ++i) {
            _entries.insert(i, Entry{keys.at(i), rows.at(i), DownloadCard::of(rows.at(i))});
        }
        endInsertRows();
        pos = end - 1;
    }
    _rows = rows;
    if (_entries.size() != countBefore) {
        Q_EMIT countChanged();
    }
}

// ---- the screen ----

DownloadsViewState::DownloadsViewState(AppDatabase& database, DownloadManager* manager,
                                       std::function<void()> onBrowseRecordings,
                                       std::function<void()> onOpenAuditReport, UiServices ui,
                                       QObject* parent)
    : ScreenState(parent)
    , _database(database)
    , _manager(manager)
    , _onBrowseRecordings(std::move(onBrowseRecordings))
    , _onOpenAuditReport(std::move(onOpenAuditReport))
    , _ui(std::move(ui))
    , _model(this) {
    _live = _database.watchAll();
    connect(_live.get(), &DownloadsLiveList::rowsChanged, this, &DownloadsViewState::_apply);
}

DownloadsViewState::~DownloadsViewState() = default;

bool DownloadsViewState::loaded() const {
    return _live && _live->isLoaded();
}

void DownloadsViewState::_apply() {
    const QList<Download>& rows = _live->rows();
    _model.apply(rows);
    int downloading = 0;
    int queued = 0;
    int completed = 0;
    int failed = 0;
    int paused = 0;
    for (const Download& row : rows) {
        if (row.status() == DownloadStatus::downloading) {
            ++downloading;
        } else if (row.status() == DownloadStatus::queued) {
            ++queued;
        } else if (row.status() == DownloadStatus::completed) {
            ++completed;
        } else if (row.status() == DownloadStatus::failed) {
            ++failed;
        } else if (row.status() == DownloadStatus::paused) {
            ++paused;
        }
    }
    _paused = paused;
    _downloading = downloading;
    _queued = queued;
    _completed = completed;
    _failed = failed;
    Q_EMIT changed();
}

QString DownloadsViewState::_formatBytes(qint64 bytes) {
    return formatByteSize(bytes, 1);
}

QCoro::Task<void> DownloadsViewState::_clearCompleted() {
    // The live list shows the outcome; a failure is only logged.
    try {
        co_await _database.clearFinished();
    } catch (const std::exception& e) {
        qWarning().noquote() << "Downloads: finished rows cannot be cleared:" << e.what();
    }
}

void DownloadsViewState::retryDownload(int index) {
    if (index < 0 || index >= _model.rows().size()) {
        return;
    }
    _retryDownload(_model.rows().at(index));
}

void DownloadsViewState::_retryDownload(const Download& row) {
    if (!_manager) {
        return;
    }
    // Started, not awaited: the row's status tells how it went, and the
    // transfer goes on when this screen is left.
    [](QPointer<DownloadManager> manager, Download row) -> QCoro::Task<void> {
        try {
            co_await manager->downloadRecording(row.meetingId(), row.fileId(), row.path(),
                                                row.totalSize(), row.meetingUuid());
        } catch (const std::exception& e) {
            qWarning().noquote() << "Downloads: the retry could not start:" << e.what();
        }
    }(_manager, row);
}

void DownloadsViewState::_openFileLocation(const QString& path) {
    const QFileInfo info(path);
    if (!path.isEmpty() && info.isFile()) {
        if (_ui.revealInFileManager) {
            _ui.revealInFileManager(info.absoluteFilePath()); // shown selected in its folder
        }
        return;
    }
    const QFileInfo folder(info.absolutePath());
    if (!path.isEmpty() && folder.isDir()) {
        if (_ui.revealInFileManager) {
            _ui.revealInFileManager(folder.absoluteFilePath());
        }
        return;
    }
    Q_EMIT snackBarRequested(u"File has not yet been written to disk: " + path, 4000,
                             int(SnackKind::Plain));
}

bool DownloadsViewState::canPauseAll() const {
    return _manager && _downloading + _queued > 0;
}

bool DownloadsViewState::canResumeAll() const {
    return _manager && _paused > 0;
}

bool DownloadsViewState::canRetryFailed() const {
    return _manager && _failed > 0;
}

QString DownloadsViewState::retryFailedText() const {
    return QStringLiteral("Retry Failed (%1)").arg(_failed);
}

QString DownloadsViewState::cancelQuestion() {
    return QStringLiteral("Cancel this transfer and delete the partial file?");
}

void DownloadsViewState::_control(const char* what,
                                  std::function<QCoro::Task<void>(DownloadManager&)> action) {
    if (!_manager) {
        return;
    }
    // Not awaited: the transfer goes on (or stops) when this screen is left.
    [](QPointer<DownloadManager> manager, QString what,
       std::function<QCoro::Task<void>(DownloadManager&)> action) -> QCoro::Task<void> {
        try {
            co_await action(*manager);
        } catch (const std::exception& e) {
            qWarning().noquote() << QStringLiteral("Downloads: %1 failed:").arg(what) << e.what();
        }
    }(_manager, QString::fromLatin1(what), std::move(action));
}

void DownloadsViewState::pauseTransfer(const QString& path) {
    _control("pause", [path](DownloadManager& m) -> QCoro::Task<void> { co_await m.pause(path); });
}

void DownloadsViewState::resumeTransfer(const QString& path) {
    _control("resume",
             [path](DownloadManager& m) -> QCoro::Task<void> { co_await m.resume(path); });
}

void DownloadsViewState::cancelTransfer(const QString& path) {
    _control("cancel",
             [path](DownloadManager& m) -> QCoro::Task<void> { co_await m.cancel(path); });
}

void DownloadsViewState::removeTransfer(const QString& path) {
    _control("remove",
             [path](DownloadManager& m) -> QCoro::Task<void> { co_await m.remove(path); });
}

void DownloadsViewState::pauseAll() {
    _control("pause all", [](DownloadManager& m) -> QCoro::Task<void> { co_await m.pauseAll(); });
}

void DownloadsViewState::resumeAll() {
    _control("resume all", [](DownloadManager& m) -> QCoro::Task<void> { co_await m.resumeAll(); });
}

void DownloadsViewState::retryFailed() {
    _control("retry failed",
             [](DownloadManager& m) -> QCoro::Task<void> { co_await m.retryFailed(); });
}

void DownloadsViewState::browseRecordings() {
    if (_onBrowseRecordings) {
        _onBrowseRecordings();
    }
}

void DownloadsViewState::openAuditReport() {
    if (_onOpenAuditReport) {
        _onOpenAuditReport();
    }
}

} // namespace stowline
