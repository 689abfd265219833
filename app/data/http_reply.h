#pragma once

// The inner workings of HttpClient: one QNetworkReply followed through its
// phases, with the time-out watchdogs, the errors built from it and the body
// stream over it. Not for use outside http_client.cpp.

#include "data/app_error.h"
#include "data/http_client.h"

#include <QByteArray>
#include <QCoroTask>
#include <QUrl>

#include <chrono>
#include <memory>
#include <optional>

class QNetworkReply;

namespace stowline {

class Clock;

namespace detail {

struct ReplyLimits {
    std::chrono::milliseconds connect{0};
    std::chrono::milliseconds send{0};
    std::chrono::milliseconds receive{0};
};

enum class ReplyPhase { Queued, Connecting, Sending, Receiving };

struct ReplyState;

// Owns one reply: follows its progress through the phases, runs the watchdogs
// and wakes the coroutine that waits on it. Dropping it aborts an unfinished reply.
class ReplyDriver {
public:
    ReplyDriver(QNetworkReply* reply, Clock& clock, ReplyLimits limits, bool hasBody);
    ~ReplyDriver();
    ReplyDriver(const ReplyDriver&) = delete;
    ReplyDriver& operator=(const ReplyDriver&) = delete;

    QNetworkReply* reply() const;
    bool finished() const;
    // Stopped by a time-out or cancel(): the reason.
    std::optional<HttpErrorKind> abortReason() const;

    // Until the status line and headers are there, or the reply ended.
    QCoro::Task<void> waitForHeaders();
    QCoro::Task<void> waitForFinished();
    // Waits for the next event (data, end) while the caller has nothing to read.
    QCoro::Task<void> waitForData();
    // From now on the caller reads at its own pace.
    void setStreaming();
    void cancel();

private:
    void touch();
    void wakeKeepingState();
    void enter(ReplyPhase phase);

    std::shared_ptr<ReplyState> _state;
    Clock& _clock;
    ReplyLimits _limits;
    bool _streaming = false;
};

// The first header of that name (names compare without case).
QByteArray findHeader(const HttpHeaders& headers, QByteArrayView name);
int statusOf(QNetworkReply* reply);
HttpHeaders headersOf(QNetworkReply* reply);
// Whether the reply ended with a failure of the network stack, as opposed to
// an answer (whatever its status) that arrived whole.
bool failedInTransport(QNetworkReply* reply);
// The error of a reply that ended with a failure of the network stack.
HttpError transportError(const ReplyDriver& driver, const QUrl& url);
// The body length the headers announce, when it can be checked: nothing for a
// compressed body (the stack inflates it), for HEAD and for bodiless statuses.
std::optional<qint64> announcedLength(const HttpHeaders& headers, int status,
                                      const QByteArray& method);
HttpError shortBodyError(int status, HttpHeaders headers);
HttpError longBodyError(int status, HttpHeaders headers);
HttpError statusError(int status, const QByteArray& reason, HttpHeaders headers, QByteArray body);
QString cancelledMessage();
// The body of an answer whose headers the driver has, read as it arrives.
std::shared_ptr<HttpBodyStream> makeBodyStream(std::unique_ptr<ReplyDriver> driver, QUrl url,
                                               QByteArray method);

} // namespace detail
} // namespace stowline
