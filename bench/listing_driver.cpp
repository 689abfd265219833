// stowline_listing_driver: the catalogue listing, headless, for the listing
// benchmark.
//
//   stowline_listing_driver list --data DIR --client-id ID --client-secret SECRET --account-id ID
//                                [--per-user] [--keep FILE] [--kept FILE]
//       Signs in with Server-to-Server OAuth and runs ZoomApiLayer::listRecordings
//       once, with the real secure store (in DIR) and the shared HTTP client.
//       Zoom's hosts come from STOWLINE_ZOOM_OAUTH_BASE / STOWLINE_ZOOM_API_BASE.
//       --per-user: every window user by user (the account's listing off).
//       --kept FILE: brings the listing kept in FILE up to date.
//       --keep FILE: writes the listing to FILE (its start time, then the page).
//       Prints "meetings N", "listing ms T", and the process's resident memory
//       before the listing and at its peak ("rss before kib", "peak rss kib").
//
//   stowline_listing_driver requests --base URL --out FILE
//       Reads the Zoom sandbox's request log and writes the REST requests in it
//       (users and recordings, in order) as a curl config file (`url = "..."` and
//       `output = "/dev/null"` for each), so that one curl process replays them
//       over one kept-alive connection.
//
// Exits 0 on success, 1 on failure, 2 on bad use.
#include "account/auth_service.h"
#include "account/secure_credential_manager.h"
#include "base/clock.h"
#include "catalogue/zoom_api_layer.h"
#include "net/http_client.h"
#include "platform/platform_folders.h"
#include "platform/protection_factory.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <QTimer>

#include <cstdio>
#include <sys/resource.h>

using namespace stowline;

namespace {

QString option(const QStringList& args, const QString& name) {
    const qsizetype at = args.indexOf(name);
    return at >= 0 && at + 1 < args.size() ? args.at(at + 1) : QString();
}

// Resident memory now, in KiB.
qint64 residentKib() {
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly)) {
        return -1;
    }
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLongLong() * 4 : -1;
}

qint64 peakResidentKib() {
    rusage usage{};
    return ::getrusage(RUSAGE_SELF, &usage) == 0 ? qint64(usage.ru_maxrss) : -1;
}

std::optional<ZoomApiLayer::KeptListing> readKept(const QString& path) {
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    const QByteArray stamp = file.readLine().trimmed();
    QByteArray body = file.readAll();
    ZoomApiLayer::KeptListing kept;
    kept.takenAt = QDateTime::fromMSecsSinceEpoch(stamp.toLongLong());
    auto page = ZoomApiLayer::readRecordingsPageFast(body);
    kept.meetings =
        page ? std::move(page->meetings) : ZoomApiLayer::readRecordingsPage(body).meetings;
    return kept;
}

QCoro::Task<int> list(QStringList args) {
    const QString data = option(args, QStringLiteral("--data"));
    const QString clientId = option(args, QStringLiteral("--client-id"));
    const QString clientSecret = option(args, QStringLiteral("--client-secret"));
    const QString accountId = option(args, QStringLiteral("--account-id"));
    if (data.isEmpty() || clientId.isEmpty() || clientSecret.isEmpty() || accountId.isEmpty()) {
        std::fprintf(stderr,
                     "list: --data, --client-id, --client-secret and --account-id are needed\n");
        co_return 2;
    }
    Clock& clock = Clock::system();
    auto store = platform::makeSecureStore(data, platform::makeUserDataProtection(data, false));
    SecureCredentialManager credentials(store, nullptr, platform::systemFolders(), clock);
    AuthService auth(credentials, nullptr, nullptr, clock);
    const AuthResult signIn =
        co_await auth.authenticateServerToServer(accountId, clientId, clientSecret);
    if (!signIn.isSuccess) {
        std::fprintf(stderr, "sign-in failed: %s\n",
                     qPrintable(signIn.errorMessage.value_or(QString())));
        co_return 1;
    }
    HttpClient client(clock);
    ZoomApiLayer api(client, auth, credentials, clock);
    api.setAccountListing(!args.contains(QStringLiteral("--per-user")));
    std::optional<ZoomApiLayer::KeptListing> kept =
        readKept(option(args, QStringLiteral("--kept")));
    const qint64 rssBefore = residentKib();
    const QDateTime startedAt = clock.now();
    QElapsedTimer timer;
    timer.start();
    try {
        const QList<ZoomMeetingRecord> meetings = co_await api.listRecordings({}, std::move(kept));
        const qint64 elapsed = timer.elapsed();
        const qint64 peak = peakResidentKib();
        qint64 files = 0;
        for (const auto& meeting : meetings) {
            files += meeting.recordingFiles().size();
        }
        std::printf("meetings %lld\nfiles %lld\nlisting ms %lld\nrss before kib %lld\n"
                    "peak rss kib %lld\n",
                    qint64(meetings.size()), files, elapsed, rssBefore, peak);
        const QString keep = option(args, QStringLiteral("--keep"));
        if (!keep.isEmpty()) {
            QFile file(keep);
            if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
                std::fprintf(stderr, "cannot write %s\n", qPrintable(keep));
                co_return 1;
            }
            file.write(QByteArray::number(startedAt.toMSecsSinceEpoch()) + '\n');
            file.write(zoomRecordingsPageJson(meetings));
        }
        co_return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        co_return 1;
    }
}

QCoro::Task<int> requests(QStringList args) {
    const QUrl base(option(args, QStringLiteral("--base")));
    const QString out = option(args, QStringLiteral("--out"));
    if (!base.isValid() || base.isEmpty() || out.isEmpty()) {
        std::fprintf(stderr, "requests: --base and --out are needed\n");
        co_return 2;
    }
    HttpClient client(Clock::system());
    QUrl logUrl = base;
    logUrl.setPath(QStringLiteral("/control/log"));
    QJsonArray log;
    try {
        log = QJsonDocument::fromJson((co_await client.get(logUrl)).body).array();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "the sandbox's log cannot be read: %s\n", error.what());
        co_return 1;
    }
    QFile file(out);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(out));
        co_return 1;
    }
    int count = 0;
    for (const QJsonValue& entry : log) {
        const QString path = entry[QStringLiteral("path")].toString();
        if (entry[QStringLiteral("port")].toString() != u"main" || !path.startsWith(u"/v2/")) {
            continue;
        }
        HttpRequest request(QUrl(base.toString() + path));
        const QJsonObject query = entry[QStringLiteral("query")].toObject();
        for (auto it = query.begin(); it != query.end(); ++it) {
            request.query.append({it.key(), it.value().toString()});
        }
        const QByteArray url = client.resolveUrl(request).toEncoded();
        file.write("url = \"" + url + "\"\noutput = \"/dev/null\"\n");
        ++count;
    }
    std::printf("requests %d\n", count);
    co_return 0;
}

QCoro::Task<void> run(QStringList args) {
    const QString mode = args.value(1);
    int status = 2;
    if (mode == u"list") {
        status = co_await list(args);
    } else if (mode == u"requests") {
        status = co_await requests(args);
    } else {
        std::fprintf(stderr, "usage: stowline_listing_driver list|requests ...\n");
    }
    std::fflush(stdout);
    QCoreApplication::exit(status);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTimer::singleShot(0, &app, [&app] { run(app.arguments()); });
    return app.exec();
}
