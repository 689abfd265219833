/*
 * Drives a screen that lists cloud recordings, filters and pages them, and tracks which files are
 * chosen for backup. A load may first show a listing kept in the database, then a fresh one; both
 * pass through _showPrepared, which hands the store its meetings and rebuilds what depends on
 * them. Filters yield _filtered, a list of store indexes, from which _showPage cuts the current
 * page for the page model. Those indexes hold only for the store's present listing, so each new
 * listing must be followed by _refilter. Coroutines here may outlive the screen and check a
 * QPointer after waiting before they touch it again.
 */
#include "presentation/views/recording_browser_view_state.h"

#include "account/secure_credential_manager.h"
#include "backup/download_manager.h"
#include "base/byte_size.h"
#include "base/io_worker.h"
#include "catalogue/recording_file_type_helper.h"
#include "catalogue/zoom_api_layer.h"
#include "database/database.h"
#include "shell/kept_listing.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QPointer>
#include <QStorageInfo>

#include <algorithm>
#include <numeric>

namespace stowline {

using namespace RecordingBrowser;

namespace {

// Free bytes of the volume a folder is (or will be) on: the nearest folder
// of the path that exists decides.
qint64 freeBytesFor(const QString& folder) {
    // For /data/backup/2024 where only /data exists, the loop climbs two levels and measures
    // /data. The path is made absolute first, so that a relative folder can climb as well.
    QFileInfo info(folder);
    QString path = info.absoluteFilePath();
    while (!path.isEmpty() && !QFileInfo::exists(path)) {
        // The parent of a root is the root itself, so equality is what ends the climb when nothing
        // on the path exists, as with an unmounted drive.
        const QString parent = QFileInfo(path).absolutePath();
        if (parent == path) {
            break;
        }
        path = parent;
    }
    const QStorageInfo storage(path);
    return storage.isValid() && storage.isReady() ? storage.bytesAvailable() : -1;
}

// A free coroutine rather than a coroutine lambda: the pointer is copied into the coroutine's
// frame, whereas a lambda's captures live in the closure and must outlast every suspension.
QCoro::Task<std::optional<RecordingBrowserServices::KeptListing>> readKept(AppDatabase* database) {
    auto kept = co_await KeptListings::read(*database);
    if (!kept) {
        co_return std::nullopt;
    }
    co_return RecordingBrowserServices::KeptListing{kept->takenAt, std::move(kept->meetings)};
}

} // namespace

// Sets three functions together: reading, writing and the generation that ties a write to its
// sign-in. The closures hold a bare pointer, so the database must outlive this object and its
// copies.
void RecordingBrowserServices::keepListingIn(AppDatabase& database) {
    AppDatabase* db = &database;
    keptListing = [db]() { return readKept(db); };
    keepListing = [db](QDateTime takenAt, QList<ZoomMeetingRecord> meetings, quint64 generation) {
        return KeptListings::write(*db, std::move(takenAt), std::move(meetings), generation);
    };
    listingGeneration = [db]() { return db->listingGeneration(); };
}

// The closures capture the services by reference, so these must outlive the result. With a null
// database the kept-listing functions and listingGeneration stay empty, and callers test them
// before calling.
RecordingBrowserServices RecordingBrowserServices::from(ZoomApiLayer& zoomApi,
                                                        DownloadManager& downloadManager,
                                                        SecureCredentialManager& credentials,
                                                        AppDatabase* database) {
    RecordingBrowserServices s;
    s.listRecordings = [&zoomApi](ZoomApiLayer::ProgressSink onProgress) {
        return zoomApi.listRecordings(std::move(onProgress));
    };
    s.refreshRecordings = [&zoomApi](ZoomApiLayer::ProgressSink onProgress,
                                     ZoomApiLayer::KeptListing shown) {
        return zoomApi.listRecordings(std::move(onProgress), std::move(shown));
    };
    // The braces fill the download request by position, so this order must match the request's
    // fields; the meeting id, file id and path are all strings, and swapping them would still
    // compile.
    s.downloadRecording = [&downloadManager](PlannedDownload p) {
        return downloadManager.downloadRecording({std::move(p.meetingId), std::move(p.fileId),
                                                  std::move(p.localPath), p.totalSize,
                                                  std::move(p.meetingUuid), std::move(p.label)});
    };
    s.downloadDirectory = [&credentials]() { return credentials.getDownloadDirectory(); };
    if (database) {
        s.keepListingIn(*database);
    }
    // The volume is queried on the I/O thread, since a sleeping or network drive can take long to
    // answer. The folder is copied into the inner closure because the outer parameter is gone by
    // the time the worker runs.
    s.freeSpace = [](QString folder) {
        return runOnIoThread([folder]() { return freeBytesFor(folder); });
    };
    return s;
}

// Both models are built on _store, which the class declares before them; members are constructed
// in declaration order, so moving _store below the models would hand them an object not yet
// constructed.
RecordingBrowserViewState::RecordingBrowserViewState(RecordingBrowserServices services,
                                                     std::function<void()> onViewDownloads,
                                                     QObject* parent)
    : ScreenState(parent)
    , _services(std::move(services))
    , _onViewDownloads(std::move(onViewDownloads))
    , _pageModel(_store)
    , _filesModel(_store) {}

RecordingBrowserViewState::RecordingBrowserViewState(
    ZoomApiLayer& zoomApi, DownloadManager& downloadManager, SecureCredentialManager& credentials,
    AppDatabase* database, std::function<void()> onViewDownloads, QObject* parent)
    : RecordingBrowserViewState(
          RecordingBrowserServices::from(zoomApi, downloadManager, credentials, database),
          std::move(onViewDownloads), parent) {}

// Closing the panel here resets the models and emits panelChanged while the members still exist.
RecordingBrowserViewState::~RecordingBrowserViewState() {
    closeOverlay();
}

// ---- loading

QCoro::Task<void> RecordingBrowserViewState::_loadRecordings(bool full) {
    if (_listingRunning) {
        co_return; // one listing at a time
    }
    QPointer<RecordingBrowserViewState> self(this);
    // Read before the first suspension, so that it names the sign-in under which this run began
    // even if the user signs out while it waits.
    const quint64 generation = _services.listingGeneration ? _services.listingGeneration() : 0;
    // The start, not the end, dates the listing: a recording that appears while a long run is
    // under way is then not taken for older than the listing.
    const QDateTime startedAt = QDateTime::currentDateTime();
    _listingRunning = true;
    // Only a screen with nothing listed yet counts as loading; later runs leave the cards up and
    // count as refreshing.
    _loading = !_listed;
    _errorText.clear();
    Q_EMIT listingChanged();
    if (!_listed && _services.keptListing) {
        // Shown first: the listing then brings it up to date.
        co_await _showKeptListing();
        // The screen can be destroyed during any wait. From here on, members may be read only
        // after this check, which is repeated after the fetch.
        if (!self) {
            co_return;
        }
        if (_listed) {
            _shownGeneration = generation;
        }
    }

    std::optional<MeetingStore::Prepared> result;
    QList<ZoomMeetingRecord> fresh;
    QString failure;
    try {
        if (!_services.listRecordings) {
            throw std::runtime_error("no catalogue");
        }
        // Told while the listing runs; this screen may go meanwhile.
        const auto onProgress = [self](const ZoomApiLayer::ListingProgress& progress) {
            if (!self) {
                return;
            }
            const QString text = progressText(progress);
            // Steps that give the same text emit nothing, so bindings are re-evaluated only when
            // the line changes.
            if (text != self->_progressText) {
                self->_progressText = text;
                Q_EMIT self->progressChanged();
            }
        };
        // The listing shown, if it is this sign-in's, is brought up to
        // date; a full refresh, or a first listing, lists everything.
        const bool refresh = !full && _listed && _services.refreshRecordings &&
                             _shownTakenAt.isValid() && _shownGeneration == generation;
        QList<ZoomMeetingRecord> meetings;
        if (refresh) {
            const auto& shown = _store.meetings();
            meetings = co_await _services.refreshRecordings(
                onProgress,
                ZoomApiLayer::KeptListing{_shownTakenAt,
                                          QList<ZoomMeetingRecord>(shown.begin(), shown.end())});
        } else {
            meetings = co_await _services.listRecordings(onProgress);
        }
        // QList shares its data implicitly, so this copy is cheap. It is needed because the list
        // itself is moved into the index, while the plain records are still to be written to the
        // database.
        fresh = meetings; // shared until the index is built
        // The index of a large account is built off the interface thread.
        result = co_await runOnIoThread([meetings = std::move(meetings)]() mutable {
            return MeetingStore::prepare(std::move(meetings));
        });
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    }
    if (!self) {
        co_return;
    }
    // Cleared before any signal below, so that bindings which re-read refreshing() on
    // listingChanged see the run as ended.
    _listingRunning = false;
    if (!_progressText.isEmpty()) {
        _progressText.clear();
        Q_EMIT progressChanged();
    }
    // The result is empty exactly when something was thrown above, so this test stands for the
    // failure case.
    if (!result) {
        // A listing shown before (kept or fresh) stays under the error.
        _errorText = QStringLiteral("Failed to load recordings: ") + failure;
        _loading = false;
        Q_EMIT listingChanged();
        co_return;
    }
    // These three are set before _showPrepared, which emits listingChanged: updatedText() is read
    // again at that moment and would still describe the kept listing if its time were cleared
    // later.
    _keptTakenAt = QDateTime();
    _shownTakenAt = startedAt;
    _shownGeneration = generation;
    _showPrepared(std::move(*result));
    // Not awaited, so a slow write does not hold back the archive marks. The coroutine owns its
    // arguments by value and handles its own exceptions, which nobody here would receive.
    _keepListing(startedAt, std::move(fresh), generation);
    co_await _readArchiveMarks();
}

QCoro::Task<void> RecordingBrowserViewState::_showKeptListing() {
    QPointer<RecordingBrowserViewState> self(this);
    std::optional<MeetingStore::Prepared> prepared;
    QDateTime takenAt;
    try {
        std::optional<RecordingBrowserServices::KeptListing> kept =
            co_await _services.keptListing();
        // An empty kept listing is treated as none, so the loading state remains until the fresh
        // listing answers.
        if (kept && !kept->meetings.isEmpty()) {
            takenAt = kept->takenAt;
            prepared = co_await runOnIoThread([meetings = std::move(kept->meetings)]() mutable {
                return MeetingStore::prepare(std::move(meetings));
            });
        }
    } catch (const std::exception& e) {
        qWarning().noquote() << "Recordings: the kept listing cannot be read:" << e.what();
    }
    // Only while nothing was listed yet: a fresh listing is never replaced
    // by an older one.
    if (!self || !prepared || _listed) {
        co_return;
    }
    // A valid _keptTakenAt is what marks a kept listing as shown, so a missing time becomes the
    // epoch rather than staying invalid.
    _keptTakenAt = takenAt.isValid() ? takenAt : QDateTime::fromMSecsSinceEpoch(0);
    // Here a missing time does stay invalid. _loadRecordings then finds no date to update from and
    // asks for a full listing.
    _shownTakenAt = takenAt;
    _showPrepared(std::move(*prepared));
    co_await _readArchiveMarks();
}

QCoro::Task<void> RecordingBrowserViewState::_keepListing(QDateTime takenAt,
                                                          QList<ZoomMeetingRecord> meetings,
                                                          quint64 generation) {
    if (!_services.keepListing) {
        co_return;
    }
    // A failed write only costs the next visit its quick start, so it is logged and the listing on
    // screen is left alone.
    try {
        co_await _services.keepListing(std::move(takenAt), std::move(meetings), generation);
    } catch (const std::exception& e) {
        qWarning().noquote() << "Recordings: the listing cannot be kept:" << e.what();
    }
}

QString RecordingBrowserViewState::progressText(const ZoomApiLayer::ListingProgress& progress) {
    return ZoomApiLayer::progressText(progress);
}

// With no kept listing on screen, the line speaks only while a run goes on over cards already
// shown.
QString RecordingBrowserViewState::updatedText() const {
    if (!showsKeptListing()) {
        return refreshing() ? QStringLiteral("Refreshing\u2026") : QString();
    }
    return updatedText(_keptTakenAt, QDateTime::currentDateTime(), _listingRunning);
}

QString RecordingBrowserViewState::updatedText(const QDateTime& takenAt, const QDateTime& now,
                                               bool refreshing) {
    // Both times are compared by local calendar day, not by elapsed time: a listing taken at 23:50
    // and viewed at 00:10 shows its date, although it is only twenty minutes old.
    const QLocale locale;
    const QDateTime local = takenAt.toLocalTime();
    const QString when = local.date() == now.toLocalTime().date()
                             ? locale.toString(local.time(), QLocale::ShortFormat)
                             : locale.toString(local, QLocale::ShortFormat);
    return QStringLiteral("Updated ") + when +
           (refreshing ? QStringLiteral(" \u00b7 refreshing\u2026") : QString());
}

void RecordingBrowserViewState::showListing(QList<ZoomMeetingRecord> meetings) {
    _showPrepared(MeetingStore::prepare(std::move(meetings)));
}

// Takes over a prepared listing for kept, fresh and directly supplied results alike. Store first,
// then filter, page, panel and signals: each step reads what the one before it has set.
void RecordingBrowserViewState::_showPrepared(MeetingStore::Prepared listing) {
    // Makes a running _readArchiveMarks drop its flags, which describe the listing being replaced.
    ++_listingGeneration;
    // A listing that takes the place of one shown (a refresh, or the fresh
    // listing after a kept one) keeps the user where they are: the page (as
    // far as it still exists) and the selection (by uuid, in the store).
    const bool replacing = _listed;
    _listed = true;
    _store.take(std::move(listing));
    _hostChoices = {QStringLiteral("All hosts")};
    _hostChoices.reserve(qsizetype(_store.hosts().size()) + 1);
    for (const HostCount& host : _store.hosts()) {
        _hostChoices.append(
            QStringLiteral("%1 (%2)")
                .arg(host.name.isEmpty() ? QStringLiteral("Host not named") : host.name)
                .arg(host.meetings));
    }
    _loading = false;
    // Must come before the page is clamped, since totalPages() counts _filtered. Someone on page
    // index 4 whose refreshed listing has 40 matches, hence 3 pages, lands on index 2.
    _refilter();
    _page = replacing ? std::clamp(_page, 0, std::max(0, totalPages() - 1)) : 0;
    // The open panel stays when its meeting is still listed.
    if (panelOpen()) {
        const int index = _store.indexOf(_panelUuid);
        if (index < 0) {
            closeOverlay();
        } else {
            // The same meeting may sit at another index in the new listing, so the files model is
            // pointed at it again through the uuid.
            _filesModel.setMeeting(index);
        }
    }
    _showPage();
    Q_EMIT listingChanged();
    _afterSelectionChange(-1);
}

QCoro::Task<void> RecordingBrowserViewState::_readArchiveMarks() {
    // The marks come from the archive itself (the rule the audit and the
    // command line apply), never from the downloads table: a cleared row
    // leaves its file archived, and a file deleted from disk is not.
    if (!_services.downloadDirectory) {
        co_return;
    }
    // Each wait is followed by two checks: that the screen still exists, and that the listing is
    // still the one the marks are computed for. Flags applied to a newer listing could mark the
    // wrong meetings.
    QPointer<RecordingBrowserViewState> self(this);
    const int generation = _listingGeneration;
    std::vector<quint8> flags;
    try {
        const QString folder = co_await _services.downloadDirectory();
        if (!self || generation != _listingGeneration) {
            co_return;
        }
        // The capture copies the meetings, so the worker reads its own list while the interface
        // thread may go on to replace the store's.
        flags = co_await runOnIoThread([folder, meetings = _store.meetings()]() {
            return MeetingStore::archivedFlags(folder, meetings);
        });
    } catch (const std::exception& e) {
        qWarning().noquote() << "Recordings: the archive cannot be read:" << e.what();
        co_return;
    }
    if (!self || generation != _listingGeneration) {
        co_return;
    }
    _store.setArchived(flags);
    _pageModel.archiveChanged();
    _filesModel.archiveChanged();
    // Only this filter depends on the marks. Files found archived can shrink the result, so the
    // page is clamped to the new count instead of being reset.
    if (_notArchivedOnly) {
        // What is archived decides what this filter shows; the page stays.
        _refilter();
        _page = std::clamp(_page, 0, std::max(0, totalPages() - 1));
        _showPage();
        Q_EMIT listingChanged();
        _afterSelectionChange(-1);
    }
}

// ---- search, view mode, paging

void RecordingBrowserViewState::setQuery(const QString& query) {
    if (query == _query) {
        return;
    }
    _query = query;
    _filtersChanged();
}

void RecordingBrowserViewState::_refilter() {
    _filtered = _store.filtered(filter(), _order);
}

MeetingFilter RecordingBrowserViewState::filter() const {
    MeetingFilter f;
    // A query of blanks alone does not filter, yet blanks around a real query are kept as typed.
    // Lowering it once here saves doing so per meeting.
    if (!_query.trimmed().isEmpty()) {
        f.lowered = _query.toLower();
    }
    if (_hostChosen) {
        // A host no longer listed shows nothing rather than everything.
        const int choice = hostChoice();
        f.host = choice > 0 ? choice - 1 : int(_store.hosts().size());
    }
    // The positions must follow fileChoices(): 0 is "All files" and sets no family, 3 is
    // "Transcripts".
    static constexpr quint8 families[] = {0,         videoFiles, audioFiles, transcriptFiles,
                                          chatFiles, otherFiles};
    f.families = families[std::clamp(_fileChoice, 0, 5)];
    // Text that does not parse gives an invalid QDate, the same as an empty field, so a half-typed
    // date leaves that end open.
    f.from = QDate::fromString(_fromDate.trimmed(), Qt::ISODate);
    f.to = QDate::fromString(_toDate.trimmed(), Qt::ISODate);
    f.notArchivedOnly = _notArchivedOnly;
    return f;
}

int RecordingBrowserViewState::hostChoice() const {
    if (!_hostChosen) {
        return 0;
    }
    const auto& hosts = _store.hosts();
    const auto it = std::find_if(hosts.begin(), hosts.end(),
                                 [this](const HostCount& h) { return h.name == _hostName; });
    return it == hosts.end() ? 0 : int(it - hosts.begin()) + 1;
}

void RecordingBrowserViewState::setHostChoice(int choice) {
    const auto& hosts = _store.hosts();
    // A choice outside the list counts as "All hosts". The flag is kept apart from the name
    // because an empty name is a real choice, the one labelled "Host not named".
    const bool chosen = choice > 0 && choice <= int(hosts.size());
    const QString name = chosen ? hosts[size_t(choice - 1)].name : QString();
    if (chosen == _hostChosen && name == _hostName) {
        return;
    }
    _hostChosen = chosen;
    _hostName = name;
    _filtersChanged();
}

QStringList RecordingBrowserViewState::fileChoices() {
    return {QStringLiteral("All files"),   QStringLiteral("Video"), QStringLiteral("Audio"),
            QStringLiteral("Transcripts"), QStringLiteral("Chat"),  QStringLiteral("Other files")};
}

void RecordingBrowserViewState::setFileChoice(int choice) {
    // Clamped before the comparison, so an out-of-range index that ends on the present choice
    // changes nothing and leaves page and panel alone.
    choice = std::clamp(choice, 0, int(fileChoices().size()) - 1);
    if (choice == _fileChoice) {
        return;
    }
    _fileChoice = choice;
    _filtersChanged();
}

void RecordingBrowserViewState::setFromDate(const QString& date) {
    if (date == _fromDate) {
        return;
    }
    _fromDate = date;
    _filtersChanged();
}

void RecordingBrowserViewState::setToDate(const QString& date) {
    if (date == _toDate) {
        return;
    }
    _toDate = date;
    _filtersChanged();
}

// Unreadable text is reported before the order of the dates, which can be judged only when both
// parse. A date such as 2024-02-30 counts as unreadable; two equal dates give no error.
QString RecordingBrowserViewState::dateError() const {
    const auto unreadable = [](const QString& text) {
        return !text.trimmed().isEmpty() &&
               !QDate::fromString(text.trimmed(), Qt::ISODate).isValid();
    };
    if (unreadable(_fromDate) || unreadable(_toDate)) {
        return QStringLiteral("Enter dates as YYYY-MM-DD, such as %1.")
            .arg(QDate::currentDate().toString(Qt::ISODate));
    }
    const MeetingFilter f = filter();
    if (f.from.isValid() && f.to.isValid() && f.from > f.to) {
        return QStringLiteral("The first date is after the last.");
    }
    return {};
}

void RecordingBrowserViewState::setNotArchivedOnly(bool on) {
    if (on == _notArchivedOnly) {
        return;
    }
    _notArchivedOnly = on;
    _filtersChanged();
}

QStringList RecordingBrowserViewState::sortChoices() {
    return {QStringLiteral("Newest first"), QStringLiteral("Oldest first"),
            QStringLiteral("Largest first"), QStringLiteral("Topic A\u2013Z")};
}

void RecordingBrowserViewState::setSortOrder(int order) {
    order = std::clamp(order, 0, int(sortChoices().size()) - 1);
    if (order == int(_order)) {
        return;
    }
    // The cast relies on the labels in sortChoices() standing in the order of the MeetingOrder
    // values; the clamp above keeps the number within them.
    _order = MeetingOrder(order);
    _filtersChanged();
}

// Search text and sort order are left out, so clearFilters() does nothing when only those are set.
// Dates of blanks alone do not count either.
bool RecordingBrowserViewState::filtersActive() const {
    return _hostChosen || _fileChoice != 0 || !_fromDate.trimmed().isEmpty() ||
           !_toDate.trimmed().isEmpty() || _notArchivedOnly;
}

void RecordingBrowserViewState::clearFilters() {
    if (!filtersActive()) {
        return;
    }
    _hostChosen = false;
    _hostName.clear();
    _fileChoice = 0;
    _fromDate.clear();
    _toDate.clear();
    _notArchivedOnly = false;
    _filtersChanged();
}

// The common end of every search, filter and order change. _refilter must run before _showPage,
// which cuts its rows from _filtered; the selection signal follows because "all shown selected"
// depends on what is shown.
void RecordingBrowserViewState::_filtersChanged() {
    _page = 0;
    closeOverlay();
    _refilter();
    _showPage();
    Q_EMIT listingChanged();
    _afterSelectionChange(-1);
}

void RecordingBrowserViewState::_showPage() {
    std::vector<int> rows;
    // With 40 matches, page index 2 covers positions 30 to 39: from is 30, and to is cut from 45
    // to 40. No matches leave the rows empty.
    const size_t from = size_t(_page) * kPageSize;
    if (from < _filtered.size()) {
        const size_t to = std::min(from + kPageSize, _filtered.size());
        rows.assign(_filtered.begin() + qsizetype(from), _filtered.begin() + qsizetype(to));
    }
    _pageModel.setRows(std::move(rows));
}

void RecordingBrowserViewState::setViewMode(ViewMode mode) {
    // Any value other than Grid becomes List, so an unexpected number from QML cannot be stored as
    // a mode.
    mode = mode == Grid ? Grid : List;
    if (mode == _viewMode) {
        return;
    }
    _viewMode = mode;
    closeOverlay();
    Q_EMIT listingChanged();
}

int RecordingBrowserViewState::totalPages() const {
    // Rounds up: 31 matches give (31 + 14) / 15 = 3 pages. No matches still give one page, which
    // keeps the upper bound in goToPage from falling below 0.
    const int pages = int((_filtered.size() + kPageSize - 1) / kPageSize);
    return std::clamp(pages, 1, kMaxPages);
}

void RecordingBrowserViewState::previousPage() {
    goToPage(_page - 1);
}

void RecordingBrowserViewState::nextPage() {
    goToPage(_page + 1);
}

void RecordingBrowserViewState::goToPage(int page) {
    // Clamping here lets previousPage and nextPage pass -1 or one past the end. At either end the
    // call then returns early and an open panel stays open.
    page = std::clamp(page, 0, totalPages() - 1);
    if (page == _page) {
        return;
    }
    _page = page;
    closeOverlay();
    _showPage();
    Q_EMIT listingChanged();
}

// The cases run from most to least specific. The filter text needs a store that holds something:
// on an empty account the filters are not the reason for the empty page.
QString RecordingBrowserViewState::emptyText() const {
    if (!_listed && !_errorText.isEmpty()) {
        // Nothing was ever listed: the account may well hold recordings.
        return QStringLiteral("Your recordings could not be loaded.");
    }
    if (!_query.isEmpty()) {
        return QStringLiteral("No recordings matching \"") + _query + u'"' +
               (filtersActive() ? QStringLiteral(" with these filters") : QString());
    }
    if (filtersActive() && _store.size() > 0) {
        return QStringLiteral("No recordings match these filters.");
    }
    return QStringLiteral("No cloud recordings found on this account.");
}

QString RecordingBrowserViewState::showingText() const {
    const qsizetype count = qsizetype(_filtered.size());
    // Turns the 0-based page into 1-based positions: page index 2 of 40 matches reads "Showing
    // 31–40 of 40 recordings".
    const qsizetype first = qsizetype(_page) * kPageSize;
    return QStringLiteral("Showing %1\u2013%2 of %3 recordings")
        .arg(first + 1)
        .arg(std::min(first + kPageSize, count))
        .arg(count);
}

QString RecordingBrowserViewState::pageText() const {
    return QStringLiteral("Page %1 of %2").arg(_page + 1).arg(totalPages());
}

QList<ZoomMeetingRecord> RecordingBrowserViewState::filteredMeetings() const {
    QList<ZoomMeetingRecord> out;
    out.reserve(qsizetype(_filtered.size()));
    for (int index : _filtered) {
        out.append(_store.meeting(index));
    }
    return out;
}

QList<ZoomMeetingRecord> RecordingBrowserViewState::pageMeetings() const {
    QList<ZoomMeetingRecord> out;
    for (int index : _pageModel.rows()) {
        out.append(_store.meeting(index));
    }
    return out;
}

// ---- selection

bool RecordingBrowserViewState::isMeetingFullySelected(const QString& uuid) const {
    const int index = _store.indexOf(uuid);
    return index >= 0 && _store.at(index).fullySelected();
}

bool RecordingBrowserViewState::isMeetingPartiallySelected(const QString& uuid) const {
    const int index = _store.indexOf(uuid);
    return index >= 0 && _store.at(index).partiallySelected();
}

QStringList RecordingBrowserViewState::selectedFileIds(const QString& uuid) const {
    const int index = _store.indexOf(uuid);
    return index >= 0 ? _store.selectedFileIds(index) : QStringList();
}

void RecordingBrowserViewState::toggleMeeting(const QString& uuid) {
    const int index = _store.indexOf(uuid);
    if (index < 0) {
        return;
    }
    _store.toggleMeeting(index);
    _afterSelectionChange(index);
}

void RecordingBrowserViewState::toggleFile(const QString& uuid, const QString& fileId) {
    const int index = _store.indexOf(uuid);
    // The store answers false when the toggle did not take effect, and no model or binding is then
    // notified.
    if (index < 0 || !_store.toggleFile(index, fileId)) {
        return;
    }
    _afterSelectionChange(index);
}

void RecordingBrowserViewState::selectAllShown() {
    // Walks _filtered, not the page's rows, so meetings on other pages are selected too, while
    // those hidden by the search or filters keep their state.
    for (int index : _filtered) {
        _store.setMeetingSelected(index, true);
    }
    _afterSelectionChange(-1);
}

void RecordingBrowserViewState::clearAllShown() {
    for (int index : _filtered) {
        _store.setMeetingSelected(index, false);
    }
    _afterSelectionChange(-1);
}

// Brings models and bindings in line with the store after a selection change. A negative index
// means that any row may have changed; otherwise only that meeting's row is told.
void RecordingBrowserViewState::_afterSelectionChange(int meetingIndex) {
    if (meetingIndex < 0) {
        _pageModel.selectionChangedEverywhere();
    } else {
        _pageModel.selectionChanged(meetingIndex);
    }
    if (panelOpen()) {
        _filesModel.selectionChanged();
    }
    // Every shown meeting with files fully selected (stops at the first that is not).
    bool all = false;
    for (int index : _filtered) {
        const MeetingEntry& entry = _store.at(index);
        if (entry.fileCount == 0) {
            continue;
        }
        if (!entry.fullySelected()) {
            all = false;
            break;
        }
        all = true;
    }
    _allShownSelected = all;
    Q_EMIT selectionChanged();
}

QString RecordingBrowserViewState::selectionText() const {
    return QString::number(totalSelectedFiles()) + QStringLiteral(" file(s) selected \u00b7 ") +
           formatByteSize(totalSelectedBytes());
}

QString RecordingBrowserViewState::backupButtonText() const {
    const qint64 n = totalSelectedFiles();
    return QStringLiteral("Backup ") + QString::number(n) + (n == 1 ? u" File" : u" Files");
}

QString RecordingBrowserViewState::selectAllText() const {
    const QString count = QString::number(_filtered.size());
    return _allShownSelected ? QStringLiteral("Deselect all ") + count + QStringLiteral(" shown")
                             : QStringLiteral("Select all ") + count + QStringLiteral(" shown");
}

// ---- the file panel

void RecordingBrowserViewState::showAccordion(const QString& uuid, qreal x, qreal y, qreal width,
                                              qreal height, qreal screenWidth, qreal screenHeight) {
    // Compared before closing, because closeOverlay() clears _panelUuid and a second tap would
    // then open the panel again.
    if (panelOpen() && _panelUuid == uuid) {
        closeOverlay(); // a second tap on the same expander
        return;
    }
    closeOverlay();
    const int index = _store.indexOf(uuid);
    if (index < 0 || width <= 0 || height <= 0 || screenWidth <= 0 || screenHeight <= 0) {
        return; // no such meeting, or its anchor has no box on screen
    }
    // The placement is stored before _setPanelMeeting, whose panelChanged makes the bindings read
    // left, edge and height at once.
    _panel = placeFilePanel(QRectF(x, y, width, height), QSizeF(screenWidth, screenHeight),
                            _viewMode == Grid);
    _setPanelMeeting(uuid);
}

// Single place where the panel's meeting changes, which keeps the files model, the page model's
// open row and the uuid in step. A null uuid gives index -1 and means closed.
void RecordingBrowserViewState::_setPanelMeeting(const QString& uuid) {
    _panelUuid = uuid;
    _filesModel.setMeeting(uuid.isNull() ? -1 : _store.indexOf(uuid));
    _pageModel.setOpenPanel(uuid);
    Q_EMIT panelChanged();
}

void RecordingBrowserViewState::closeOverlay() {
    // Returning early when nothing is open lets callers close without asking, and spares a
    // panelChanged on each filter or page change.
    if (!panelOpen()) {
        return;
    }
    _setPanelMeeting(QString());
}

QString RecordingBrowserViewState::panelTopic() const {
    const int index = _store.indexOf(_panelUuid);
    return panelOpen() && index >= 0 ? _store.meeting(index).topic() : QString();
}

// A closed panel asks for the colour of an empty id; its code units sum to 0, so that is the first
// pair.
QString RecordingBrowserViewState::panelThumbStart() const {
    const int index = _store.indexOf(_panelUuid);
    return thumbnailStartColor(panelOpen() && index >= 0 ? _store.meeting(index).id() : QString());
}

QString RecordingBrowserViewState::panelThumbEnd() const {
    const int index = _store.indexOf(_panelUuid);
    return thumbnailEndColor(panelOpen() && index >= 0 ? _store.meeting(index).id() : QString());
}

} // namespace stowline
