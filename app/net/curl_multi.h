#pragma once

// The wire under HttpClient: one libcurl multi handle per client, driven by
// the client's thread's Qt event loop (a socket notifier per socket curl
// watches and one timer), with curl's cache of kept-alive connections. Not for
// use outside the HTTP client.

#include "base/app_error.h"

#include <QByteArray>
#include <QFile>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <curl/curl.h>

#include <coroutine>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

class QSocketNotifier;

namespace stowline {
class Clock;
}

namespace stowline::detail {

class CurlMulti;

enum class ReplyPhase { Queued, Connecting, Sending, Receiving };

// One transfer (an easy handle) and what its callbacks, the exchange, the
// pool and the time-out watchdogs share, so each of them may outlive the
// others.
struct ExchangeState : std::enable_shared_from_this<ExchangeState> {
    ExchangeState();
    ~ExchangeState();
    ExchangeState(const ExchangeState&) = delete;
    ExchangeState& operator=(const ExchangeState&) = delete;
    // Exchanges alive in this process: each holds an easy handle and up to a
    // read buffer, so an ended exchange must not linger (tests check it).
    static int alive();
    // The largest body buffer (`pending`, as allocated) any exchange of this
    // process held since the last reset (tests check it).
    static qint64 peakPending();
    static void resetPeakPending();
    // Records the size of `pending` after it grew.
    void notePending() const;

    Clock* clock = nullptr;
    ReplyPhase phase = ReplyPhase::Queued;
    bool finished = false; // stops the watchdogs
    // While the caller is busy with earlier blocks, silence is not the server's fault.
    bool consumerWaiting = true;
    qint64 lastActivityMs = 0;
    std::optional<HttpErrorKind> abortReason;
    std::coroutine_handle<> waiter;

    CURL* easy = nullptr;
    curl_slist* requestHeaders = nullptr;
    CurlMulti* pool = nullptr; // set while the transfer runs in it
    char errorText[CURL_ERROR_SIZE] = {};

    // The request body: in memory, or a file read as it goes out.
    QByteArray body;
    std::unique_ptr<QFile> file;
    qint64 fileOffset = 0; // where the body starts in the file
    qint64 bodyLength = 0;
    qint64 bodySent = 0;
    // Credentials curl may answer a challenge with: a 401 (407) is then not
    // the answer until curl gave up on it.
    bool serverLogin = false;
    bool proxyLogin = false;

    // The answer's head, as curl hands it over line by line.
    int status = 0;
    QByteArray reason;
    HttpHeaders headers;
    bool inHead = false;     // a status line came, its head has not ended
    bool headDone = false;   // the final answer's head is complete
    bool headPassed = false; // the head is the answer (not a challenge curl answers)
    qint64 headBytes = 0;

    // The body: straight into the reader's block while one waits, else into
    // `pending` (for a download at most HttpClient::kStreamReadBufferSize:
    // the transfer pauses beyond it).
    char* target = nullptr;
    qint64 targetSize = 0;
    qint64 targetUsed = 0;
    QByteArray pending;
    qsizetype pendingPos = 0;
    bool paused = false;
    qint64 bodyReceived = 0;
    // A download pauses while its reader is behind; a whole answer (read to
    // its end, under a cap) never does.
    bool mayPause = false;
    // A whole answer ends with an error once curl has handed over more than
    // this many body bytes (inflated ones, for a compressed answer); 0: no cap.
    qint64 bodyCap = 0;

    // The end of the transfer.
    bool done = false;
    CURLcode result = CURLE_OK;
    std::optional<HttpError> failure; // decided by this client, not by curl

    void touch();
    void wake();
    // Wakes the exchange once curl has returned (from within a callback).
    void wakeLater();
    qint64 pendingBytes() const { return pending.size() - pendingPos; }
};

// Scheme, host and port: what a connection and the Authorization rule are for.
struct Origin {
    QString scheme;
    QString host;
    int port = -1;
    friend bool operator==(const Origin&, const Origin&) = default;
    QString key() const;
};

Origin originOf(const QUrl& url);

// The multi handle and what drives it. Transfers are easy handles owned by
// their exchange; the pool only runs them. Curl's callbacks never resume a
// coroutine: an exchange asks to be woken, and the pool wakes it once curl
// has returned.
class CurlMulti final : public QObject {
public:
    // Kept-alive connections curl may hold (per origin, for the few origins
    // a client talks to), and how long an idle one may wait for reuse.
    static constexpr int kMaxIdlePerOrigin = 8;
    static constexpr int kMaxCachedConnections = 2 * kMaxIdlePerOrigin;
    static constexpr long kMaxIdleSeconds = 30;

    CurlMulti();
    ~CurlMulti() override;

    // Starts a transfer (tracked already); `state` is woken on its events and
    // told when it ends.
    void add(const std::shared_ptr<ExchangeState>& state);
    // Takes a transfer out of the multi handle (ended or abandoned).
    void remove(ExchangeState& state);
    // Resumes a paused transfer (the reader made room).
    void resume(ExchangeState& state);

    // Hands curl whatever its sockets have ready right now, without waiting
    // for the event loop to report it: a watchdog looks before it ends a
    // transfer (on a test's clock, time may run ahead of the sockets).
    void pollNow();

    // An exchange that curl's callbacks made ready: woken once curl returns.
    void scheduleWake(const std::shared_ptr<ExchangeState>& state);

    // Open connections that carry no transfer and are still good (for tests).
    int idleCount() const;

    // Sockets curl opened and has not closed yet.
    std::set<curl_socket_t> sockets;

    // Exchanges under way, so that the client can stop them when it goes.
    void track(std::weak_ptr<ExchangeState> exchange);
    std::vector<std::weak_ptr<ExchangeState>> takeTracked();

    // Certificates trusted besides the system's (PEM), for every transfer.
    QByteArray extraCaCertificates;

private:
    struct Watch {
        QSocketNotifier* read = nullptr;
        QSocketNotifier* write = nullptr;
    };
    static int onSocket(CURL* easy, curl_socket_t socket, int what, void* pool, void* socketData);
    static int onTimer(CURLM* multi, long timeoutMs, void* pool);
    void _act(curl_socket_t socket, int events);
    void _finishDone();
    void _wakeScheduled();
    void _forget(QSocketNotifier*& notifier);

    CURLM* _multi = nullptr;
    QTimer _timer;
    std::map<curl_socket_t, Watch> _watches;
    std::vector<std::weak_ptr<ExchangeState>> _tracked;
    std::vector<std::weak_ptr<ExchangeState>> _toWake;
    int _running = 0;
    bool _acting = false;
};

} // namespace stowline::detail
