#include "zoom_api_layer.h"

#include "account/auth_service.h"
#include "account/secure_credential_manager.h"
#include "account/zoom_endpoints.h"
#include "base/app_error.h"
#include "base/clock.h"
#include "catalogue/zoom_values.h"
#include "net/retry_wait.h"
#include "stowline/build_config.h"

#include <QCoroFuture>
#include <QDebug>
#include <QFuture>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QSet>
#include <QThreadPool>
#include <QtConcurrentRun>

#include <cstring>
#include <deque>

namespace stowline {

namespace {

QJsonObject readObject(const QByteArray& body, const char* what) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        throw AppError(QStringLiteral("Zoom's answer to the %1 request is not a JSON object")
                           .arg(QLatin1String(what)));
    }
    return document.object();
}

// A value as text, by the catalogue's reading rules ("" when it has none).
QString scalarText(const QJsonValue& value) {
    return zoomTextOr(ZoomValue::of(value), QString());
}

QCoro::Task<std::optional<HttpResponse>> noAnswer() {
    co_return std::nullopt;
}

} // namespace

// The bearer token on every request to Zoom's API host, and the renewal of a
// refused one. Requests to any other origin (file hosts, CDNs, a WebDAV
// server sharing the client) pass untouched: the token is Zoom's alone, and
// another server's 401 is no reason to renew it. Kept apart from ZoomApiLayer
// so the hooks stay harmless if it goes first.
class ZoomApiLayer::Hooks {
public:
    Hooks(HttpClient& client, AuthService& authService, SecureCredentialManager& credentials,
          Clock& clock, QUrl apiBase)
        : _client(client)
        , _authService(authService)
        , _credentials(credentials)
        , _clock(clock)
        , _apiBase(std::move(apiBase)) {}

    bool isForZoom(const HttpRequest& request) const {
        return sameOrigin(_client.resolveUrl(request), _apiBase);
    }

    static QCoro::Task<std::optional<HttpResponse>> onRequest(std::shared_ptr<Hooks> self,
                                                              HttpRequest& request) {
        // Noted before the token is read: a renewal that ends in between
        // then only costs a resend, never a second renewal.
        const quint64 generation = self->_authService.tokenGeneration();
        request.extra.insert(kTokenGeneration, generation);
        const std::optional<QString> token = co_await self->_token(generation);
        if (token) {
            request.setHeader("Authorization", "Bearer " + token->toUtf8());
        }
        co_return std::nullopt;
    }

    static QCoro::Task<std::optional<HttpResponse>> onError(std::shared_ptr<Hooks> self,
                                                            HttpError error, HttpRequest request) {
        if (error.status() != 401 || request.extra.value(kResentAfterRenewal).toBool()) {
            co_return std::nullopt;
        }
        // A renewal that ended after this request was sent already did the
        // work: the request only needs the new token.
        const bool renewedSince = request.extra.contains(kTokenGeneration) &&
                                  request.extra.value(kTokenGeneration).toULongLong() !=
                                      self->_authService.tokenGeneration();
        if (!renewedSince && !co_await self->_authService.refreshTokens()) {
            co_return std::nullopt;
        }
        const std::optional<QString> token = co_await self->_credentials.getValidAccessToken();
        if (!token) {
            co_return std::nullopt;
        }
        request.extra.insert(kResentAfterRenewal, true);
        request.setHeader("Authorization", "Bearer " + token->toUtf8());
        // The answer (or failure) of the resend is the refused request's.
        co_return co_await self->_client.send(std::move(request));
    }

private:
    // The stored token, read again after a renewal and otherwise at most
    // every kTokenRecheck: a listing sends hundreds of requests a second, and
    // reading the secure store costs several file reads and decryptions.
    static constexpr qint64 kTokenRecheckMs = 2000;
    struct KnownToken {
        quint64 generation = 0;
        qint64 readAtMs = 0;
        std::optional<QString> token;
    };

    QCoro::Task<std::optional<QString>> _token(quint64 generation) {
        const qint64 now = _clock.nowMs();
        if (_known && _known->generation == generation && now >= _known->readAtMs &&
            now - _known->readAtMs < kTokenRecheckMs) {
            co_return std::optional<QString>(_known->token);
        }
        std::optional<QString> token = co_await _credentials.getValidAccessToken();
        _known = KnownToken{generation, now, token};
        co_return token;
    }

    HttpClient& _client;
    AuthService& _authService;
    SecureCredentialManager& _credentials;
    Clock& _clock;
    QUrl _apiBase;
    std::optional<KnownToken> _known;
};

const int ZoomApiLayer::kConcurrency = std::max(1, build::listingConcurrency);
const int ZoomApiLayer::kRequestsPerSecond = std::max(1, build::listingRequestsPerSecond);

// At most kRequestsPerSecond listing requests in any second: a request waits
// until the one kRequestsPerSecond places before it is a second old.
class ZoomApiLayer::Pacer {
public:
    explicit Pacer(Clock& clock)
        : _clock(clock) {}

    // `alive` expires with the listing's owner (and this pacer): a wait that
    // ends after it stops the listing.
    QCoro::Task<void> acquire(std::weak_ptr<int> alive) {
        while (true) {
            const qint64 now = _clock.nowMs();
            while (!_sent.empty() && _sent.front() <= now - 1000) {
                _sent.pop_front();
            }
            if (qsizetype(_sent.size()) < kRequestsPerSecond) {
                _sent.push_back(now);
                co_return;
            }
            co_await _clock.sleep(std::chrono::milliseconds(_sent.front() + 1000 - now));
            if (alive.expired()) {
                throw AppError(QStringLiteral("The listing was stopped"));
            }
        }
    }

private:
    Clock& _clock;
    std::deque<qint64> _sent; // send times of the last second, oldest first
};

ZoomApiLayer::ZoomApiLayer(HttpClient& client, AuthService& authService,
                           SecureCredentialManager& credentialManager, Clock& clock, QUrl apiBase,
                           Clock* waitClock)
    : _client(client)
    , _clock(clock)
    , _waitClock(waitClock ? *waitClock : clock)
    , _apiBase(apiBase.isEmpty() ? ZoomEndpoints::current().apiBase : std::move(apiBase))
    , _hooks(std::make_shared<Hooks>(client, authService, credentialManager, clock, _apiBase))
    , _pacer(std::make_unique<Pacer>(_waitClock)) {
    std::weak_ptr<Hooks> weak = _hooks;
    _client.addRequestHook([weak](HttpRequest& request) {
        auto hooks = weak.lock();
        if (hooks && hooks->isForZoom(request)) {
            return Hooks::onRequest(std::move(hooks), request);
        }
        return noAnswer();
    });
    _client.addErrorHook([weak](const HttpError& error, const HttpRequest& request) {
        auto hooks = weak.lock();
        if (hooks && hooks->isForZoom(request)) {
            return Hooks::onError(std::move(hooks), error, request);
        }
        return noAnswer();
    });
}

ZoomApiLayer::~ZoomApiLayer() = default;

// ---------------------------------------------------------------------------
// Readers and rules

ZoomApiLayer::RecordingsPage ZoomApiLayer::readRecordingsPage(const QByteArray& body) {
    const QJsonObject json = readObject(body, "recordings");
    RecordingsPage page;
    const QJsonValue meetings = json.value(QLatin1String("meetings"));
    if (meetings.isArray()) {
        const QJsonArray list = meetings.toArray();
        page.meetings.reserve(list.size());
        for (const QJsonValue& meeting : list) {
            if (!meeting.isObject()) {
                throw AppError(
                    QStringLiteral("A meeting in Zoom's recordings answer is not an object"));
            }
            page.meetings.append(ZoomMeetingRecord::fromJson(meeting.toObject()));
        }
    } else if (!meetings.isUndefined() && !meetings.isNull()) {
        throw AppError(QStringLiteral("Zoom's recordings answer has no list of meetings"));
    }
    page.nextPageToken = scalarText(json.value(QLatin1String("next_page_token")));
    return page;
}

QStringList ZoomApiLayer::readUserIds(const QByteArray& body) {
    const QJsonObject json = readObject(body, "users");
    const QJsonValue users = json.value(QLatin1String("users"));
    if (users.isUndefined() || users.isNull()) {
        return {};
    }
    if (!users.isArray()) {
        throw AppError(QStringLiteral("Zoom's users answer has no list of users"));
    }
    QStringList ids;
    for (const QJsonValue& user : users.toArray()) {
        if (!user.isObject()) {
            throw AppError(QStringLiteral("A user in Zoom's users answer is not an object"));
        }
        const QString id = scalarText(user.toObject().value(QLatin1String("id")));
        ids.append(id.isEmpty() ? kMe : id);
    }
    return ids;
}

ZoomApiLayer::UsersPage ZoomApiLayer::readUsersPage(const QByteArray& body) {
    const QJsonObject json = readObject(body, "users");
    UsersPage page;
    page.nextPageToken = scalarText(json.value(QLatin1String("next_page_token")));
    const QJsonValue users = json.value(QLatin1String("users"));
    if (users.isUndefined() || users.isNull()) {
        return page;
    }
    if (!users.isArray()) {
        throw AppError(QStringLiteral("Zoom's users answer has no list of users"));
    }
    for (const QJsonValue& value : users.toArray()) {
        if (!value.isObject()) {
            throw AppError(QStringLiteral("A user in Zoom's users answer is not an object"));
        }
        const QJsonObject user = value.toObject();
        // Invited users who never joined hold no recordings.
        if (scalarText(user.value(QLatin1String("status"))) == u"pending") {
            continue;
        }
        const QString id = scalarText(user.value(QLatin1String("id")));
        const QDateTime created = zoomTime(ZoomValue::of(user.value(QLatin1String("created_at"))));
        page.users.append({id.isEmpty() ? kMe : id,
                           created.isValid() ? created.toUTC().date() : QDate(),
                           scalarText(user.value(QLatin1String("email")))});
    }
    return page;
}

int ZoomApiLayer::windowsFor(const QDate& today, const QDate& createdAt) {
    if (!createdAt.isValid()) {
        return kMaxWindows;
    }
    QDate end = today;
    for (int windows = 1; windows < kMaxWindows; ++windows) {
        const QDate start = windowStart(end);
        if (start <= createdAt) {
            return windows;
        }
        end = start;
    }
    return kMaxWindows;
}

QList<ZoomApiLayer::Window> ZoomApiLayer::windowsBack(const QDate& today, const QDate& createdAt,
                                                      const QDate& since) {
    QList<Window> windows;
    const int count = windowsFor(today, createdAt);
    QDate end = today;
    for (int window = 1; window <= count; ++window) {
        const QDate start = windowStart(end);
        if (since.isValid() && start <= since) {
            if (end >= since) {
                windows.append({since, end});
            }
            break;
        }
        windows.append({start, end});
        end = start;
    }
    return windows;
}

QString ZoomApiLayer::progressText(const ZoomApiLayer::ListingProgress& progress) {
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    const QString meetings =
        english.toString(progress.meetings) +
        (progress.meetings == 1 ? QStringLiteral(" meeting") : QStringLiteral(" meetings"));
    QStringList parts;
    // The account's month windows, then the users (their older windows).
    if (progress.windowsTotal > 1) {
        parts << QStringLiteral("%1 of %2 months")
                     .arg(english.toString(progress.windowsDone),
                          english.toString(progress.windowsTotal));
    }
    if (progress.usersTotal > 1) {
        parts << QStringLiteral("%1 of %2 users")
                     .arg(english.toString(progress.usersDone),
                          english.toString(progress.usersTotal));
    }
    if (parts.isEmpty()) {
        return u"Listed " + meetings;
    }
    return u"Listed " + parts.join(QStringLiteral(", ")) + u" \u00b7 " + meetings;
}

bool ZoomApiLayer::refreshes(const QDateTime& takenAt, const QDateTime& now) {
    return takenAt.isValid() && takenAt <= now &&
           takenAt.secsTo(now) <= qint64(kRefreshMarginDays) * 86400;
}

QString ZoomApiLayer::readDownloadUrl(const QByteArray& body, const QString& fileId) {
    const QJsonObject json = readObject(body, "meeting recordings");
    const QJsonValue files = json.value(QLatin1String("recording_files"));
    if (!files.isArray()) {
        throw AppError(QStringLiteral("Zoom's answer has no list of recording files"));
    }
    for (const QJsonValue& file : files.toArray()) {
        if (!file.isObject()) {
            throw AppError(QStringLiteral("A recording file in Zoom's answer is not an object"));
        }
        const QJsonObject object = file.toObject();
        if (scalarText(object.value(QLatin1String("id"))) != fileId) {
            continue;
        }
        const QJsonValue url = object.value(QLatin1String("download_url"));
        if (!url.isString()) {
            throw AppError(QStringLiteral("The recording file has no download address"));
        }
        return url.toString();
    }
    throw AppError(QStringLiteral("No element: the meeting does not list this recording file"));
}

QDate ZoomApiLayer::windowStart(const QDate& end) {
    int year = end.year();
    int month = end.month() - 1;
    if (month == 0) {
        month = 12;
        --year;
    }
    return QDate(year, month, 1).addDays(end.day() - 1);
}

QString ZoomApiLayer::zoomDate(const QDate& date) {
    return QString::number(date.year()) + u'-' +
           QStringLiteral("%1").arg(date.month(), 2, 10, QLatin1Char('0')) + u'-' +
           QStringLiteral("%1").arg(date.day(), 2, 10, QLatin1Char('0'));
}

QString ZoomApiLayer::meetingPathSegment(const QString& idOrUuid) {
    QByteArray segment = QUrl::toPercentEncoding(idOrUuid);
    if (idOrUuid.startsWith(u'/') || idOrUuid.contains(QStringLiteral("//"))) {
        segment = QUrl::toPercentEncoding(QString::fromLatin1(segment));
    }
    return QString::fromLatin1(segment);
}

QList<ZoomMeetingRecord> ZoomApiLayer::withoutRepeats(QList<ZoomMeetingRecord> meetings) {
    // Compacted in place: the first occurrence of each key stays, in order.
    QSet<ZoomMeetingRecord::TextKey> seen;
    seen.reserve(meetings.size());
    qsizetype kept = 0;
    for (qsizetype i = 0; i < meetings.size(); ++i) {
        // The instances of a recurring meeting share an id but not a uuid.
        const ZoomMeetingRecord& meeting = meetings.at(i);
        ZoomMeetingRecord::TextKey key = meeting.uuidKey();
        if (key.isEmpty()) {
            key = meeting.idKey();
        }
        if (!key.isEmpty()) {
            if (seen.contains(key)) {
                continue;
            }
            // The key points into the record's block, which stays where it
            // is when the record moves down the list.
            seen.insert(key);
        }
        if (kept != i) {
            meetings[kept] = std::move(meetings[i]);
        }
        ++kept;
    }
    meetings.resize(kept);
    return meetings;
}

// ---------------------------------------------------------------------------
// Requests

QCoro::Task<QByteArray> ZoomApiLayer::_getJson(QString encodedPath, QueryItems query) {
    HttpRequest request(zoomUrl(_apiBase, encodedPath));
    request.query = std::move(query);
    const HttpResponse response = co_await _client.send(std::move(request));
    co_return response.body;
}

QCoro::Task<QByteArray> ZoomApiLayer::_getListing(QString encodedPath, QueryItems query) {
    const std::weak_ptr<int> alive = _alive;
    const auto stopped = [&alive] {
        if (alive.expired()) {
            throw AppError(QStringLiteral("The listing was stopped"));
        }
    };
    std::chrono::milliseconds waited{0};
    for (int failures = 0;;) {
        co_await _pacer->acquire(alive);
        std::chrono::milliseconds wait{0};
        std::optional<QByteArray> body;
        try {
            body = co_await _getJson(encodedPath, query);
        } catch (const HttpError& error) {
            stopped();
            const bool patient = RetryWait::isRefusal(error.status()) && waited < kRefusalPatience;
            if (!RetryWait::mayPass(error) || (++failures >= kMaxTries && !patient)) {
                throw;
            }
            wait = RetryWait::after(failures, error, _waitClock.nowMs());
            if (_onRetry) {
                _onRetry(RetryNote{failures, wait, error.status(), errorText(error)});
            }
        }
        stopped();
        if (body) {
            co_return *body;
        }
        waited += wait;
        co_await _waitClock.sleep(wait);
        stopped();
    }
}

QCoro::Task<QList<ZoomApiLayer::ZoomUser>> ZoomApiLayer::_resolveUsers() {
    QList<ZoomUser> users;
    for (const QString& status : {QStringLiteral("active"), QStringLiteral("inactive")}) {
        QString pageToken;
        QSet<QString> tokensSeen;
        while (true) {
            QueryItems query{{QStringLiteral("status"), status},
                             {QStringLiteral("page_size"), QString::number(kPageSize)}};
            if (!pageToken.isEmpty()) {
                query.append({QStringLiteral("next_page_token"), pageToken});
            }
            const bool first = status == u"active" && pageToken.isEmpty();
            QByteArray body;
            std::optional<QString> refused;
            try {
                body = co_await _getListing(QStringLiteral("/v2/users"), std::move(query));
            } catch (const HttpError& error) {
                // Signed-in users without the right to list the account's
                // users see their own recordings; an account that does not
                // list deactivated users still lists the active ones. A
                // failure that might have passed (429, 5xx, the network) is
                // no such refusal: the listing fails rather than leave out
                // other users' recordings without a word.
                const bool lasting = !RetryWait::mayPass(error);
                const bool inactiveRefused = status == u"inactive" && pageToken.isEmpty() &&
                                             lasting && error.status() >= 400 &&
                                             error.status() < 500;
                if ((!first || !lasting) && !inactiveRefused) {
                    throw;
                }
                refused = errorText(error);
            } catch (const AppError& error) {
                if (!first) {
                    throw;
                }
                refused = errorText(error);
            }
            if (refused) {
                qDebug().noquote()
                    << QStringLiteral("Users (%1) could not be listed: ").arg(status) + *refused;
                if (first) {
                    co_return QList<ZoomUser>{{kMe, QDate()}};
                }
                break;
            }
            UsersPage page;
            try {
                page = readUsersPage(body);
            } catch (const std::exception& error) {
                if (!first) {
                    throw;
                }
                refused = errorText(error);
            }
            if (refused) {
                qDebug().noquote() << QStringLiteral("Users could not be read: ") + *refused;
                co_return QList<ZoomUser>{{kMe, QDate()}};
            }
            users.append(page.users);
            pageToken = page.nextPageToken;
            // A token seen before would page forever.
            if (pageToken.isEmpty() || tokensSeen.contains(pageToken)) {
                break;
            }
            tokensSeen.insert(pageToken);
        }
    }
    if (users.isEmpty()) {
        users.append({kMe, QDate()});
    }
    co_return users;
}

namespace {

// A recordings page read on a worker thread; an error travels as its text.
struct ParsedPage {
    QList<ZoomMeetingRecord> meetings;
    std::optional<QString> error;
};

} // namespace

// The host of the meetings of a page that names none: a user's own listing
// is of that user; the account's names the host by id, and the users list
// gives the address.
struct ZoomApiLayer::HostFill {
    QString id; // the user a listing is of; "" for the account's
    QString email;
    std::shared_ptr<const QHash<QString, QString>> emails; // by user id; may be null

    void apply(QList<ZoomMeetingRecord>& meetings) const {
        for (ZoomMeetingRecord& m : meetings) {
            if (!m.hostId().isEmpty() && !m.hostEmail().isEmpty()) {
                continue;
            }
            const QString& host = m.hostId().isEmpty() ? id : m.hostId();
            QString address = m.hostEmail();
            if (address.isEmpty()) {
                address = !host.isEmpty() && host == id ? email
                          : emails                      ? emails->value(host)
                                                        : QString();
            }
            if (host != m.hostId() || address != m.hostEmail()) {
                m = std::move(m).withHost(host, std::move(address));
            }
        }
    }
};

namespace {

ParsedPage parsePage(const QByteArray& body,
                     const std::shared_ptr<const ZoomApiLayer::HostFill>& fill) {
    ParsedPage parsed;
    if (auto page = ZoomApiLayer::readRecordingsPageFast(body)) {
        parsed.meetings = std::move(page->meetings);
    } else {
        try {
            parsed.meetings = ZoomApiLayer::readRecordingsPage(body).meetings;
        } catch (const std::exception& error) {
            return {{}, errorText(error)};
        }
    }
    if (fill) {
        fill->apply(parsed.meetings);
    }
    return parsed;
}

// Pages are read off the interface thread, by two reader threads of their
// own (reading a page costs about as long as Zoom takes to send it), so the
// interface thread only sends requests and the global pool stays free.
QThreadPool* readerPool() {
    static QThreadPool* const pool = [] {
        auto* threads = new QThreadPool; // lives as long as the process
        threads->setMaxThreadCount(2);
        threads->setExpiryTimeout(30'000);
        return threads;
    }();
    return pool;
}

} // namespace

// Pages in the order they were requested; each is read while later ones
// are fetched, and taken in order as soon as it is ready.
class ZoomApiLayer::PageQueue {
public:
    void add(QFuture<ParsedPage> page) { _pages.append(std::move(page)); }
    // Takes the leading pages that are ready; throws the first page's error.
    // Results are taken out of their futures (not copied), so the records
    // move into the listing.
    void takeReady(QList<ZoomMeetingRecord>& into) {
        while (_next < _pages.size() && _pages[_next].isFinished()) {
            take(_pages[_next++].takeResult(), into);
        }
    }
    QCoro::Task<void> takeAll(QList<ZoomMeetingRecord>& into) {
        while (_next < _pages.size()) {
            co_await qCoro(_pages[_next]).waitForFinished();
            take(_pages[_next++].takeResult(), into);
        }
    }

private:
    static void take(ParsedPage page, QList<ZoomMeetingRecord>& into) {
        if (page.error) {
            throw AppError(*page.error);
        }
        into.append(std::move(page.meetings));
    }

    QList<QFuture<ParsedPage>> _pages;
    qsizetype _next = 0;
};

QCoro::Task<QList<ZoomMeetingRecord>> ZoomApiLayer::_fetchRecordingsForUser(ZoomUser user) {
    QList<ZoomMeetingRecord> result;
    PageQueue pages;
    const QString path =
        QStringLiteral("/v2/users/") +
        (user.id == kMe ? kMe : QString::fromLatin1(QUrl::toPercentEncoding(user.id))) +
        QStringLiteral("/recordings");
    co_await _requestWindows(path, windowsBack(_clock.now().date(), user.createdAt), nullptr, pages,
                             result, nullptr, {});
    co_await pages.takeAll(result);
    co_return result;
}

QCoro::Task<void> ZoomApiLayer::_requestWindows(QString encodedPath, QList<Window> windows,
                                                std::shared_ptr<const HostFill> fill,
                                                PageQueue& pages, QList<ZoomMeetingRecord>& result,
                                                const bool* stop,
                                                std::function<void(qsizetype)> onPage) {
    for (const Window& window : std::as_const(windows)) {
        QString pageToken;
        QSet<QString> tokensSeen;
        int restarts = 0;
        while (true) {
            if (stop && *stop) {
                co_return; // another part of the listing failed
            }
            QueryItems query{{QStringLiteral("from"), zoomDate(window.from)},
                             {QStringLiteral("to"), zoomDate(window.to)},
                             {QStringLiteral("page_size"), QString::number(kPageSize)}};
            if (!pageToken.isEmpty()) {
                query.append({QStringLiteral("next_page_token"), pageToken});
            }
            QByteArray body;
            bool expired = false;
            try {
                body = co_await _getListing(encodedPath, std::move(query));
            } catch (const HttpError& error) {
                // Zoom keeps a page token for 15 minutes: a window whose
                // token it no longer takes starts again from its first page
                // (what was listed already is dropped as repeats).
                if (pageToken.isEmpty() || error.status() != 400 ||
                    restarts >= kMaxWindowRestarts) {
                    throw;
                }
                expired = true;
            }
            if (expired) {
                ++restarts;
                pageToken.clear();
                tokensSeen.clear();
                continue;
            }
            qsizetype pageMeetings = 0;
            if (const auto outline = outlineRecordingsPage(body)) {
                pages.add(QtConcurrent::run(readerPool(), &parsePage, body, fill));
                pageToken = outline->nextPageToken;
                pageMeetings = outline->meetingCount;
            } else {
                RecordingsPage page = readRecordingsPage(body);
                pageToken = page.nextPageToken;
                pageMeetings = page.meetings.size();
                if (fill) {
                    fill->apply(page.meetings);
                }
                pages.add(
                    QtFuture::makeReadyFuture(ParsedPage{std::move(page.meetings), std::nullopt}));
            }
            if (onPage) {
                onPage(pageMeetings);
            }
            pages.takeReady(result);
            // A token seen before would page forever.
            if (pageToken.isEmpty() || tokensSeen.contains(pageToken)) {
                break;
            }
            tokensSeen.insert(pageToken);
        }
    }
}

QCoro::Task<QList<ZoomMeetingRecord>>
ZoomApiLayer::listRecordings(ProgressSink onProgress, std::optional<KeptListing> kept) {
    QString failure;
    try {
        co_return co_await _list(std::move(onProgress), std::move(kept));
    } catch (const std::exception& error) {
        failure = errorText(error);
    }
    throw AppError(QStringLiteral("Failed to fetch recordings: ") + failure);
}

QCoro::Task<QList<ZoomMeetingRecord>> ZoomApiLayer::_list(ProgressSink onProgress,
                                                          std::optional<KeptListing> kept) {
    const QDateTime now = _clock.now();
    const QDate today = now.date();
    // A refresh lists the windows from `since` on and keeps what the kept
    // listing holds from before.
    QDate since;
    if (kept && refreshes(kept->takenAt, now)) {
        since = kept->takenAt.toLocalTime().addDays(-kRefreshMarginDays).date();
    } else {
        kept.reset();
    }

    // The account's windows: the newest month windows, as far as they begin
    // within its listing's reach.
    const QDate accountFrom = today.addMonths(-kAccountMonths);
    QList<Window> accountWindows;
    if (_accountListing) {
        for (const Window& window : windowsBack(today, QDate(), since)) {
            if (window.from < accountFrom) {
                break;
            }
            accountWindows.append(window);
        }
    }

    ListingProgress progress;
    const auto report = [&progress, &onProgress]() {
        if (onProgress) {
            onProgress(progress);
        }
    };
    const auto onPage = [&progress, &report](qsizetype meetings) {
        progress.meetings += meetings;
        report();
    };

    // One part of the listing: an account window, or one user's windows.
    struct Part {
        QString path;
        QList<Window> windows;
        std::shared_ptr<const HostFill> fill;
        bool isUser = false;
        QList<ZoomMeetingRecord> meetings;
        PageQueue pages;
    };
    std::vector<Part> accountParts;
    std::vector<Part> userParts;
    auto emails = std::make_shared<QHash<QString, QString>>();
    // Users are resolved when a user's listing is needed: for the windows
    // beyond the account's listing's reach, or for all of them without it.
    const auto addUserParts = [&](qsizetype skippedWindows) -> QCoro::Task<void> {
        const QList<ZoomUser> users = co_await _resolveUsers();
        for (const ZoomUser& user : users) {
            if (user.id != kMe && !user.email.isEmpty()) {
                emails->insert(user.id, user.email);
            }
        }
        for (const ZoomUser& user : users) {
            QList<Window> windows = windowsBack(today, user.createdAt, since);
            windows.remove(0, std::min(skippedWindows, windows.size()));
            if (windows.isEmpty()) {
                continue;
            }
            const QString path =
                QStringLiteral("/v2/users/") +
                (user.id == kMe ? kMe : QString::fromLatin1(QUrl::toPercentEncoding(user.id))) +
                QStringLiteral("/recordings");
            auto fill = std::make_shared<const HostFill>(
                HostFill{user.id == kMe ? QString() : user.id, user.email, emails});
            userParts.push_back({path, std::move(windows), std::move(fill), true, {}, {}});
            ++progress.usersTotal;
        }
    };

    // A refresh within the account's listing's reach needs no users.
    if (accountWindows.isEmpty() || !kept) {
        co_await addUserParts(accountWindows.size());
    }
    bool failed = false;
    if (!accountWindows.isEmpty()) {
        const auto fill = std::make_shared<const HostFill>(HostFill{QString(), QString(), emails});
        for (const Window& window : std::as_const(accountWindows)) {
            accountParts.push_back(
                {QStringLiteral("/v2/accounts/me/recordings"), {window}, fill, false, {}, {}});
        }
        progress.windowsTotal = int(accountWindows.size());
        report();
        // The oldest window goes first: if the account's listing takes it,
        // it takes every newer one. A lasting refusal (a missing scope, a
        // sub-account, a window beyond its reach) leaves every window to
        // the users' listings.
        Part& probe = accountParts.back();
        std::optional<QString> refused;
        try {
            co_await _requestWindows(probe.path, probe.windows, probe.fill, probe.pages,
                                     probe.meetings, &failed, onPage);
            co_await probe.pages.takeAll(probe.meetings);
        } catch (const HttpError& error) {
            if (RetryWait::mayPass(error) || error.status() < 400 || error.status() >= 500) {
                throw;
            }
            refused = errorText(error);
        }
        if (refused) {
            qDebug().noquote() << QStringLiteral("The account's recordings could not be listed "
                                                 "(%1): listing them user by user")
                                      .arg(*refused);
            accountParts.clear();
            userParts.clear();
            progress = {};
            co_await addUserParts(0);
        } else {
            ++progress.windowsDone;
        }
    }
    report();
    // The probe (listed already) stays last of the account's parts.
    const qsizetype listedAlready = accountParts.empty() ? -1 : qsizetype(accountParts.size()) - 1;
    std::vector<Part> parts = std::move(accountParts);
    parts.reserve(parts.size() + userParts.size());
    for (Part& part : userParts) {
        parts.push_back(std::move(part));
    }

    // The parts are listed kConcurrency at a time, each part's windows and
    // pages in order; the result is assembled in the parts' order, so it is
    // the same whatever the concurrency. A part's pages are still read while
    // later requests go out.
    std::vector<qsizetype> order;
    for (qsizetype i = 0; i < qsizetype(parts.size()); ++i) {
        if (i != listedAlready) {
            order.push_back(i);
        }
    }
    qsizetype next = 0;
    std::optional<QString> error;
    const auto worker = [&]() -> QCoro::Task<void> {
        while (!error && next < qsizetype(order.size())) {
            Part& part = parts[order[next++]];
            try {
                co_await _requestWindows(part.path, part.windows, part.fill, part.pages,
                                         part.meetings, &failed, onPage);
                if (part.isUser) {
                    ++progress.usersDone;
                } else {
                    ++progress.windowsDone;
                }
                report();
            } catch (const std::exception& e) {
                if (!error) {
                    error = errorText(e);
                    failed = true;
                }
            }
        }
    };
    std::vector<QCoro::Task<void>> workers;
    for (qsizetype k = 0; k < std::min<qsizetype>(_concurrency, order.size()); ++k) {
        workers.push_back(worker());
    }
    for (auto& running : workers) {
        co_await std::move(running);
    }
    if (error) {
        throw AppError(*error);
    }
    // One list of the final size; each part's list goes as soon as it is
    // moved in, so a large listing is never held twice.
    qsizetype total = kept ? kept->meetings.size() : 0;
    for (Part& part : parts) {
        co_await part.pages.takeAll(part.meetings);
        total += part.meetings.size();
    }
    QList<ZoomMeetingRecord> all;
    all.reserve(total);
    for (Part& part : parts) {
        all.append(std::move(part.meetings));
        part.meetings = {};
    }
    if (kept) {
        // The kept meetings that began before the windows listed again (on
        // their first day, they may be in both: the listed one comes first),
        // and those of an unknown start, which no window holds.
        for (ZoomMeetingRecord& meeting : kept->meetings) {
            const QDateTime& start = meeting.startTime();
            if (!start.isValid() || start.toLocalTime().date() <= since) {
                all.append(std::move(meeting));
            }
        }
        kept->meetings = {};
    }
    co_return withoutRepeats(std::move(all));
}

QCoro::Task<QString> ZoomApiLayer::_downloadUrlAt(QString encodedSegment, QString fileId) {
    const QByteArray body = co_await _getJson(
        QStringLiteral("/v2/meetings/") + encodedSegment + QStringLiteral("/recordings"), {});
    co_return readDownloadUrl(body, fileId);
}

QCoro::Task<QString> ZoomApiLayer::getDownloadUrl(QString meetingId, QString fileId) {
    co_return co_await _downloadUrlAt(QString::fromLatin1(QUrl::toPercentEncoding(meetingId)),
                                      std::move(fileId));
}

QCoro::Task<QString> ZoomApiLayer::getDownloadUrlByUuid(QString meetingUuid, QString fileId) {
    co_return co_await _downloadUrlAt(meetingPathSegment(meetingUuid), std::move(fileId));
}

QCoro::Task<QString> ZoomApiLayer::getDownloadUrl(ZoomMeetingRecord meeting, QString fileId) {
    if (meeting.uuid().isEmpty()) {
        co_return co_await getDownloadUrl(meeting.id(), std::move(fileId));
    }
    co_return co_await getDownloadUrlByUuid(meeting.uuid(), std::move(fileId));
}

} // namespace stowline
