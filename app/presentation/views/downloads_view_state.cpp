/*
 * Turns the rows of the downloads table into the cards, counts and actions of the Downloads tab.
 * Each change of the live list goes through _apply(), which orders the rows, hands them to the
 * list model and recounts them; the model compares them with its entries and signals just the
 * differences. Off-site copies come by a separate read and are joined to rows by path, so either
 * may arrive first. Actions run the other way: they start a detached coroutine on the download
 * manager, and the result comes back as a changed row. A one-second timer, running only while
 * something downloads, clears the speeds of stalled rows.
 */
#include "presentation/views/downloads_view_state.h"

#include "backup/download_manager.h"
#include "base/byte_size.h"
#include "database/database.h"

#include <QDebug>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>

namespace stowline {

// The tests go from settled to unsettled states, and the last line catches every status not named
// above it.
QString DownloadCard::offsiteText(const RemoteCopy& copy) {
    if (copy.status == RemoteCopyStatus::mirrored) {
        return QStringLiteral("Off-site copy stored in %1").arg(copy.destination);
    }
    if (copy.status == RemoteCopyStatus::failed) {
        return copy.failureReason.isEmpty()
                   ? QStringLiteral("Off-site copy failed")
                   : QStringLiteral("Off-site copy failed: %1").arg(copy.failureReason);
    }
    if (copy.status == RemoteCopyStatus::uploading && copy.totalSize > 0) {
        // With 50 of 200 bytes sent this gives 25.0. The clamp keeps a progress beyond the total
        // from showing more than 100%.
        const double percent =
            std::clamp(100.0 * double(copy.progress) / double(copy.totalSize), 0.0, 100.0);
        // The second percent sign stays as text, since QString::arg only replaces a percent sign
        // followed by a digit.
        return QStringLiteral("Off-site copy: uploading · %1%").arg(percent, 0, 'f', 1);
    }
    // Reached only when the total is below 1, where a percentage would divide by zero or mean
    // nothing.
    if (copy.status == RemoteCopyStatus::uploading) {
        return QStringLiteral("Off-site copy: uploading");
    }
    return QStringLiteral("Off-site copy: waiting to upload");
}

// Works out a whole card from one row and, if there is one, its off-site copy. It keeps no state,
// so the same input gives an equal card, and callers can rebuild a card at will.
DownloadCard DownloadCard::of(const Download& row, const RemoteCopy* copy) {
    DownloadCard card;
    // A copy of a row that is not completed is ignored, which leaves the off-site text empty and
    // its failure flag false.
    if (copy && row.status() == DownloadStatus::completed) {
        card.offsite = offsiteText(*copy);
        card.offsiteFailed = copy->status == RemoteCopyStatus::failed;
    }
    const bool completed = row.status() == DownloadStatus::completed;
    const bool failed = row.status() == DownloadStatus::failed;
    const bool paused = row.status() == DownloadStatus::paused;
    // Running is the fallback: queued rows and rows with an unknown status get it too.
    card.kind = completed ? CardKind::Completed
                : failed  ? CardKind::Failed
                : paused  ? CardKind::Paused
                          : CardKind::Running;
    const bool active = isActiveStatus(row.status());
    card.canPause = active;
    card.canResume = paused;
    card.canCancel = active || paused;
    card.canRemove = failed;
    // Without a known size there is nothing to divide by, so the bar is either full or empty.
    if (row.totalSize() < 1) {
        card.fraction = completed ? 1.0 : 0.0;
    } else {
        // 425 of 1000 bytes gives 0.425; progress past the total stays at 1.
        card.fraction = std::clamp(double(row.progress()) / double(row.totalSize()), 0.0, 1.0);
    }
    // A queued row shows its progress on a still bar.
    card.indeterminate = row.status() == DownloadStatus::downloading && row.totalSize() < 1;
    // Zoom's ids are unreadable and the same for every instance of a
    // recurring meeting: a row is named by what it is, the ids in its tooltip.
    if (!row.topic().isEmpty() || !row.fileType().isEmpty()) {
        QStringList parts;
        // Empty parts are skipped so that a row with only a topic or only a type gets no dangling
        // separator.
        for (const QString& part : {row.topic(), row.fileType()}) {
            if (!part.isEmpty()) {
                parts.append(part);
            }
        }
        card.title = parts.join(QStringLiteral(" · "));
    } else {
        card.title = u"Meeting " + row.meetingId();
        card.fileLine = u"File: " + row.fileId();
    }
    // Both ids go into one arg() call, which fills the markers in a single pass; with chained
    // calls, a "%2" inside the meeting id would be replaced as well.
    card.tooltip = QStringLiteral("Meeting %1\nFile: %2").arg(row.meetingId(), row.fileId());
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
        // A fraction of 0.425 reads "42.5%".
        card.pill = QString::number(100.0 * card.fraction, 'f', 1) + u'%';
    }
    // A total of 0 is no size: only what came is said.
    card.bytes = formatByteSize(row.progress());
    if (row.totalSize() > 0) {
        card.bytes += u" / " + formatByteSize(row.totalSize());
    }
    return card;
}

// ---- the list model ----

DownloadsListModel::DownloadsListModel(QObject* parent, std::function<qint64()> nowMs)
    : QAbstractListModel(parent)
    , _nowMs(std::move(nowMs)) {}

// The clock's starting point is arbitrary, so only differences between two readings mean
// something. A change of the system time does not disturb them.
qint64 DownloadsListModel::steadyMilliseconds() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Rounds up to whole minutes from 60 seconds on: 60 gives "1 min left", 61 gives "2 min left", and
// 3541 becomes 60 minutes and so "1 h 0 min left". Zero and negative input reads as one second.
QString DownloadsListModel::timeLeftText(qint64 seconds) {
    seconds = std::max<qint64>(seconds, 1);
    if (seconds < 60) {
        return QStringLiteral("%1 s left").arg(seconds);
    }
    const qint64 minutes = (seconds + 59) / 60;
    if (minutes < 60) {
        return QStringLiteral("%1 min left").arg(minutes);
    }
    return QStringLiteral("%1 h %2 min left").arg(minutes / 60).arg(minutes % 60);
}

QString DownloadsListModel::speedText(double bytesPerSecond, qint64 remaining) {
    // Written as a negated comparison so that NaN also ends here, as do zero and rates below one
    // byte per second. It also keeps the division below away from zero.
    if (!(bytesPerSecond >= 1)) {
        return {};
    }
    QString text = formatByteSize(qint64(bytesPerSecond), 1) + u"/s";
    if (remaining > 0) {
        // Rounded up, so 1000 bytes left at 300 bytes per second reads as 4 seconds rather than 3.
        text += u" · " + timeLeftText(qint64(std::ceil(double(remaining) / bytesPerSecond)));
    }
    return text;
}

// Expects e.row to hold the new row already. The rate lives in the entry and survives row updates,
// which is what lets two reads of the table be compared.
bool DownloadsListModel::_measure(Entry& e, qint64 now) {
    Rate& rate = e.rate;
    const QString before = e.speed;
    if (e.row.status() != DownloadStatus::downloading) {
        // Dropping the sample makes a resumed row measure afresh, so the time it spent paused does
        // not drag its rate down.
        rate = Rate{};
        e.speed.clear();
        return e.speed != before;
    }
    const qint64 bytes = e.row.progress();
    if (rate.bytes < 0 || bytes < rate.bytes) {
        // First sight, or a try that started over: measure from here.
        rate = Rate{bytes, now, 0};
    } else if (bytes > rate.bytes && now - rate.at >= 500) {
        // Updates come every 250 ms at most; over half a second or more the
        // rate is steady enough to show, and smoothed so it does not jitter.
        const double instant = double(bytes - rate.bytes) * 1000.0 / double(now - rate.at);
        // The first measurement is taken as it is, later ones count for 30%. At 1,000,000 bytes
        // per second, a new reading of 3,000,000 moves the rate to 1,600,000.
        rate.perSecond = rate.perSecond > 0 ? 0.7 * rate.perSecond + 0.3 * instant : instant;
        // The sample moves only when a rate was taken. Bytes that come within the half second
        // therefore count towards the next measurement instead of being lost.
        rate.bytes = bytes;
        rate.at = now;
    }
    const qint64 total = e.row.totalSize();
    // The text is rebuilt even when the rate stayed the same, since the time left shrinks with the
    // bytes still to come. An unknown total passes 0, which leaves the time out.
    e.speed = speedText(rate.perSecond, total > bytes ? total - bytes : 0);
    return e.speed != before;
}

// Rows whose bytes stand still may bring no update that would reach _measure(), so this looks at
// the age of each sample instead.
void DownloadsListModel::expireSpeeds() {
    const qint64 now = _nowMs();
    for (int i = 0; i < _entries.size(); ++i) {
        Entry& e = _entries[i];
        // Rows without a rate are passed over, so a stalled row is reset once and not on every
        // tick.
        if (e.rate.perSecond > 0 && now - e.rate.at >= kStallMs) {
            // Measured anew from here once bytes come again.
            e.rate = Rate{e.row.progress(), now, 0};
            if (!e.speed.isEmpty()) {
                e.speed.clear();
                // The speed is kept beside the card, not in it, so no other role needs a refresh.
                Q_EMIT dataChanged(index(i), index(i), {SpeedRole});
            }
        }
    }
}

// A flat list: by Qt's convention a valid parent, meaning a row, has no children.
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
    // A completed row can carry a fraction below 1, such as 0.9 when 90 of 100 bytes are recorded,
    // so the kind decides before the fraction does.
    case FractionRole:
        // The bar: full when completed.
        return e.card.kind == CardKind::Completed ? 1.0 : e.card.fraction;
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
    case TooltipRole:
        return e.card.tooltip;
    case SpeedRole:
        return e.speed;
    case OffsiteRole:
        return e.card.offsite;
    case OffsiteFailedRole:
        return e.card.offsiteFailed;
    default:
        return {};
    }
}

// QML delegates reach the roles by these names, so a renamed string must be changed in the views
// too. A new role needs an entry here as well as a case in data().
QHash<int, QByteArray> DownloadsListModel::roleNames() const {
    return {{PathRole, "path"},           {MeetingIdRole, "meetingId"},
            {FileIdRole, "fileId"},       {StatusRole, "status"},
            {KindRole, "kind"},           {TitleRole, "title"},
            {FileLineRole, "fileLine"},   {PillRole, "pill"},
            {FractionRole, "fraction"},   {IndeterminateRole, "indeterminate"},
            {BytesRole, "bytes"},         {ReasonRole, "reason"},
            {CanPauseRole, "canPause"},   {CanResumeRole, "canResume"},
            {CanCancelRole, "canCancel"}, {CanRemoveRole, "canRemove"},
            {OffsiteRole, "offsite"},     {OffsiteFailedRole, "offsiteFailed"},
            {TooltipRole, "tooltip"},     {SpeedRole, "speed"}};
}

// Gives one unique key per row, in row order; apply() relies on that uniqueness. Three rows with
// path "a" and the ids 1, 2 and 2 get "a", then "a" and "2", then "a", "2" and "2", joined by the
// separator character.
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

// Brings the entry at `pos` up to date; the caller must have put the entry with the matching key
// there first.
void DownloadsListModel::_update(int pos, const Download& row, qint64 now) {
    Entry& e = _entries[pos];
    const bool rowChanged = !(e.row == row);
    if (rowChanged) {
        e.row = row;
        e.card = _cardOf(e.row);
    }
    // Runs even for an unchanged row, because a rate can become measurable merely by time passing
    // since its last sample.
    const bool speedChanged = _measure(e, now);
    if (rowChanged || speedChanged) {
        // Naming no roles tells the view that any of them may have changed.
        Q_EMIT dataChanged(index(pos), index(pos));
    }
}

// The pointer leads into _remote and is used only during the call, so a later replacement of the
// hash cannot leave a card pointing at old data.
DownloadCard DownloadsListModel::_cardOf(const Download& row) const {
    const auto copy = _remote.constFind(row.path());
    return DownloadCard::of(row, copy == _remote.cend() ? nullptr : &*copy);
}

void DownloadsListModel::applyRemoteCopies(QHash<QString, RemoteCopy> copies) {
    if (copies == _remote) {
        return;
    }
    _remote = std::move(copies);
    for (int i = 0; i < int(_entries.size()); ++i) {
        Entry& e = _entries[i];
        DownloadCard card = _cardOf(e.row);
        // The copy influences only these two fields of a card, so comparing them is enough, and
        // only their roles are signalled.
        if (card.offsite != e.card.offsite || card.offsiteFailed != e.card.offsiteFailed) {
            e.card = std::move(card);
            Q_EMIT dataChanged(index(i), index(i), {OffsiteRole, OffsiteFailedRole});
        }
    }
}

void DownloadsListModel::apply(const QList<Download>& rows) {
    const qint64 now = _nowMs();
    // The common case, many times a second while rows run: the same rows in
    // the same order, some of them further on. Only their changes go out,
    // without the sets the general case below builds over every row.
    if (rows.size() == _entries.size()) {
        bool same = true;
        for (qsizetype i = 0; i < rows.size() && same; ++i) {
            // Compared with the plain path, not with a key from keysOf(). When paths repeat, the
            // later entries carry longer keys, never match here, and take the general way below.
            same = _entries.at(i).key == rows.at(i).path();
        }
        if (same) {
            for (int i = 0; i < int(rows.size()); ++i) {
                _update(i, rows.at(i), now);
            }
            // Kept in the same order as _entries, because retryDownload() looks rows up by their
            // list index.
            _rows = rows;
            return;
        }
    }
    const int countBefore = int(_entries.size());
    const QList<QString> keys = keysOf(rows);
    const QSet<QString> wanted(keys.cbegin(), keys.cend());

    // 1. Rows that went, back to front, one range at a time.
    for (int i = int(_entries.size()) - 1; i >= 0; --i) {
        if (wanted.contains(_entries.at(i).key)) {
            continue;
        }
        // Widens the gap downwards before removing it: with A, B, C, D and only A and D wanted, B
        // and C leave as the single range 1 to 2. Going backwards keeps the indexes still to be
        // visited valid.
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
    // Before each step, the entries ahead of `pos` already match the new order. Since unwanted
    // entries are gone, the list equals `keys` once the loop ends.
    for (int pos = 0; pos < keys.size(); ++pos) {
        const QString& key = keys.at(pos);
        if (pos < _entries.size() && _entries.at(pos).key == key) {
            _update(pos, rows.at(pos), now);
            continue;
        }
        if (present.contains(key)) {
            // The search needs no end check: the key is present, keys are unique, and everything
            // before `pos` is settled, so it must lie further on.
            int from = pos + 1;
            while (_entries.at(from).key != key) {
                ++from;
            }
            // Going from A, B, C to C, A, B takes one move, from 2 to 0; A and B are then in
            // place. The target is always above the source, as Qt refuses a move onto its own
            // position.
            beginMoveRows({}, from, from, {}, pos);
            _entries.move(from, pos);
            endMoveRows();
            _update(pos, rows.at(pos), now);
            continue;
        }
        int end = pos + 1;
        while (end < keys.size() && !present.contains(keys.at(end))) {
            ++end;
        }
        beginInsertRows({}, pos, end - 1);
        for (int i = pos; i < end; ++i) {
            _entries.insert(i, Entry{keys.at(i), rows.at(i), _cardOf(rows.at(i)), {}, {}});
            // Sets the first sample. No change signal is needed, as the view reads the row only
            // after endInsertRows().
            _measure(_entries[i], now);
        }
        endInsertRows();
        // The loop's own increment then lands on the first key after the inserted run.
        pos = end - 1;
    }
    _rows = rows;
    // One row gone and another come leaves the count as it was, so nothing is signalled.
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
    connect(&_database, &AppDatabase::remoteCopiesChanged, this, [this]() { _readRemoteCopies(); });
    // The signal only reports later changes; this call fetches the copies that exist already.
    _readRemoteCopies();
    // A stalled transfer stops showing a speed it no longer has.
    _speedTimer = new QTimer(this);
    // Only set up here; _apply() starts and stops it.
    _speedTimer->setInterval(1000);
    connect(_speedTimer, &QTimer::timeout, this, [this]() { _model.expireSpeeds(); });
}

// Expects rows that are newest first already and does not check it. Completed, queued,
// downloading, failed becomes downloading, queued, completed, failed.
QList<Download> DownloadsViewState::inListOrder(QList<Download> rows) {
    // Four runs kept in their order (newest first): one pass, no sort, as
    // this runs for every read of a table of thousands of rows.
    const auto rank = [](const QString& status) {
        if (status == DownloadStatus::downloading) {
            return 0;
        }
        if (status == DownloadStatus::queued) {
            return 1;
        }
        if (status == DownloadStatus::paused) {
            return 2;
        }
        if (status == DownloadStatus::failed || status == DownloadStatus::completed) {
            return 3;
        }
        return 0; // a status of a later version: as if running
    };
    std::array<QList<Download>, 4> runs;
    for (Download& row : rows) {
        runs[size_t(rank(row.status()))].append(std::move(row));
    }
    QList<Download> ordered;
    // The rows were moved from, but the list still has its length, so the size is right.
    ordered.reserve(rows.size());
    for (QList<Download>& run : runs) {
        ordered.append(std::move(run));
    }
    return ordered;
}

// Defined here because the header only forward-declares DownloadsLiveList, and a unique_ptr needs
// the full type to delete it.
DownloadsViewState::~DownloadsViewState() = default;

bool DownloadsViewState::loaded() const {
    return _live && _live->isLoaded();
}

QCoro::Task<void> DownloadsViewState::_readRemoteCopies() {
    if (_readingRemote) {
        // A read is under way and may have missed this change, so it is asked to go round again.
        // Many changes during one read cost a single extra one.
        _remoteAgain = true;
        co_return;
    }
    QPointer<DownloadsViewState> self(this);
    _readingRemote = true;
    do {
        // Cleared before the read starts, so that a change arriving while it is awaited sets it
        // again and is not lost.
        _remoteAgain = false;
        QList<RemoteCopy> copies;
        try {
            copies = co_await _database.remoteCopies();
        } catch (const AppError& error) {
            qWarning() << "Downloads list: cannot read the off-site copies:" << error.message();
        }
        // The screen may be destroyed during the wait; from then on no member may be touched, not
        // even the flags.
        if (!self) {
            co_return;
        }
        QHash<QString, RemoteCopy> byPath;
        byPath.reserve(copies.size());
        for (RemoteCopy& copy : copies) {
            byPath.insert(copy.path, std::move(copy));
        }
        _model.applyRemoteCopies(std::move(byPath));
    } while (_remoteAgain);
    _readingRemote = false;
}

void DownloadsViewState::_apply() {
    const QList<Download> rows = inListOrder(_live->rows());
    // The model comes before the counts and changed(), so that whoever reads empty() on that
    // signal sees the new rows.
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
    // Starting a running timer would restart its interval. Updates come faster than once a second,
    // so without the check it might never fire.
    if (downloading > 0 && !_speedTimer->isActive()) {
        _speedTimer->start();
    } else if (downloading == 0) {
        // Nothing stale is left behind, as _measure() has already cleared the speed of every row
        // that stopped downloading.
        _speedTimer->stop();
    }
    Q_EMIT changed();
}

QCoro::Task<void> DownloadsViewState::_clearCompleted() {
    // The live list shows the outcome; a failure is only logged.
    try {
        // clearCompleted() drops the task, so an exception has to be caught here; no caller would
        // see it.
        co_await _database.clearFinished();
    } catch (const std::exception& e) {
        qWarning().noquote() << "Downloads: finished rows cannot be cleared:" << e.what();
    }
}

void DownloadsViewState::retryDownload(int index) {
    // The index comes from the view and may be out of date by the time it arrives.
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
            co_await manager->downloadRecording(
                {row.meetingId(), row.fileId(), row.path(), row.totalSize(), row.meetingUuid()});
        } catch (const std::exception& e) {
            qWarning().noquote() << "Downloads: the retry could not start:" << e.what();
        }
    }(_manager, row);
}

void DownloadsViewState::_openFileLocation(const QString& path) {
    if (path.isEmpty()) {
        Q_EMIT snackBarRequested(QStringLiteral("File has not yet been written to disk: "), 4000,
                                 int(SnackKind::Plain));
        return;
    }
    showInFileManager(_ui, path);
}

// False without a manager, so the button is not offered when _control() would do nothing.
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
            // QCoro tasks start running at once, so the check for a manager above still holds when
            // the pointer is dereferenced here. It is not used again after the wait.
            co_await action(*manager);
        } catch (const std::exception& e) {
            qWarning().noquote() << QStringLiteral("Downloads: %1 failed:").arg(what) << e.what();
        }
    }(_manager, QString::fromLatin1(what), std::move(action));
}

void DownloadsViewState::pauseTransfer(const QString& path) {
    // The path is captured by value because the caller's string may be gone while the pause is
    // still awaited. The same holds for the resume, cancel and remove actions below.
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
    // Which rows to retry is left to the manager; the failed count kept here only serves the
    // button and its text.
    _control("retry failed",
             [](DownloadManager& m) -> QCoro::Task<void> { co_await m.retryFailed(); });
}

void DownloadsViewState::browseRecordings() {
    // Calling an empty std::function throws, so a screen built without this callback ignores the
    // request.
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
