#pragma once

#include "backup/transfer_decision.h"

#include <QCoroTask>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace stowline {

class AppDatabase;
class Clock;
class HttpRequest;
class HttpResponse;
class TransferDigest;
struct ZoomEndpoints;

// The steps of one transfer that need none of the download manager's state,
// each on its own (the manager strings them together with its turns, stops
// and retries).

// Opening the request: a streamed GET of the file's address. `from` above 0
// asks for the rest of the file with Range; every answer with a body is let
// through to be judged (2xx and 416; anything else is an HttpError). The
// address comes from Zoom's answer: `token` goes with it only where
// mayCarryZoomToken allows.
HttpRequest transferRequest(const QUrl& url, qint64 from, const std::optional<QString>& token,
                            const ZoomEndpoints& zoom, std::chrono::milliseconds receiveTimeout);

// Judging the answer: what decideTransfer needs to know of it.
TransferAnswer transferAnswer(const HttpResponse& response);

// Finishing: the file's `size` bytes are all there. Takes their digests (the
// ones taken while writing when they count exactly those bytes; a local file
// is read again otherwise; a remote copy without them has none), records
// them in the local folder's MD5SUMS and SHA256SUMS, and marks the row
// "completed" with them, stamped with `clock`'s time. Once `stopped` says so
// (checked after each wait) nothing more is written. `recorded` is set as the
// row is written (before that write completes).
QCoro::Task<void> finishTransfer(std::unique_ptr<TransferDigest> digest, QString path, qint64 size,
                                 bool local, AppDatabase& database, Clock& clock,
                                 std::function<bool()> stopped, bool& recorded);

} // namespace stowline
