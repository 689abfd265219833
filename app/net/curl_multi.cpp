/*
 * Drives the transfers of one libcurl multi handle from Qt's event loop. Curl tells onSocket() and
 * onTimer() what it waits for; the notifiers and the timer then call _act(), which lets curl work,
 * collects ended transfers in _finishDone() and only then resumes waiting coroutines through
 * _wakeScheduled(). The order matters because a resumed coroutine may start or remove transfers or
 * delete the pool, which must not happen inside curl. ExchangeState holds one transfer's easy
 * handle and a plain pointer to the pool, cleared when the transfer leaves it.
 */
#include "curl_multi.h"

#include "base/clock.h"
#include "platform/socket_tuning.h"

#include <QPointer>
#include <QSocketNotifier>

#ifdef Q_OS_WIN
#include <winsock2.h>
#define poll WSAPoll
#else
#include <poll.h>
#endif

#include <algorithm>
#include <atomic>
#include <mutex>

namespace stowline::detail {

QString Origin::key() const {
    return scheme + u'|' + host + u'|' + QString::number(port);
}

Origin originOf(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    const int defaultPort = scheme == u"https" ? 443 : scheme == u"http" ? 80 : -1;
    return {scheme, url.host().toLower(), url.port(defaultPort)};
}

// ---------------------------------------------------------------------------
// The transfer's shared state

namespace {
std::atomic<int> exchangesAlive{0};
std::atomic<qint64> largestPending{0};
} // namespace

ExchangeState::ExchangeState() {
    exchangesAlive.fetch_add(1, std::memory_order_relaxed);
}

int ExchangeState::alive() {
    return exchangesAlive.load(std::memory_order_relaxed);
}

qint64 ExchangeState::peakPending() {
    return largestPending.load(std::memory_order_relaxed);
}

void ExchangeState::resetPeakPending() {
    largestPending.store(0, std::memory_order_relaxed);
}

void ExchangeState::notePending() const {
    const qint64 held = pending.capacity();
    // A failed compare-exchange reloads peak, so the loop ends as soon as another thread has
    // stored an equal or larger value.
    qint64 peak = largestPending.load(std::memory_order_relaxed);
    while (held > peak && !largestPending.compare_exchange_weak(peak, held)) {
    }
}

ExchangeState::~ExchangeState() {
    exchangesAlive.fetch_sub(1, std::memory_order_relaxed);
    // The easy handle leaves the multi handle before it is cleaned up, and the header list is
    // freed last because curl does not copy it.
    if (pool) {
        pool->remove(*this);
    }
    if (easy) {
        curl_easy_cleanup(easy);
    }
    curl_slist_free_all(requestHeaders);
}

void ExchangeState::touch() {
    lastActivityMs = clock->nowMs();
}

void ExchangeState::wake() {
    // Cleared before resuming, so the coroutine can register as waiter again while it runs, and a
    // second wake() without a new waiter does nothing.
    if (auto handle = std::exchange(waiter, {})) {
        handle.resume();
    }
}

void ExchangeState::wakeLater() {
    // Without a pool the wake is dropped, which is why _finishDone() calls this before remove()
    // clears the pointer.
    if (pool) {
        pool->scheduleWake(shared_from_this());
    }
}

// ---------------------------------------------------------------------------
// The pool

CurlMulti::CurlMulti() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    _multi = curl_multi_init();
    curl_multi_setopt(_multi, CURLMOPT_SOCKETFUNCTION, &CurlMulti::onSocket);
    curl_multi_setopt(_multi, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(_multi, CURLMOPT_TIMERFUNCTION, &CurlMulti::onTimer);
    curl_multi_setopt(_multi, CURLMOPT_TIMERDATA, this);
    curl_multi_setopt(_multi, CURLMOPT_MAXCONNECTS, long(kMaxCachedConnections));
    _timer.setSingleShot(true);
    connect(&_timer, &QTimer::timeout, this, [this] { _act(CURL_SOCKET_TIMEOUT, 0); });
}

CurlMulti::~CurlMulti() {
    // Transfers are detached first, so an ExchangeState that outlives the pool finds a null
    // pointer in its destructor. The watches come last, because curl_multi_cleanup may still call
    // onSocket().
    for (const auto& weak : _tracked) {
        if (auto state = weak.lock()) {
            remove(*state);
        }
    }
    curl_multi_cleanup(_multi); // closes the kept-alive connections
    for (auto& [socket, watch] : _watches) {
        _forget(watch.read);
        _forget(watch.write);
    }
}

void CurlMulti::add(const std::shared_ptr<ExchangeState>& state) {
    state->pool = this;
    // Curl gets a plain pointer that does not keep the state alive. _finishDone() reads it back,
    // and ~ExchangeState takes the handle out before the state goes.
    curl_easy_setopt(state->easy, CURLOPT_PRIVATE, state.get());
    curl_multi_add_handle(_multi, state->easy); // sets a time-out of zero: starts soon
}

void CurlMulti::remove(ExchangeState& state) {
    if (state.pool == this) {
        state.pool = nullptr;
        curl_multi_remove_handle(_multi, state.easy);
    }
}

void CurlMulti::resume(ExchangeState& state) {
    if (state.pool == this) {
        // May hand over what curl held back at once; the rest follows through
        // the event loop.
        curl_easy_pause(state.easy, CURLPAUSE_CONT);
    }
}

void CurlMulti::scheduleWake(const std::shared_ptr<ExchangeState>& state) {
    _toWake.push_back(state);
}

int CurlMulti::idleCount() const {
    std::set<curl_socket_t> busy;
    for (const auto& weak : _tracked) {
        if (auto state = weak.lock(); state && state->pool == this) {
            curl_socket_t socket = CURL_SOCKET_BAD;
            curl_easy_getinfo(state->easy, CURLINFO_ACTIVESOCKET, &socket);
            // A transfer that has no connection yet adds CURL_SOCKET_BAD, which equals no open
            // socket.
            busy.insert(socket);
        }
    }
    return int(std::count_if(sockets.begin(), sockets.end(), [&](curl_socket_t socket) {
        return !busy.contains(socket) && platform::idleConnectionStillOpen(socket);
    }));
}

void CurlMulti::track(std::weak_ptr<ExchangeState> exchange) {
    // Ended exchanges are swept out whenever a new one is tracked, so the list does not grow with
    // the number of requests made.
    std::erase_if(_tracked, [](const auto& weak) { return weak.expired(); });
    _tracked.push_back(std::move(exchange));
}

std::vector<std::weak_ptr<ExchangeState>> CurlMulti::takeTracked() {
    return std::move(_tracked);
}

int CurlMulti::onSocket(CURL*, curl_socket_t socket, int what, void* data, void*) {
    auto* pool = static_cast<CurlMulti*>(data);
    if (what == CURL_POLL_REMOVE) {
        const auto found = pool->_watches.find(socket);
        if (found != pool->_watches.end()) {
            pool->_forget(found->second.read);
            pool->_forget(found->second.write);
            pool->_watches.erase(found);
        }
        return 0;
    }
    Watch& watch = pool->_watches[socket];
    const auto want = [&](QSocketNotifier*& notifier, QSocketNotifier::Type type, bool on,
                          int event) {
        // Disabled rather than deleted, so that it can be enabled again when curl's interest in
        // this direction returns.
        if (!on) {
            if (notifier) {
                notifier->setEnabled(false);
            }
            return;
        }
        if (!notifier) {
            notifier = new QSocketNotifier(qintptr(socket), type, pool);
            QObject::connect(notifier, &QSocketNotifier::activated, pool,
                             [pool, socket, event] { pool->_act(socket, event); });
        }
        notifier->setEnabled(true);
    };
    want(watch.read, QSocketNotifier::Read, what & CURL_POLL_IN, CURL_CSELECT_IN);
    want(watch.write, QSocketNotifier::Write, what & CURL_POLL_OUT, CURL_CSELECT_OUT);
    return 0;
}

int CurlMulti::onTimer(CURLM*, long timeoutMs, void* data) {
    auto* pool = static_cast<CurlMulti*>(data);
    if (timeoutMs < 0) {
        pool->_timer.stop();
    } else {
        // Capped at a day, 86,400,000 ms, which fits an int even where long is wider. Zero fires
        // from the event loop, so curl is not called from within its own callback.
        pool->_timer.start(int(std::min<long>(timeoutMs, 24L * 3600 * 1000)));
    }
    return 0;
}

void CurlMulti::pollNow() {
    // Collected before acting, because _act() can change _watches through onSocket().
    std::vector<pollfd> polls;
    for (const auto& [socket, watch] : _watches) {
        short events = 0;
        events |= watch.read && watch.read->isEnabled() ? POLLIN : 0;
        events |= watch.write && watch.write->isEnabled() ? POLLOUT : 0;
        if (events) {
            polls.push_back(pollfd{socket, events, 0});
        }
    }
    if (polls.empty() || ::poll(polls.data(), nfds_t(polls.size()), 0) <= 0) {
        return;
    }
    QPointer<CurlMulti> self(this);
    for (const pollfd& ready : polls) {
        int events = 0;
        // A hang-up counts as readable, so that curl reads on and finds the end of the connection.
        events |= ready.revents & (POLLIN | POLLHUP) ? CURL_CSELECT_IN : 0;
        events |= ready.revents & POLLOUT ? CURL_CSELECT_OUT : 0;
        events |= ready.revents & POLLERR ? CURL_CSELECT_ERR : 0;
        if (events) {
            _act(ready.fd, events);
            if (!self) {
                return;
            }
        }
    }
}

void CurlMulti::_forget(QSocketNotifier*& notifier) {
    if (notifier) {
        // This may run within the notifier's own signal.
        notifier->setEnabled(false);
        QObject::disconnect(notifier, nullptr, this, nullptr);
        notifier->deleteLater();
        notifier = nullptr;
    }
}

void CurlMulti::_act(curl_socket_t socket, int events) {
    // A call made while curl is working returns at once, as curl must not be entered again from
    // its own callbacks.
    if (_acting) {
        return;
    }
    _acting = true;
    curl_multi_socket_action(_multi, socket, events, &_running);
    _finishDone();
    _acting = false;
    _wakeScheduled(); // may delete this pool
}

void CurlMulti::_finishDone() {
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(_multi, &left)) {
        if (message->msg != CURLMSG_DONE) {
            continue;
        }
        ExchangeState* state = nullptr;
        curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &state);
        // Copied now, because removing the handle from the multi handle invalidates message.
        const CURLcode result = message->data.result;
        if (!state) {
            curl_multi_remove_handle(_multi, message->easy_handle);
            continue;
        }
        state->done = true;
        state->result = result;
        state->wakeLater();
        remove(*state); // its connection goes back to curl's cache
    }
}

void CurlMulti::_wakeScheduled() {
    QPointer<CurlMulti> self(this);
    while (!_toWake.empty()) {
        // Taken out as a whole, because a resumed coroutine may schedule more wakes; those form
        // the next batch. The batch is a local, so it outlives a deleted pool, and self is checked
        // before _toWake is touched again.
        const auto batch = std::exchange(_toWake, {});
        for (const auto& weak : batch) {
            if (auto state = weak.lock()) {
                state->wake();
            }
            if (!self) {
                return;
            }
        }
    }
}

} // namespace stowline::detail
