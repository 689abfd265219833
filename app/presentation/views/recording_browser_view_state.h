#pragma once

#include "catalogue/zoom_api_layer.h"
#include "catalogue/zoom_records.h"
#include "database/downloads_table.h"
#include "presentation/views/meeting_store.h"
#include "presentation/views/recording_browser_models.h"
#include "presentation/views/recording_browser_support.h"
#include "presentation/views/screen_state.h"
#include "presentation/views/ui_services.h"
#include "presentation/views/view_values.h"

#include <QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <functional>
#include <optional>
#include <vector>

namespace stowline {

class AppDatabase;
class DownloadManager;
class SecureCredentialManager;
class ZoomApiLayer;

// What the Recordings tab asks of the services. The app fills it from the
// catalogue client, the download manager, the credential store and the
// database; tests and benchmarks may hand in their own.
struct RecordingBrowserServices {
    // Tells `onProgress` how far it is as it goes (it may not).
    std::function<QCoro::Task<QList<ZoomMeetingRecord>>(ZoomApiLayer::ProgressSink onProgress)>
        listRecordings;
    // The listing shown brought up to date (ZoomApiLayer::listRecordings with
    // a kept listing); may be unset: every refresh is then a full listing.
    std::function<QCoro::Task<QList<ZoomMeetingRecord>>(ZoomApiLayer::ProgressSink onProgress,
                                                        ZoomApiLayer::KeptListing shown)>
        refreshRecordings;
    // Started and not awaited; the downloads table records the outcome.
    std::function<QCoro::Task<void>(RecordingBrowser::PlannedDownload planned)> downloadRecording;
    std::function<QCoro::Task<QString>()> downloadDirectory;
    // Free bytes of the volume that holds (or will hold) a folder; -1 unknown.
    std::function<QCoro::Task<qint64>(QString folder)> freeSpace;
    // The last complete listing kept from an earlier visit, if any (may be
    // unset), and keeping a new one in its place (may be unset).
    struct KeptListing {
        QDateTime takenAt;
        QList<ZoomMeetingRecord> meetings;
    };
    std::function<QCoro::Task<std::optional<KeptListing>>()> keptListing;
    // `generation`: listingGeneration() when the listing began (a listing
    // that began before a sign-out is not kept).
    std::function<QCoro::Task<void>(QDateTime takenAt, QList<ZoomMeetingRecord> meetings,
                                    quint64 generation)>
        keepListing;
    std::function<quint64()> listingGeneration;

    // The kept listing in the database (keptListing and keepListing).
    void keepListingIn(AppDatabase& database);

    static RecordingBrowserServices from(ZoomApiLayer& zoomApi, DownloadManager& downloadManager,
                                         SecureCredentialManager& credentials,
                                         AppDatabase* database);
};

// The "Recordings" tab: every cloud recording of the account, searched,
// paged, shown as a list or a grid; whole meetings or single files selected;
// the selection confirmed and queued for backup.
class RecordingBrowserViewState : public stowline::ScreenState {
    Q_OBJECT
    Q_PROPERTY(bool loading READ loading NOTIFY listingChanged)
    Q_PROPERTY(QString errorText READ errorText NOTIFY listingChanged)
    Q_PROPERTY(QString updatedText READ updatedText NOTIFY listingChanged)
    Q_PROPERTY(bool refreshing READ refreshing NOTIFY listingChanged)
    Q_PROPERTY(QString progressText READ progressText NOTIFY progressChanged)
    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY listingChanged)
    Q_PROPERTY(ViewMode viewMode READ viewMode WRITE setViewMode NOTIFY listingChanged)
    Q_PROPERTY(QStringList hostChoices READ hostChoices NOTIFY listingChanged)
    Q_PROPERTY(int hostChoice READ hostChoice WRITE setHostChoice NOTIFY listingChanged)
    Q_PROPERTY(QStringList fileChoices READ fileChoices CONSTANT)
    Q_PROPERTY(int fileChoice READ fileChoice WRITE setFileChoice NOTIFY listingChanged)
    Q_PROPERTY(QString fromDate READ fromDate WRITE setFromDate NOTIFY listingChanged)
    Q_PROPERTY(QString toDate READ toDate WRITE setToDate NOTIFY listingChanged)
    Q_PROPERTY(QString dateError READ dateError NOTIFY listingChanged)
    Q_PROPERTY(
        bool notArchivedOnly READ notArchivedOnly WRITE setNotArchivedOnly NOTIFY listingChanged)
    Q_PROPERTY(QStringList sortChoices READ sortChoices CONSTANT)
    Q_PROPERTY(int sortOrder READ sortOrder WRITE setSortOrder NOTIFY listingChanged)
    Q_PROPERTY(bool filtersActive READ filtersActive NOTIFY listingChanged)
    Q_PROPERTY(int currentPage READ currentPage NOTIFY listingChanged)
    Q_PROPERTY(int totalPages READ totalPages NOTIFY listingChanged)
    Q_PROPERTY(int filteredCount READ filteredCount NOTIFY listingChanged)
    Q_PROPERTY(QString emptyText READ emptyText NOTIFY listingChanged)
    Q_PROPERTY(QString showingText READ showingText NOTIFY listingChanged)
    Q_PROPERTY(QString pageText READ pageText NOTIFY listingChanged)
    Q_PROPERTY(bool canGoBack READ canGoBack NOTIFY listingChanged)
    Q_PROPERTY(bool canGoForward READ canGoForward NOTIFY listingChanged)
    Q_PROPERTY(stowline::MeetingPageModel* pageModel READ pageModel CONSTANT)
    Q_PROPERTY(int totalSelectedFiles READ totalSelectedFilesInt NOTIFY selectionChanged)
    Q_PROPERTY(int totalSelectedMeetings READ totalSelectedMeetings NOTIFY selectionChanged)
    Q_PROPERTY(qint64 totalSelectedBytes READ totalSelectedBytes NOTIFY selectionChanged)
    Q_PROPERTY(QString selectionText READ selectionText NOTIFY selectionChanged)
    Q_PROPERTY(QString backupButtonText READ backupButtonText NOTIFY selectionChanged)
    Q_PROPERTY(bool allShownSelected READ allShownSelected NOTIFY selectionChanged)
    Q_PROPERTY(QString selectAllText READ selectAllText NOTIFY selectionChanged)
    Q_PROPERTY(bool panelOpen READ panelOpen NOTIFY panelChanged)
    Q_PROPERTY(QString panelUuid READ panelUuid NOTIFY panelChanged)
    Q_PROPERTY(QString panelTopic READ panelTopic NOTIFY panelChanged)
    Q_PROPERTY(QString panelThumbStart READ panelThumbStart NOTIFY panelChanged)
    Q_PROPERTY(QString panelThumbEnd READ panelThumbEnd NOTIFY panelChanged)
    Q_PROPERTY(qreal panelLeft READ panelLeft NOTIFY panelChanged)
    Q_PROPERTY(qreal panelEdge READ panelEdge NOTIFY panelChanged)
    Q_PROPERTY(bool panelBelow READ panelBelow NOTIFY panelChanged)
    Q_PROPERTY(qreal panelMaxHeight READ panelMaxHeight NOTIFY panelChanged)
    Q_PROPERTY(stowline::MeetingFilesModel* panelModel READ panelModel CONSTANT)
    Q_PROPERTY(bool confirmationOpen READ confirmationOpen NOTIFY confirmationChanged)
    Q_PROPERTY(QString confirmationSummary READ confirmationSummary NOTIFY confirmationChanged)
    Q_PROPERTY(QList<stowline::ConfirmationGroup> confirmationGroups READ confirmationGroups NOTIFY
                   confirmationChanged)
    Q_PROPERTY(QString confirmationFolder READ confirmationFolder NOTIFY confirmationChanged)
    Q_PROPERTY(QString freeSpaceText READ freeSpaceText NOTIFY confirmationChanged)
    Q_PROPERTY(QString spaceWarning READ spaceWarning NOTIFY confirmationChanged)
public:
    enum ViewMode { List = 0, Grid = 1 };
    Q_ENUM(ViewMode)

    RecordingBrowserViewState(RecordingBrowserServices services,
                              std::function<void()> onViewDownloads, QObject* parent = nullptr);
    RecordingBrowserViewState(ZoomApiLayer& zoomApi, DownloadManager& downloadManager,
                              SecureCredentialManager& credentials, AppDatabase* database,
                              std::function<void()> onViewDownloads, QObject* parent = nullptr);
    ~RecordingBrowserViewState() override;

    static inline const QString kLoadingText =
        QStringLiteral("Loading all recordings from Zoom\u2026");

    bool loading() const { return _loading; }
    // A kept listing is shown: "Updated <time> · refreshing…" while a fresh
    // one runs, "Updated <time>" when it failed; empty once a fresh listing is
    // shown.
    QString updatedText() const;
    // The line's time: the time of day for today, else the date and time.
    static QString updatedText(const QDateTime& takenAt, const QDateTime& now, bool refreshing);
    bool showsKeptListing() const { return _keptTakenAt.isValid(); }
    // A listing runs over cards already shown (a kept listing or an earlier
    // fresh one): the header says so, and Refresh and Retry wait for it.
    bool refreshing() const { return _listingRunning && _listed; }
    // While a listing runs: "Listed 12 of 340 users · 1,204 meetings"
    // ("Listed 3 of 6 months, 12 of 340 users · …" with the account's
    // listing; "Listed 1,204 meetings" for one user or one window); empty
    // before its first step and once it ended.
    QString progressText() const { return _progressText; }
    static QString progressText(const ZoomApiLayer::ListingProgress& progress);
    QString errorText() const { return _errorText; }
    QString query() const { return _query; }
    // Every edit: back to the first page, the file panel closed.
    void setQuery(const QString& query);
    ViewMode viewMode() const { return _viewMode; }
    // The page stays; the file panel closes.
    void setViewMode(ViewMode mode);
    // Filters beside the search. Each change: back to the first page, the
    // file panel closed. "All hosts", then each host of the listing with its
    // meetings' count; the choice follows its host across refreshes.
    QStringList hostChoices() const { return _hostChoices; }
    int hostChoice() const;
    void setHostChoice(int choice);
    // "All files", "Video", "Audio", "Transcripts", "Chat", "Other files".
    static QStringList fileChoices();
    int fileChoice() const { return _fileChoice; }
    void setFileChoice(int choice);
    // Start dates as YYYY-MM-DD, either end open when empty; a date that
    // cannot be read is left out of the filter and named in dateError.
    QString fromDate() const { return _fromDate; }
    void setFromDate(const QString& date);
    QString toDate() const { return _toDate; }
    void setToDate(const QString& date);
    QString dateError() const;
    // Meetings with a file that does not count as archived yet.
    bool notArchivedOnly() const { return _notArchivedOnly; }
    void setNotArchivedOnly(bool on);
    // "Newest first" (the default), "Oldest first", "Largest first", "Topic A–Z".
    static QStringList sortChoices();
    int sortOrder() const { return int(_order); }
    void setSortOrder(int order);
    bool filtersActive() const;
    // Every filter back to showing everything (the search and the order stay).
    Q_INVOKABLE void clearFilters();
    MeetingFilter filter() const;

    int currentPage() const { return _page; }
    int totalPages() const;
    int filteredCount() const { return int(_filtered.size()); }
    QString emptyText() const;
    QString showingText() const;
    QString pageText() const;
    bool canGoBack() const { return _page >= 1; }
    bool canGoForward() const { return _page < totalPages() - 1; }
    MeetingPageModel* pageModel() { return &_pageModel; }
    const MeetingPageModel& pageRows() const { return _pageModel; }

    qint64 totalSelectedFiles() const { return _store.totalSelectedFiles(); }
    int totalSelectedFilesInt() const { return int(_store.totalSelectedFiles()); }
    int totalSelectedMeetings() const { return _store.totalSelectedMeetings(); }
    qint64 totalSelectedBytes() const { return _store.totalSelectedBytes(); }
    QString selectionText() const;
    QString backupButtonText() const;
    // Every file of every meeting that the search shows (all pages) is selected.
    bool allShownSelected() const { return _allShownSelected; }
    // "Select all N shown", or "Clear all N shown" once they are.
    QString selectAllText() const;

    bool panelOpen() const { return !_panelUuid.isNull(); }
    QString panelUuid() const { return _panelUuid; }
    QString panelTopic() const;
    QString panelThumbStart() const;
    QString panelThumbEnd() const;
    qreal panelLeft() const { return _panel.left; }
    qreal panelEdge() const { return _panel.edge; }
    bool panelBelow() const { return _panel.below; }
    qreal panelMaxHeight() const { return _panel.maxHeight; }
    MeetingFilesModel* panelModel() { return &_filesModel; }
    const MeetingFilesModel& panelFiles() const { return _filesModel; }

    bool confirmationOpen() const { return _confirmation.has_value(); }
    QString confirmationSummary() const;
    QList<ConfirmationGroup> confirmationGroups() const;
    QString confirmationFolder() const;
    QString freeSpaceText() const;
    QString spaceWarning() const;

    // The meetings the search shows (all pages), and those of the page.
    QList<ZoomMeetingRecord> filteredMeetings() const;
    QList<ZoomMeetingRecord> pageMeetings() const;
    bool isMeetingFullySelected(const QString& uuid) const;
    bool isMeetingPartiallySelected(const QString& uuid) const;
    QStringList selectedFileIds(const QString& uuid) const;
    const MeetingStore& store() const { return _store; }

    // Actions of the screen. A refresh brings the listing shown up to date
    // (the recent windows only, see ZoomApiLayer::listRecordings); a full
    // refresh lists everything again.
    Q_INVOKABLE void loadRecordings() { _loadRecordings(false); }
    Q_INVOKABLE void fullRefresh() { _loadRecordings(true); }
    Q_INVOKABLE void clearQuery() { setQuery(QString()); }
    Q_INVOKABLE void previousPage();
    Q_INVOKABLE void nextPage();
    // 0-based; a page past either end goes to that end (first and last page,
    // and the page field).
    Q_INVOKABLE void goToPage(int page);
    Q_INVOKABLE void toggleMeeting(const QString& uuid);
    Q_INVOKABLE void toggleFile(const QString& uuid, const QString& fileId);
    Q_INVOKABLE void selectAllShown();
    Q_INVOKABLE void clearAllShown();
    // Opens the meeting's file panel at an anchor box (window coordinates) on
    // a window of the given size; a second call for the same meeting closes it.
    Q_INVOKABLE void showAccordion(const QString& uuid, qreal x, qreal y, qreal width, qreal height,
                                   qreal screenWidth, qreal screenHeight);
    Q_INVOKABLE void closeOverlay();
    // The download bar's button: the confirmation dialog.
    Q_INVOKABLE void showDownloadConfirmation() { _showDownloadConfirmation(); }
    Q_INVOKABLE void confirmBackup();
    Q_INVOKABLE void cancelBackup();

    // The same for tests, awaitable.
    QCoro::Task<void> runLoadRecordings() { return _loadRecordings(false); }
    QCoro::Task<void> runFullRefresh() { return _loadRecordings(true); }
    QCoro::Task<void> runShowDownloadConfirmation() { return _showDownloadConfirmation(); }
    // A listing's result as the screen takes it (what a finished load does).
    void showListing(QList<ZoomMeetingRecord> meetings);
    // Starts one transfer per selected file into `folder`, clears the
    // selection and offers the Downloads tab; the number of files queued.
    int enqueueDownloads(const QString& folder);
    // The transfers a backup into `folder` would start now, in order.
    QList<RecordingBrowser::PlannedDownload> plannedDownloads(const QString& folder) const;

Q_SIGNALS:
    void listingChanged();
    void progressChanged();
    void selectionChanged();
    void panelChanged();
    void confirmationChanged();

private:
    struct Confirmation {
        QString folder;
        qint64 freeBytes = -1;
        QList<ConfirmationGroup> groups;
    };

    QCoro::Task<void> _loadRecordings(bool full);
    QCoro::Task<void> _showKeptListing();
    QCoro::Task<void> _keepListing(QDateTime takenAt, QList<ZoomMeetingRecord> meetings,
                                   quint64 generation);
    void _showPrepared(MeetingStore::Prepared listing);
    QCoro::Task<void> _readArchiveMarks();
    QCoro::Task<void> _showDownloadConfirmation();
    void _refilter();
    void _filtersChanged();
    void _showPage();
    void _afterSelectionChange(int meetingIndex);
    void _setPanelMeeting(const QString& uuid);
    QList<ConfirmationGroup> _confirmationGroups() const;

    RecordingBrowserServices _services;
    std::function<void()> _onViewDownloads;
    MeetingStore _store;
    MeetingPageModel _pageModel;
    MeetingFilesModel _filesModel;

    bool _loading = true;
    QString _errorText;
    QString _query;
    ViewMode _viewMode = List;
    QStringList _hostChoices;
    bool _hostChosen = false; // else every host
    QString _hostName;
    int _fileChoice = 0;
    QString _fromDate;
    QString _toDate;
    bool _notArchivedOnly = false;
    MeetingOrder _order = MeetingOrder::newest;
    int _page = 0;
    std::vector<int> _filtered;
    bool _allShownSelected = false;
    bool _listingRunning = false;
    QString _progressText;
    bool _listed = false; // a listing succeeded once
    int _listingGeneration = 0;
    QDateTime _keptTakenAt; // invalid: no kept listing shown
    // When the listing shown began (kept or fresh), and the sign-in's
    // listing generation then: a refresh brings it up to date.
    QDateTime _shownTakenAt;
    quint64 _shownGeneration = 0;

    QString _panelUuid; // null: no panel
    RecordingBrowser::PanelPlacement _panel;

    bool _preparingConfirmation = false;
    std::optional<Confirmation> _confirmation;
};

} // namespace stowline
