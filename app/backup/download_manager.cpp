#include "download_manager.h"

#include "account/secure_credential_manager.h"
#include "backup/local_storage.h"
#include "backup/webdav_storage.h"
#include "base/app_error.h"
#include "base/clock.h"
#include "base/io_worker.h"
#include "database/database.h"
#include "net/http_client.h"
#include "net/http_header_values.h"

#include <QDebug>
#include <QFile>
#include <QPointer>
#include <QRandomGenerator>
#include <QRegularExpression>

namespace stowline {

namespace {
// What a transfer that ended with another size than Zoom announced says.
QString sizeDiffers(qint64 got, qint64 expected) {
    return QStringLiteral("size differs: %1 of %2 bytes").arg(got).arg(expected);
}
} // namespace

DownloadManager::DownloadManager(HttpClient& http, UrlLookup urlLookup, TokenRefresh refreshTokens,
                                 SecureCredentialManager& credentials, LocalStorage& local,
                                 WebDavStorage& fallback, AppDatabase& database, Clock& clock,
                                 QObject* parent)
    : QObject(parent)
    , _http(http)
    , _urlLookup(std::move(urlLookup))
    , _refreshTokens(std::move(refreshTokens))
    , _credentials(credentials)
    , _local(local)
    , _fallback(fallback)
    , _database(database)
    , _clock(clock) {}

DownloadManager::~DownloadManager() = default;

QCoro::Task<QString> DownloadManager::_getUrlWithBackoff(QString meetingId, QString fileId,
                                                         QString meetingUuid) {
    int failures = 0;
    while (failures < kUrlLookups) {
        std::optional<std::chrono::milliseconds> retryAfter;
        try {
            co_return co_await _urlLookup(meetingId, meetingUuid, fileId);
        } catch (const HttpError& e) {
            if (e.status() != 429 && e.status() != 401) {
                throw;
            }
            retryAfter =
                parseRetryAfter(e.header(QByteArrayLiteral("Retry-After")), _clock.nowMs());
        }
        failures += 1;
        qint64 delay = (qint64(1) << failures) * 1000 + QRandomGenerator::global()->bounded(1000);
        // A server that says how long to wait is believed, within reason.
        if (retryAfter) {
            delay =
                std::max<qint64>(delay, std::min<qint64>(retryAfter->count(), kMaxRetryAfterMs));
        }
        qDebug().noquote()
            << QStringLiteral("Rate limited or expired. Retrying in %1ms...").arg(delay);
        co_await _clock.sleep(std::chrono::milliseconds(delay));
    }
    throw AppError(QStringLiteral("Max retry attempts reached for Zoom API."));
}

QCoro::Task<void> DownloadManager::downloadRecording(QString meetingId, QString fileId,
                                                     QString localPath, qint64 totalSize,
                                                     QString meetingUuid) {
    if (auto it = _running.find(localPath); it != _running.end()) {
        // Already under way: a second writer on the same file would interleave
        // bytes. Wait for the running transfer instead.
        engine::Deferred<bool> done;
        it->append(done);
        co_await done;
        co_return;
    }
    _running.insert(localPath, {});
    QPointer<DownloadManager> self(this);
    std::exception_ptr failure;
    try {
        co_await _transfer(meetingId, fileId, localPath, totalSize, meetingUuid);
    } catch (...) {
        failure = std::current_exception();
    }
    if (self) {
        const auto waiters = _running.take(localPath);
        for (const auto& w : waiters) {
            w.set(true);
        }
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

QCoro::Task<void> DownloadManager::_transfer(QString meetingId, QString fileId, QString localPath,
                                             qint64 totalSize, QString meetingUuid) {
    QPointer<DownloadManager> self(this);
    const QString id = meetingId + QLatin1Char('_') + fileId;
    const qint64 existing = co_await _local.getVerifiedFileSize(localPath);
    auto row = DownloadsCompanion::insert(id, meetingId, fileId, localPath, totalSize, existing);
    if (!meetingUuid.isEmpty()) {
        row.meetingUuid = meetingUuid;
    }
    co_await _database.registerTransfer(row);

    qint64 knownTotal = totalSize;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (!self) {
            co_return;
        }
        std::unique_ptr<StorageWriter> writer;
        std::optional<HttpError> httpFailure;
        QString otherFailure;
        try {
            qint64 current = co_await _local.getVerifiedFileSize(localPath);
            if (knownTotal > 0 && current == knownTotal) {
                // Already whole: nothing to ask for.
                co_await _database.markCompleted(localPath, knownTotal);
                co_return;
            }
            if (knownTotal > 0 && current > knownTotal) {
                // More on disk than the file has: not this recording.
                qDebug().noquote()
                    << QStringLiteral("Download error: %1").arg(sizeDiffers(current, knownTotal));
                co_await _database.markFailed(localPath);
                co_return;
            }
            const QString url = co_await _getUrlWithBackoff(meetingId, fileId, meetingUuid);
            const auto token = co_await _credentials.getValidAccessToken();

            HttpRequest request{QUrl(url)};
            request.responseType = ResponseType::Stream;
            request.receiveTimeout = kReceiveTimeout;
            if (current > 0) {
                request.setHeader("Range", "bytes=" + QByteArray::number(current) + '-');
                // A range at or past the end answers 416: look at it below.
                request.validateStatus = [](int status) {
                    return (status >= 200 && status < 300) || status == 416;
                };
            }
            if (token) {
                request.setHeader("Authorization", "Bearer " + token->toUtf8());
            }
            HttpResponse response = co_await _http.send(request);

            if (response.status == 416) {
                response.stream->cancel();
                const auto serverTotal = parseUnsatisfiedRange(response.header("Content-Range"));
                if (knownTotal <= 0 && serverTotal && *serverTotal == current) {
                    co_await _database.markCompleted(localPath, current);
                    co_return;
                }
                throw AppError(
                    QStringLiteral("The server refused the range from byte %1").arg(current));
            }
            const QByteArray contentType = response.header("Content-Type").trimmed().toLower();
            if (contentType.startsWith("text/html")) {
                // An expired link or token can answer 200 with an error page.
                response.stream->cancel();
                throw AppError(
                    QStringLiteral("The server sent a web page instead of the recording"));
            }
            bool restart = false;
            if (current > 0) {
                if (response.status == 206) {
                    const auto range = parseContentRange(response.header("Content-Range"));
                    const qint64 start = range ? range->first : -1;
                    if (start != current) {
                        response.stream->cancel();
                        throw AppError(QStringLiteral("The server sent bytes from %1 instead of %2")
                                           .arg(start)
                                           .arg(current));
                    }
                } else {
                    // The whole file came back instead of the rest: start over.
                    restart = true;
                    current = 0;
                }
            }
            if (knownTotal == 0) {
                if (const auto length = response.stream->expectedLength()) {
                    knownTotal = current + *length;
                    co_await _database.setTotalSize(localPath, knownTotal);
                }
            }

            try {
                if (restart) {
                    co_await runOnIoThread([localPath]() {
                        QFile file(localPath);
                        if (file.exists() && !file.resize(0)) {
                            throw AppError(QStringLiteral("Cannot start the file over: %1")
                                               .arg(file.errorString()));
                        }
                    });
                }
                writer = co_await _local.openWriter(localPath, current);
            } catch (const std::exception& e) {
                qDebug().noquote()
                    << QStringLiteral("Primary storage open failed: %1. Trying fallback storage.")
                           .arg(QString::fromUtf8(e.what()));
            }
            // A refusal by the WebDAV server is a failed attempt, not a reason
            // to renew the Zoom token: its HTTP errors become plain errors.
            try {
                if (!writer) {
                    // Read the settings each time: the switch or the server
                    // may have changed since the last transfer.
                    co_await _fallback.connectPrimary(_credentials);
                    writer = co_await _fallback.openWriter(localPath, current);
                }
            } catch (const HttpError& e) {
                throw AppError(e.message());
            }

            // Blocks of kChunkBytes, each received straight into a buffer
            // of its own (the stream reuses it once written): each block is
            // written and counted before the next is taken from the stream.
            qint64 offset = current;
            auto stream = response.stream;
            while (true) {
                QByteArray chunk = co_await stream->fill(kChunkBytes);
                if (chunk.isEmpty()) {
                    break;
                }
                const qint64 length = chunk.size();
                co_await writer->writeChunkAtomic(std::move(chunk), _database, offset);
                offset += length;
            }
            auto finished = std::move(writer);
            if (knownTotal > 0 && offset != knownTotal) {
                // The whole body came, but not the file Zoom described: never
                // count it complete (a remote copy is not uploaded).
                finished.reset();
                qDebug().noquote()
                    << QStringLiteral("Download error: %1").arg(sizeDiffers(offset, knownTotal));
                co_await _database.markFailed(localPath);
                co_return;
            }
            try {
                co_await finished->close();
            } catch (const HttpError& e) {
                throw AppError(e.message());
            }
            co_await _database.markCompleted(localPath, offset);
            co_return;
        } catch (const HttpError& e) {
            httpFailure = e;
        } catch (const std::exception& e) {
            otherFailure = QString::fromUtf8(e.what());
        }

        if (writer) {
            try {
                co_await writer->close();
            } catch (...) {
            }
            writer.reset();
        }
        if (httpFailure) {
            const int status = httpFailure->status();
            if (status == 401 || status == 403) {
                co_await _refreshTokens();
                continue;
            }
            qDebug().noquote() << QStringLiteral("Download error: %1").arg(httpFailure->message());
        } else {
            qDebug().noquote() << QStringLiteral("Download error: %1").arg(otherFailure);
        }
        co_await _clock.sleep(std::chrono::seconds((attempt + 1) * 2));
    }
    co_await _database.markFailed(localPath);
}

} // namespace stowline
