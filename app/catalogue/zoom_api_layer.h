#pragma once

#include "catalogue/zoom_records.h"
#include "net/http_client.h"

#include <QByteArray>
#include <QCoroTask>
#include <QDate>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace stowline {

class AuthService;
class Clock;
class SecureCredentialManager;

// The app's client of Zoom's REST API. It equips the shared HTTP client with
// the bearer token and the renewal of a refused token, lists every cloud
// recording of the account (month by month backwards: the last six months
// through the account's listing when the sign-in may read it, and otherwise,
// and before that, for each user the account may see, active or deactivated,
// back to the user's creation), brings a kept listing up to date, and looks
// up the current download address of a file. It keeps no state of its own
// between calls.
class ZoomApiLayer {
public:
    static constexpr int kPageSize = 300;
    static constexpr int kMaxWindows = 60;
    // A listing request answered 429 or 5xx, or cut by the network, is asked
    // again (Retry-After honoured, else exponential back-off with jitter) up
    // to this many tries in all. A refusal (429, 503) is the service pacing
    // its clients, not a fault: it is asked again beyond those tries as long
    // as the waits for that request stay within kRefusalPatience.
    static constexpr int kMaxTries = 5;
    static constexpr std::chrono::milliseconds kRefusalPatience{300'000};
    // A window whose page token Zoom no longer accepts starts again from its
    // first page, this many times at most.
    static constexpr int kMaxWindowRestarts = 2;
    // Zoom lists the whole account's recordings for windows within this many
    // months back; older windows are listed user by user.
    static constexpr int kAccountMonths = 6;
    // A refresh lists again the windows from this many days before the kept
    // listing began; a kept listing older than this is listed afresh.
    static constexpr int kRefreshMarginDays = 7;
    // Users listed at once, and requests per second at most (build settings).
    static const int kConcurrency;
    static const int kRequestsPerSecond;
    static inline const QString kMe = QStringLiteral("me");
    // Marks a request that was already resent after a renewal.
    static inline const QString kResentAfterRenewal =
        QStringLiteral("stowline.resent_after_renewal");
    // The token generation of AuthService when the request was sent.
    static inline const QString kTokenGeneration = QStringLiteral("stowline.token_generation");

    // Adds one request hook and one error hook to `client`, behind those
    // already there; they act on every request sent through it. `clock`
    // gives "now" for the listing. `apiBase` is Zoom's REST host (by default
    // the build's setting or its environment override).
    // `waitClock` (default: `clock`) runs the listing's own waits: back-off
    // and pacing.
    ZoomApiLayer(HttpClient& client, AuthService& authService,
                 SecureCredentialManager& credentialManager, Clock& clock, QUrl apiBase = {},
                 Clock* waitClock = nullptr);
    ~ZoomApiLayer();
    ZoomApiLayer(const ZoomApiLayer&) = delete;
    ZoomApiLayer& operator=(const ZoomApiLayer&) = delete;

    // Users or windows listed at once (kConcurrency unless set; at least 1).
    void setConcurrency(int users) { _concurrency = std::max(1, users); }
    // Whether recent windows are asked of the account's listing (on unless
    // set); off, every window is listed user by user.
    void setAccountListing(bool on) { _accountListing = on; }

    // A listing request that failed and is asked again after `wait`:
    // `failedTries` tries so far of kMaxTries (more for a refusal that
    // paces, see kRefusalPatience), the answer's status (0: none came) and
    // what went wrong.
    struct RetryNote {
        int failedTries = 0;
        std::chrono::milliseconds wait{0};
        int status = 0;
        QString reason;
    };
    // Told before each such wait (on the interface thread).
    void setOnRetry(std::function<void(const RetryNote&)> onRetry) {
        _onRetry = std::move(onRetry);
    }
    // Zoom's REST host this client asks.
    const QUrl& apiBase() const { return _apiBase; }

    // How far a listing is: month windows of the account's listing done, of
    // how many; users whose (older) recordings are all listed, of how many;
    // and the meetings listed so far (repeats not yet removed).
    struct ListingProgress {
        int usersDone = 0;
        int usersTotal = 0;
        qint64 meetings = 0;
        int windowsDone = 0;
        int windowsTotal = 0;
        friend bool operator==(const ListingProgress&, const ListingProgress&) = default;
    };
    // Told once the work is known, after each page, and after each window
    // and each user.
    using ProgressSink = std::function<void(const ListingProgress&)>;
    // "Listed 3 of 6 months, 12 of 340 users · 1,204 meetings" (the parts
    // that are more than one: "Listed 1,204 meetings" for one user).
    static QString progressText(const ListingProgress& progress);

    // A complete listing kept from before, and when it began.
    struct KeptListing {
        QDateTime takenAt;
        QList<ZoomMeetingRecord> meetings;
    };

    // Every recorded meeting, each listed once (by uuid): the account's
    // recent windows newest first, then each user's windows (all of them when
    // the account's listing is off or refused), newest first per user, the
    // users in the order Zoom lists them (active, then deactivated).
    // With a kept listing no older than kRefreshMarginDays (by the clock),
    // only the windows from kRefreshMarginDays before it began are listed;
    // the kept meetings that started before then stay (listed ones first).
    // Throws AppError "Failed to fetch recordings: " + the cause.
    QCoro::Task<QList<ZoomMeetingRecord>> listRecordings(ProgressSink onProgress = {},
                                                         std::optional<KeptListing> kept = {});
    // Whether a listing kept since `takenAt` is brought up to date rather
    // than listed afresh, `now`.
    static bool refreshes(const QDateTime& takenAt, const QDateTime& now);

    // The current download address of a file of this meeting instance (asked
    // for by its uuid; by its id when it has no uuid).
    QCoro::Task<QString> getDownloadUrl(ZoomMeetingRecord meeting, QString fileId);
    // The same by the meeting's numeric id, for callers that have nothing
    // else: Zoom answers with the meeting's latest instance.
    QCoro::Task<QString> getDownloadUrl(QString meetingId, QString fileId);
    QCoro::Task<QString> getDownloadUrlByUuid(QString meetingUuid, QString fileId);

    // A user whose recordings are listed; "me" when the account's users
    // cannot be listed. `createdAt` invalid: unknown.
    struct ZoomUser {
        QString id;
        QDate createdAt;
        QString email; // "" when unknown
        bool operator==(const ZoomUser&) const = default;
    };
    // Active users, then deactivated ones, every page of each.
    QCoro::Task<QList<ZoomUser>> _resolveUsers();
    QCoro::Task<QList<ZoomMeetingRecord>> _fetchRecordingsForUser(ZoomUser user);

    // Readers of Zoom's answers and the listing's rules, public for their
    // tests. The readers throw AppError for an answer of the wrong shape.
    struct RecordingsPage {
        QList<ZoomMeetingRecord> meetings;
        QString nextPageToken;
    };
    static RecordingsPage readRecordingsPage(const QByteArray& body);
    // What the listing needs at once from a recordings page: how many
    // meetings it holds and the next page's token, found by a structural scan
    // without building the page (which then happens on a worker thread while
    // the next page is fetched). Nothing when the page is not plain enough for
    // the scan to be sure; throws AppError when it is not a JSON object.
    struct PageOutline {
        qsizetype meetingCount = 0;
        QString nextPageToken;
    };
    static std::optional<PageOutline> outlineRecordingsPage(const QByteArray& body);
    // The same page as readRecordingsPage in one pass, without a JSON tree;
    // nothing when the page is not plain, valid JSON of the expected shape
    // (readRecordingsPage then decides). See zoom_page_reader.cpp.
    static std::optional<RecordingsPage> readRecordingsPageFast(const QByteArray& body);
    // The users' ids in order ("me" for a user without one); empty when the
    // answer lists none.
    static QStringList readUserIds(const QByteArray& body);
    struct UsersPage {
        QList<ZoomUser> users;
        QString nextPageToken;
    };
    static UsersPage readUsersPage(const QByteArray& body);
    // How many month windows a user's search takes: back from `today` to the
    // window that holds `createdAt`, kMaxWindows at most (and when unknown).
    static int windowsFor(const QDate& today, const QDate& createdAt);
    static QString readDownloadUrl(const QByteArray& body, const QString& fileId);
    // The start of the window that ends on `end`: the same day a month
    // earlier, counted on past the end of a short month (31 March -> 3 March).
    static QDate windowStart(const QDate& end);
    static QString zoomDate(const QDate& date);
    // A meeting id or uuid as one path segment; a uuid that begins with "/"
    // or holds "//" is encoded twice, as Zoom asks.
    static QString meetingPathSegment(const QString& idOrUuid);
    // Keeps the first occurrence of each meeting instance (same uuid).
    static QList<ZoomMeetingRecord> withoutRepeats(QList<ZoomMeetingRecord> meetings);

    // How meetings whose page names no host get one (zoom_api_layer.cpp).
    struct HostFill;

    // A date window of a listing, both days included.
    struct Window {
        QDate from;
        QDate to;
        bool operator==(const Window&) const = default;
    };
    // The month windows back from `today` (newest first) down to the one
    // that holds `createdAt` (kMaxWindows at most), as far as they reach
    // `since` (the last one cut there) when it is valid.
    static QList<Window> windowsBack(const QDate& today, const QDate& createdAt,
                                     const QDate& since = {});

private:
    class Hooks;
    class PageQueue;
    class Pacer;

    // Requests every page of each window at `encodedPath`; the pages'
    // meetings arrive in `result` (in order) as `pages` reads them, their host
    // filled in by `fill` where Zoom names none. Stops early when `*stop`
    // turns true. `onPage` is told each page's number of meetings.
    QCoro::Task<void> _requestWindows(QString encodedPath, QList<Window> windows,
                                      std::shared_ptr<const HostFill> fill, PageQueue& pages,
                                      QList<ZoomMeetingRecord>& result, const bool* stop,
                                      std::function<void(qsizetype)> onPage);
    QCoro::Task<QList<ZoomMeetingRecord>> _list(ProgressSink onProgress,
                                                std::optional<KeptListing> kept);

    QCoro::Task<QByteArray> _getJson(QString encodedPath, QueryItems query);
    // A listing request: paced, and asked again on a transient failure.
    QCoro::Task<QByteArray> _getListing(QString encodedPath, QueryItems query);
    QCoro::Task<QString> _downloadUrlAt(QString encodedSegment, QString fileId);

    HttpClient& _client;
    Clock& _clock;
    Clock& _waitClock;
    QUrl _apiBase;
    std::shared_ptr<Hooks> _hooks;
    std::unique_ptr<Pacer> _pacer;
    // Expires with this object: a listing that wakes from a wait after it
    // ends stops there instead of touching it.
    std::shared_ptr<int> _alive = std::make_shared<int>(0);
    int _concurrency = kConcurrency;
    std::function<void(const RetryNote&)> _onRetry;
    bool _accountListing = true;
};

} // namespace stowline
