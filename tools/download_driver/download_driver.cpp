// stowline_download_driver: runs the download manager headless over a list of
// files (started together; the manager's limit queues them), with the real
// database, storage and HTTP client, after the rows an earlier run left
// under way. Used by the transfer benchmarks and the crash-and-resume tests.
//
//   stowline_download_driver --base URL --token TOKEN --db FILE
//                            [--lookup MEETING_ID | --transport-only]
//                            [FILE_ID=SIZE=PATH...]
//
// With --transport-only, the files are only fetched through the HTTP client into
// their files (no manager, database or digests): the transport's share.
//
// With --lookup, each file's URL is asked of the stand-in's REST host as the
// app does (the catalogue client, GET /v2/meetings/MEETING_ID/recordings).
//
// The URL of FILE_ID is BASE/rec/download/FILE_ID (the Zoom stand-in's file
// host). BASE is Zoom's host for the run (as STOWLINE_ZOOM_API_BASE and
// STOWLINE_ZOOM_OAUTH_BASE), so the token goes with its download addresses. Exits 0 when every file
// completed, 1 when one failed, 2 on bad use. Prints "peak RSS N MiB" on standard error at the end.
#include "account/auth_service.h"
#include "account/secure_credential_manager.h"
#include "backup/download_manager.h"
#include "backup/local_storage.h"
#include "backup/webdav_storage.h"
#include "base/app_error.h"
#include "base/clock.h"
#include "base/io_worker.h"
#include "catalogue/zoom_api_layer.h"
#include "database/database.h"
#include "net/http_client.h"
#include "platform/memory_secure_store.h"
#include "platform/platform_folders.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QSet>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <sys/resource.h>

using namespace stowline;

namespace {
struct Job {
    QString fileId;
    qint64 size = 0;
    QString path;
};

int failures = 0;
int running = 0;
QString meetingId = QStringLiteral("driver");

QList<Job> jobsRun;

// The rows are read once at the end: reading the table after every file
// would cost the driver more than the transfers on a long queue.
QCoro::Task<void> finishAll(AppDatabase& database) {
    QSet<QString> completed;
    for (const auto& row : co_await database.allDownloads()) {
        if (row.status() == DownloadStatus::completed) {
            completed.insert(row.path());
        }
    }
    for (const Job& job : std::as_const(jobsRun)) {
        if (!completed.contains(job.path)) {
            ++failures;
            std::fprintf(stderr, "failed: %s\n", qPrintable(job.fileId));
        }
    }
    QCoreApplication::exit(failures ? 1 : 0);
}

QCoro::Task<void> runJob(DownloadManager& manager, AppDatabase& database, Job job) {
    co_await manager.downloadRecording({meetingId, job.fileId, job.path, job.size});
    if (--running == 0) {
        co_await finishAll(database);
    }
}

QCoro::Task<void> start(SecureCredentialManager& credentials, QString token,
                        DownloadManager& manager, AppDatabase& database, QList<Job> jobs) {
    co_await credentials.saveZoomTokens(token, QStringLiteral("driver"), QStringLiteral("driver"),
                                        24 * 3600, true);
    // Rows an earlier run left under way go on first, as the app does at
    // start (a run that was killed resumes by itself).
    QList<Job> all;
    for (const Download& row : co_await database.runningTransfers()) {
        all.append(Job{row.fileId(), row.totalSize(), row.path()});
    }
    for (const Job& job : jobs) {
        const bool known = std::any_of(all.cbegin(), all.cend(),
                                       [&job](const Job& j) { return j.path == job.path; });
        if (!known) {
            all.append(job);
        }
    }
    running = int(all.size());
    jobsRun = all;
    if (running == 0) {
        QCoreApplication::exit(0);
        co_return;
    }
    for (const Job& job : std::as_const(all)) {
        runJob(manager, database, job);
    }
}
// The HTTP client alone: each file streamed into its file in blocks the size
// the manager uses, written off the event loop's thread, without the manager's
// bookkeeping or digests. It measures the transport under the manager.
QCoro::Task<void> fetchOnly(HttpClient& http, QString base, QString token, Job job) {
    HttpRequest request(QUrl(base + QStringLiteral("/rec/download/") + job.fileId));
    request.setHeader("Authorization", "Bearer " + token.toUtf8());
    request.responseType = ResponseType::Stream;
    try {
        const HttpResponse response = co_await http.send(request);
        std::shared_ptr<QFile> file = openForAppend(job.path);
        file->resize(0);
        while (true) {
            QByteArray block = co_await response.stream->fill(DownloadManager::kChunkBytes);
            if (block.isEmpty()) {
                break;
            }
            // Written as the local storage writes.
            co_await runOnIoThread([file, block = std::move(block)]() mutable {
                appendAll(*file, block);
                block = QByteArray();
            });
        }
        file->close();
    } catch (const std::exception& e) {
        ++failures;
        std::fprintf(stderr, "failed: %s: %s\n", qPrintable(job.fileId), e.what());
    }
    if (--running == 0) {
        QCoreApplication::exit(failures ? 1 : 0);
    }
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QString base, token, db;
    bool lookup = false;
    bool transportOnly = false;
    QList<Job> jobs;
    const QStringList args = app.arguments().mid(1);
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        if (a == QLatin1String("--base") && i + 1 < args.size()) {
            base = args[++i];
        } else if (a == QLatin1String("--token") && i + 1 < args.size()) {
            token = args[++i];
        } else if (a == QLatin1String("--db") && i + 1 < args.size()) {
            db = args[++i];
        } else if (a == QLatin1String("--lookup") && i + 1 < args.size()) {
            meetingId = args[++i];
            lookup = true;
        } else if (a == QLatin1String("--transport-only")) {
            transportOnly = true;
        } else {
            const QStringList parts = a.split(QLatin1Char('='));
            if (parts.size() != 3) {
                std::fprintf(stderr,
                             "usage: %s --base URL --token TOKEN --db FILE FILE_ID=SIZE=PATH...\n",
                             argv[0]);
                return 2;
            }
            jobs.append(Job{parts[0], parts[1].toLongLong(), parts[2]});
        }
    }
    if (base.isEmpty() || db.isEmpty()) {
        std::fprintf(stderr, "usage: %s --base URL --token TOKEN --db FILE FILE_ID=SIZE=PATH...\n",
                     argv[0]);
        return 2;
    }
    qputenv("STOWLINE_ZOOM_API_BASE", base.toUtf8());
    qputenv("STOWLINE_ZOOM_OAUTH_BASE", base.toUtf8());

    auto& clock = Clock::system();
    HttpClient http(clock);
    AppDatabase database(std::make_unique<DatabaseConnection>([db]() {
        return DatabaseConnection::Location{db, QDir::tempPath()};
    }));
    SecureCredentialManager credentials(std::make_shared<platform::MemorySecureStore>(), nullptr,
                                        platform::systemFolders(), clock);
    LocalStorage local;
    WebDavStorage fallback(http, QString(), std::chrono::seconds(30));
    AuthService auth(credentials, nullptr, nullptr, clock, nullptr,
                     AuthService::Settings{QUrl(base), QString()});
    std::unique_ptr<ZoomApiLayer> api;
    if (lookup) {
        api = std::make_unique<ZoomApiLayer>(http, auth, credentials, clock, QUrl(base));
    }
    ZoomApiLayer* zoom = api.get();
    DownloadManager manager(
        http,
        [base, zoom](QString meeting, QString, QString fileId) -> QCoro::Task<QString> {
            if (zoom) {
                return zoom->getDownloadUrl(meeting, fileId);
            }
            return [](QString url) -> QCoro::Task<QString> {
                co_return url;
            }(base + QStringLiteral("/rec/download/") +
                                   QString::fromLatin1(QUrl::toPercentEncoding(fileId)));
        },
        credentials, local, fallback, database, clock);

    if (transportOnly) {
        running = int(jobs.size());
        for (const Job& job : std::as_const(jobs)) {
            fetchOnly(http, base, token, job);
        }
    } else {
        start(credentials, token, manager, database, jobs);
    }
    const int rc = jobs.isEmpty() && transportOnly ? 0 : app.exec();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::fprintf(stderr, "peak RSS %ld MiB\n", usage.ru_maxrss / 1024);
    return rc;
}
