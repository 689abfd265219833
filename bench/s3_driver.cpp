// Mirrors completed, digested files into an S3 bucket the way the app does:
// each file becomes a completed row of the real database (a temporary SQLite
// file), and the MirrorService copies them all through an S3CopyTarget (at
// most MirrorService::kParallel files at once, each in parts sent by the
// S3 client's own concurrency), checking every object after its upload.
//
//   stowline_s3_driver --endpoint URL --bucket NAME --archive DIR --db FILE
//                      [--prefix P] [--part-size BYTES] [--concurrency N]
//                      PATH=MD5=SHA256...
//
// The keys come from the environment (S3_ACCESS_KEY, S3_SECRET_KEY and
// S3_REGION, as scripts/s3-gateway.sh writes them), never the command line.
// Each PATH lies under DIR; its object key is its place there, under the
// prefix. Prints "mirrored N files, B bytes" and "peak RSS N MiB" on standard
// error; exits 0 when every copy was mirrored, 1 when one failed, 2 on bad use.
#include "backup/mirror_service.h"
#include "backup/s3_client.h"
#include "backup/s3_storage.h"
#include "base/app_error.h"
#include "base/clock.h"
#include "database/database.h"
#include "database/downloads_table.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <sys/resource.h>

#include <cstdio>
#include <memory>

using namespace stowline;

namespace {

struct Source {
    QString path;
    QString md5;
    QString sha256;
};

int usage(const char* name) {
    std::fprintf(stderr,
                 "usage: %s --endpoint URL --bucket NAME --archive DIR --db FILE [--prefix P]\n"
                 "          [--part-size BYTES] [--concurrency N] PATH=MD5=SHA256...\n",
                 name);
    return 2;
}

QCoro::Task<int> mirrorAll(AppDatabase& database, MirrorService& mirror, QList<Source> sources) {
    qint64 bytes = 0;
    QList<Download> rows;
    int number = 0;
    for (const Source& source : std::as_const(sources)) {
        const qint64 size = QFileInfo(source.path).size();
        const QString id = QStringLiteral("bench_%1").arg(++number);
        co_await database.registerTransfer(
            DownloadsCompanion::insert(id, QStringLiteral("bench"), id, source.path, size, size));
        co_await database.markCompleted(
            source.path, size,
            FileDigests{source.md5, source.sha256, QDateTime::currentDateTimeUtc()});
        const std::optional<Download> row = co_await database.downloadAt(source.path);
        if (!row) {
            std::fprintf(stderr, "no row for %s\n", qPrintable(source.path));
            co_return 1;
        }
        rows.append(*row);
        bytes += size;
    }

    // All asked for at once, as completions arrive in the app; the service
    // queues what exceeds its limit.
    std::vector<QCoro::Task<void>> copies;
    for (const Download& row : std::as_const(rows)) {
        copies.push_back(mirror.copy(row));
    }
    for (auto& copy : copies) {
        co_await std::move(copy);
    }

    int failed = 0;
    for (const RemoteCopy& copy : co_await database.remoteCopies()) {
        if (copy.status != RemoteCopyStatus::mirrored) {
            ++failed;
            std::fprintf(stderr, "not mirrored: %s (%s): %s\n", qPrintable(copy.path),
                         qPrintable(copy.status), qPrintable(copy.failureReason));
        }
    }
    std::fprintf(stderr, "mirrored %lld files, %lld bytes\n",
                 static_cast<long long>(rows.size() - failed), static_cast<long long>(bytes));
    co_return failed ? 1 : 0;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QString endpoint, bucket, prefix, archive, db;
    qint64 partSize = 0;
    int concurrency = 0;
    QList<Source> sources;
    const QStringList args = app.arguments().mid(1);
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        const bool hasValue = i + 1 < args.size();
        if (a == QLatin1String("--endpoint") && hasValue) {
            endpoint = args[++i];
        } else if (a == QLatin1String("--bucket") && hasValue) {
            bucket = args[++i];
        } else if (a == QLatin1String("--prefix") && hasValue) {
            prefix = args[++i];
        } else if (a == QLatin1String("--archive") && hasValue) {
            archive = args[++i];
        } else if (a == QLatin1String("--db") && hasValue) {
            db = args[++i];
        } else if (a == QLatin1String("--part-size") && hasValue) {
            partSize = args[++i].toLongLong();
        } else if (a == QLatin1String("--concurrency") && hasValue) {
            concurrency = args[++i].toInt();
        } else {
            const QStringList parts = a.split(QLatin1Char('='));
            if (parts.size() != 3 || parts[1].size() != 32 || parts[2].size() != 64) {
                return usage(argv[0]);
            }
            sources.append(Source{QFileInfo(parts[0]).absoluteFilePath(), parts[1], parts[2]});
        }
    }
    const QByteArray accessKey = qgetenv("S3_ACCESS_KEY");
    const QByteArray secretKey = qgetenv("S3_SECRET_KEY");
    if (endpoint.isEmpty() || bucket.isEmpty() || archive.isEmpty() || db.isEmpty() ||
        sources.isEmpty() || accessKey.isEmpty() || secretKey.isEmpty()) {
        return usage(argv[0]);
    }

    S3Destination destination;
    destination.location.endpoint = QUrl(endpoint);
    if (const QByteArray region = qgetenv("S3_REGION"); !region.isEmpty()) {
        destination.location.region = QString::fromUtf8(region);
    }
    destination.location.bucket = bucket;
    destination.location.prefix = prefix;
    destination.location.pathStyle = true;
    destination.credentials.accessKeyId = QString::fromUtf8(accessKey);
    destination.credentials.secretAccessKey = QString::fromUtf8(secretKey);

    auto target = std::make_shared<S3CopyTarget>(Clock::system(), destination);
    if (partSize > 0) {
        target->client().setPartSize(partSize);
    }
    if (concurrency > 0) {
        target->client().setConcurrency(concurrency);
    }
    AppDatabase database(std::make_unique<DatabaseConnection>([db]() {
        return DatabaseConnection::Location{db, QDir::tempPath()};
    }));
    const QString archiveFolder = QFileInfo(archive).absoluteFilePath();
    MirrorService mirror(
        database,
        [target]() -> QCoro::Task<std::shared_ptr<RemoteCopyTarget>> { co_return target; },
        [archiveFolder](QString path) -> QCoro::Task<QString> {
            co_return pathUnderArchive(path, archiveFolder);
        });

    int rc = 1;
    try {
        rc = QCoro::waitFor(mirrorAll(database, mirror, sources));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "failed: %s\n", qPrintable(errorText(e)));
    }
    rusage used{};
    ::getrusage(RUSAGE_SELF, &used);
    std::fprintf(stderr, "peak RSS %ld MiB\n", used.ru_maxrss / 1024);
    return rc;
}
