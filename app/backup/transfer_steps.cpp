/*
 * Holds the steps around one download. transferRequest() builds the request, transferAnswer()
 * reduces the response to the fields decideTransfer() judges, and finishTransfer() settles the
 * digests and completes the row. The last asks stopped() again after its waits, as a stop may
 * arrive while it is suspended.
 */
#include "transfer_steps.h"

#include "account/zoom_endpoints.h"
#include "backup/transfer_digest.h"
#include "base/app_error.h"
#include "base/checksum_files.h"
#include "base/clock.h"
#include "base/io_worker.h"
#include "database/database.h"
#include "net/http_client.h"

#include <QDebug>
#include <QFileInfo>

namespace stowline {

HttpRequest transferRequest(const QUrl& url, qint64 from, const std::optional<QString>& token,
                            const ZoomEndpoints& zoom, std::chrono::milliseconds receiveTimeout) {
    HttpRequest request{url};
    request.responseType = ResponseType::Stream;
    request.receiveTimeout = receiveTimeout;
    // From byte 500 this asks for "bytes=500-"; from 0 no range is sent and the whole file is
    // wanted.
    if (from > 0) {
        request.setHeader("Range", "bytes=" + QByteArray::number(from) + '-');
    }
    // Every answer with a body is looked at by the judge; errors come as HttpError.
    request.validateStatus = [](int status) {
        // 416 passes as an answer because decideTransfer() may find in it that the file is already
        // whole.
        return (status >= 200 && status < 300) || status == 416;
    };
    // The token is added only for a URL that mayCarryZoomToken() accepts; others are requested
    // without it.
    if (token && mayCarryZoomToken(request.url, zoom)) {
        request.setHeader("Authorization", "Bearer " + token->toUtf8());
    }
    return request;
}

TransferAnswer transferAnswer(const HttpResponse& response) {
    TransferAnswer answer;
    answer.status = response.status;
    answer.contentType = response.header("Content-Type");
    answer.contentRange = response.header("Content-Range");
    answer.contentLength =
        response.stream ? response.stream->expectedLength() : std::optional<qint64>();
    return answer;
}

// `recorded` is a reference and must outlive the coroutine. It is left untouched when a stop wins.
QCoro::Task<void> finishTransfer(std::unique_ptr<TransferDigest> digest, QString path, qint64 size,
                                 bool local, AppDatabase& database, Clock& clock,
                                 std::function<bool()> stopped, bool& recorded) {
    // A digest that counted 600 of 1000 bytes is replaced by one that reads all 1000 back from
    // disk.
    if (local && (!digest || digest->bytes() != size)) {
        // Whole on disk already (or the bytes came from elsewhere): hash them.
        digest = std::make_unique<TransferDigest>(path, size);
    }
    std::optional<FileDigests> digests;
    // A file that is not local cannot be read back here, so without a full count it completes
    // without digests.
    if (digest && digest->bytes() == size) {
        const TransferDigest::Result result = co_await digest->finish();
        digest.reset();
        if (stopped()) {
            co_return;
        }
        // Failed hashing does not fail the transfer; the row is completed without digests.
        if (!result.md5.isEmpty()) {
            digests = FileDigests{result.md5, result.sha256, clock.now()};
        }
    }
    digest.reset();
    if (local && digests) {
        const QFileInfo info(path);
        const QString folder = info.absolutePath();
        const QString name = info.fileName();
        const FileDigests d = *digests;
        try {
            co_await runOnIoThread(
                [folder, name, d]() { ChecksumFiles::record(folder, name, d.md5, d.sha256); });
        } catch (const std::exception& e) {
            // The table keeps them; the folder's lists miss this file.
            qWarning().noquote() << "Download: checksum lists not updated:" << errorText(e);
        }
    }
    if (stopped()) {
        co_return; // the user's stop decides the row
    }
    // Set before the wait, so it stays true even if markCompleted() throws.
    recorded = true;
    co_await database.markCompleted(path, size, digests);
}

} // namespace stowline
