#pragma once

// Fault injection per route and count, and the log of the requests the
// sandbox answered (never with token values in it).

#include "http_server.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

namespace stowline::sandbox {

// Route names: "authorize", "token", "users", "recordings", "account_recordings", "meeting",
// "download", "cdn", "other"; a fault for "*" matches every one of them.
struct Fault {
    QString route = QStringLiteral("*");
    int remaining = -1; // uses left; -1 until the next reset

    int status = 0; // answer with this status, these headers and this body instead
    HeaderList headers;
    QByteArray body;
    bool hasBody = false;

    bool forbidden = false; // users, account_recordings: the refusal of a token without the scope
    bool htmlErrorPage = false;     // 200 with a small text/html error page
    bool ignoreRange = false;       // cdn: 200 with the whole body
    bool wrongContentRange = false; // cdn: 206 from another offset than asked
    qint64 dropAfterBytes = -1;     // close the connection after this many body bytes
    qint64 endAfterBytes = -1;      // no Content-Length; the body ends after this many bytes
    qint64 bytesPerSecond = 0;      // slow body
    int delayMs = 0;                // wait before answering
    bool withPageTokenOnly = false; // only requests that carry a next_page_token

    QJsonObject source; // as given, for GET /control/faults
};

class FaultInjector {
public:
    // Reads one fault; throws std::runtime_error when it is malformed.
    static Fault parse(const QJsonObject& object);

    void add(Fault fault) { _faults.append(std::move(fault)); }
    void clear() { _faults.clear(); }
    // The first fault for this route that has uses left, counting one use.
    // `hasPageToken`: the request carries a next_page_token.
    std::optional<Fault> take(const QString& route, bool hasPageToken = false);
    QJsonArray toJson() const;

private:
    QList<Fault> _faults;
};

class RequestLog {
public:
    void append(const char* port, const HttpRequest& request, int status);
    void clear() { _entries = QJsonArray(); }
    QJsonArray toJson() const;

private:
    QJsonArray _entries;
    qint64 _seq = 0;
};

} // namespace stowline::sandbox
