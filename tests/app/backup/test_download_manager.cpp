/*
 * Runs the download engine end to end against local servers: a sandbox playing Zoom and its file
 * host, WebDAV servers and an S3 gateway. Fixture owns the temporary folder, database, credentials
 * and manager; a test loads them with ready(), sets faults on the sandbox, starts transfers by
 * target path, and then compares the file on disk, the database row, the sandbox's request log and
 * the waits the clock recorded. A transfer that fails does not throw to the test, so its outcome
 * is read from the row. BucketTier and Mirror put an S3 bucket behind the same fixture, as storage
 * and as the place for copies.
 */
#include "account/secure_credential_manager.h"
#include "backup/archive_lock.h"
#include "backup/download_manager.h"
#include "backup/local_storage.h"
#include "backup/mirror_service.h"
#include "backup/s3_client.h"
#include "backup/s3_storage.h"
#include "backup/webdav_storage.h"
#include "base/clock.h"
#include "database/database.h"
#include "net/http_client.h"
#include "platform/aes_gcm_protection.h"
#include "platform/file_secure_store.h"
#include "platform/platform_folders.h"
#include "support/await.h"
#include "support/fixed_folders.h"
#include "support/other_user.h"
#include "support/s3_gateway_fixture.h"
#include "support/test_registry.h"
#include "support/webdav_server_fixture.h"
#include "support/zoom_sandbox_fixture.h"
#include "support/zoom_test_support.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QLocale>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "base/checksum_files.h"
#include "catalogue/archive_path_layout.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace stowline;
using stowline::test::await;
using stowline::test::WebDavServer;
using stowline::test::ZoomSandbox;
using namespace std::chrono_literals;

namespace {
// Folders for the credential manager, under the system's temporary folder. The transfers do not
// use them: Fixture::path builds its targets under the fixture's own temporary folder.
struct Folders : stowline::test::FixedFolders {
    Folders()
        : FixedFolders(QDir::tempPath(), QDir::tempPath(),
                       QDir::tempPath() + QStringLiteral("/archive")) {}
};

// The catalogue offers files of exactly these sizes, and expectedBytes and expectedSha256 are
// asked for the same ones, so a change here moves both sides together.
constexpr qint64 kSmall = 10'000;
// 3,145,851 bytes. With a link cut after every 1,000,000 bytes that makes four requests, the last
// for 145,851 bytes; flakyLinkStillFinishes lists those ranges.
constexpr qint64 kBig = 3 * 1024 * 1024 + 123;
// 25,165,824 bytes, about six seconds at 4,000,000 bytes per second, which leaves time to pause,
// cancel or kill the transfer while it is receiving.
constexpr qint64 kCrash = 24 * 1024 * 1024;
// With the default limit of three this leaves seven files queued at the start, numbers that
// boundedTransfersKeepTheirOrder checks.
constexpr int kQueueFiles = 10;
// At 200,000 bytes per second one of these takes about 1.5 seconds, the pace
// killedQueueResumesByItself depends on.
constexpr qint64 kQueueSize = 300'000;

// Gives lower-case hex, the form in which the digests are compared with the table and the lists.
QString hexOf(const QByteArray& bytes, QCryptographicHash::Algorithm algorithm) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, algorithm).toHex());
}

// One meeting with 13 files: "small", "big", "crash" and q0 to q9. The meeting's topic and id give
// the folder name in Fixture::path, and its uuid is the one verifyWhole expects in the row, so
// these must change together.
QJsonObject catalogue() {
    auto file = [](const char* id, qint64 size) {
        return QJsonObject{{QStringLiteral("id"), QString::fromLatin1(id)},
                           {QStringLiteral("file_type"), QStringLiteral("MP4")},
                           {QStringLiteral("file_size"), size}};
    };
    return QJsonObject{
        {QStringLiteral("meetings"),
         QJsonArray{QJsonObject{
             {QStringLiteral("id"), 812},
             {QStringLiteral("uuid"), QStringLiteral("uuid-812")},
             {QStringLiteral("topic"), QStringLiteral("Review")},
             {QStringLiteral("start_time"), QStringLiteral("2024-03-05T10:00:00Z")},
             {QStringLiteral("recording_files"), [&] {
                  QJsonArray files{file("small", kSmall), file("big", kBig), file("crash", kCrash)};
                  // The names q0, q1 and so on are rebuilt with the same pattern in the queue
                  // tests.
                  for (int i = 0; i < kQueueFiles; ++i) {
                      files.append(file(qPrintable(QStringLiteral("q%1").arg(i)), kQueueSize));
                  }
                  return files;
              }()}}}}};
}

// Reads the file through the hash in pieces instead of loading it whole. A file that cannot be
// opened gives an empty result, which matches no real digest, so a comparison fails instead of
// passing by accident.
QByteArray sha256Of(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        return {};
    }
    QCryptographicHash h(QCryptographicHash::Sha256);
    h.addData(&f);
    return h.result().toHex();
}

// Everything one test needs, built afresh each time. The order of the members matters: each is
// made after those it refers to, and the manager, declared last, is destroyed first, while the
// HTTP client, storages and database it refers to still exist.
struct Fixture {
    ZoomSandbox sandbox{ZoomSandbox::Options{QStringLiteral("empty"), {}}};
    // Takes its address from the sandbox, so it must stay declared after it.
    stowline::test::ZoomHostsAt zoomHosts{sandbox.baseUrl()};
    QTemporaryDir dir;
    // The clock the manager waits on unless a test passes another to makeManager. It records each
    // wait asked for, which lets a test check a back-off of many seconds without spending them.
    ManualClock waits;
    Folders folders;
    std::shared_ptr<platform::FileSecureStore> store;
    std::unique_ptr<SecureCredentialManager> credentials;
    HttpClient http{Clock::system()};
    // The location is given as a callable that reads dir, which is declared earlier and so exists
    // by then. Each fixture has a database file of its own.
    AppDatabase database{std::make_unique<DatabaseConnection>([this]() {
        return DatabaseConnection::Location{dir.filePath(QStringLiteral("db.sqlite")),
                                            QDir::tempPath()};
    })};
    LocalStorage local;
    // The address given here is a placeholder on port 1 of the local machine. Tests that want the
    // WebDAV tier write its address, sign-in and switch into the credentials.
    WebDavStorage fallback{http, QStringLiteral("http://127.0.0.1:1/webdav"), 30s};
    // Counts each call of lookup on entry, so refused and held-back look-ups are included.
    int lookups = 0;
    int refuseLookups = 0; // answer this many look-ups with 429 first
    // Set: look-ups wait until the test sets it (a far service's slow answer).
    std::optional<engine::Deferred<bool>> lookupGate;
    QByteArray retryAfter; // sent with those 429s when set
    QString token;         // Zoom's access token, once ready()
    QString fixedUrl;      // when set, every look-up answers this address
    std::unique_ptr<DownloadManager> manager;

    // The store comes first, then the credentials over it, then the manager, which takes a
    // reference to the credentials. The protection key is 32 bytes, the length AES-256 needs.
    Fixture() {
        store = std::make_shared<platform::FileSecureStore>(
            dir.filePath(QStringLiteral("store.json")),
            std::make_shared<platform::AesGcmProtection>(
                []() -> QCoro::Task<QByteArray> { co_return QByteArray(32, 'k'); }));
        credentials = std::make_unique<SecureCredentialManager>(store, nullptr, folders, waits);
        makeManager(waits);
    }
    // A manager (again) over this fixture's parts, waiting on `clock`.
    void makeManager(Clock& clock) {
        // The new manager is built before the old one is destroyed, so the two exist side by side
        // for a moment. The database, credentials and files are kept, which is how a test plays a
        // new run of the app. The look-up ignores the first two arguments and answers by file id
        // alone.
        manager = std::make_unique<DownloadManager>(
            http, [this](QString, QString, QString fileId) { return lookup(fileId); }, *credentials,
            local, fallback, database, clock);
    }
    // Must succeed before a transfer is started: it loads the catalogue into the sandbox and saves
    // an access token the sandbox issued. False means the sandbox did not start, refused the
    // catalogue or gave no token.
    bool ready() {
        if (!sandbox.isReady() || !sandbox.setCatalogue(catalogue())) {
            return false;
        }
        token = sandbox.issueAccessToken();
        // The sign-in is saved with 3600 seconds to live. A test that moves the clock a long way
        // has to save a new one, as leftRowsWaitForTheOtherBackup does.
        await(credentials->saveZoomTokens(token, QStringLiteral("c"), QStringLiteral("s"), 3600,
                                          true));
        return !token.isEmpty();
    }
    // The manager's way to a download address. The order of the steps counts: the call is counted,
    // then held at the gate, then possibly refused, and after that answered with the set address
    // or the sandbox's own.
    QCoro::Task<QString> lookup(QString fileId) {
        ++lookups;
        if (lookupGate) {
            // The gate is copied into the coroutine before the wait, so the wait does not hang on
            // lookupGate itself, which the test may reset.
            const engine::Deferred<bool> gate = *lookupGate;
            co_await gate;
        }
        if (refuseLookups > 0) {
            // Counted down before the throw: with 4 set, four calls are refused and the fifth is
            // answered.
            --refuseLookups;
            HttpHeaders headers;
            if (!retryAfter.isEmpty()) {
                headers.append({QByteArrayLiteral("Retry-After"), retryAfter});
            }
            throw HttpError(HttpErrorKind::BadResponse, QStringLiteral("Too many requests"), 429,
                            headers);
        }
        if (!fixedUrl.isEmpty()) {
            co_return fixedUrl;
        }
        QUrl url = sandbox.baseUrl();
        // The address names the file by its id, so the last part of the path tells which file was
        // asked for.
        url.setPath(QStringLiteral("/rec/download/") + fileId);
        co_return url.toString();
    }
    // The file's name is its id with no extension. The checksum lists are therefore searched by
    // file id, and remote copies end in the same folder and name.
    QString path(const QString& name) const {
        return dir.filePath(QStringLiteral("archive/Review (812)/") + name);
    }
    // Returns once the transfer has ended, whether it completed or failed. The uuid passed here is
    // the one verifyWhole compares.
    void download(const QString& fileId, qint64 total) {
        await(manager->downloadRecording(
            {QStringLiteral("812"), fileId, path(fileId), total, QStringLiteral("uuid-812")}));
    }
    // Gives the first row with this file id, or a default Download with empty id and path when
    // there is none; the cancel and lock tests use that to show that no row exists. A test that
    // puts one file id at several paths has to search by path itself.
    Download row(const QString& fileId) {
        for (const auto& r : await(database.allDownloads())) {
            if (r.fileId() == fileId) {
                return r;
            }
        }
        return {};
    }
    // Keeps the requests that reached the file host's port, so look-ups and the first step through
    // the download address do not count. The order is that of the log.
    QJsonArray cdnRequests() {
        QJsonArray out;
        for (const auto& v : sandbox.requestLog()) {
            if (v.toObject().value(QStringLiteral("port")).toString() == QLatin1String("cdn")) {
                out.append(v);
            }
        }
        return out;
    }
    // Puts the first bytes of the true content on disk, as an interrupted transfer would have left
    // them, so that a correct resume ends with the right digest. It makes no database row.
    void prefill(const QString& fileId, qint64 bytes) {
        QDir().mkpath(QFileInfo(path(fileId)).absolutePath());
        QFile f(path(fileId));
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(ZoomSandbox::expectedBytes(fileId, 0, bytes));
    }
    // The full check of a completed transfer: size and digest on disk, then the row. It also wants
    // the uuid in the row, so it does not fit transfers started without one; those tests compare
    // the digest alone.
    void verifyWhole(const QString& fileId, qint64 size) {
        QCOMPARE(QFileInfo(path(fileId)).size(), size);
        QCOMPARE(sha256Of(path(fileId)), ZoomSandbox::expectedSha256(fileId, size));
        const Download r = row(fileId);
        QCOMPARE(r.status(), DownloadStatus::completed);
        QCOMPARE(r.progress(), size);
        QCOMPARE(r.totalSize(), size);
        QCOMPARE(r.meetingUuid(), QStringLiteral("uuid-812"));
    }
    // The digests recorded for a finished file are those of Zoom's bytes,
    // in the table and in the folder's lists, which coreutils accepts.
    void verifyDigests(const QString& fileId, qint64 size) {
        // The expected digests are computed from the sandbox's bytes and not from the file on
        // disk, so a file that is wrong in the same way as its recorded digest still fails.
        const QByteArray bytes = ZoomSandbox::expectedBytes(fileId, 0, size);
        const Download r = row(fileId);
        QCOMPARE(r.md5(), hexOf(bytes, QCryptographicHash::Md5));
        QCOMPARE(r.sha256(), hexOf(bytes, QCryptographicHash::Sha256));
        QVERIFY(r.digestedAt().isValid());
        const QString folder = QFileInfo(path(fileId)).absolutePath();
        QCOMPARE(ChecksumFiles::read(folder, ChecksumFiles::kSha256Name).value(fileId), r.sha256());
        QCOMPARE(ChecksumFiles::read(folder, ChecksumFiles::kMd5Name).value(fileId), r.md5());
        // The tools check the whole list of the folder, so each file listed there must be present
        // and intact, not just the one asked about.
        for (const char* tool : {"sha256sum", "md5sum"}) {
            QProcess check;
            check.setWorkingDirectory(folder);
            check.start(QString::fromLatin1(tool),
                        {QStringLiteral("--quiet"), QStringLiteral("-c"),
                         QString::fromLatin1(tool).startsWith(u"sha") ? ChecksumFiles::kSha256Name
                                                                      : ChecksumFiles::kMd5Name});
            QVERIFY(check.waitForFinished(10000));
            QVERIFY2(check.exitCode() == 0, check.readAllStandardOutput().constData());
        }
    }
    // The last part of each request's path, which is the file id, in the order the requests were
    // logged. A retried file appears once for each try.
    QList<QString> cdnFiles() {
        QList<QString> out;
        for (const auto& v : cdnRequests()) {
            out.append(v.toObject().value(QStringLiteral("path")).toString().section(u'/', -1));
        }
        return out;
    }
    // Whole seconds, so the random part of a back-off falls away: 2,000 to 2,999 ms all read as 2.
    // Tests that care for the exact wait look at sleeps() instead.
    QList<qint64> waitedSeconds() const {
        QList<qint64> out;
        for (auto d : waits.sleeps()) {
            out.append(d.count() / 1000);
        }
        return out;
    }
};
} // namespace

// Transfers one at a time: sizes, resuming, retries and their waits, the WebDAV fallback, and a
// process killed in the middle.
class DownloadManagerTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // An expected size of 0 means that the size is unknown; the row must then end up with the size
    // the server stated.
    void firstTransferAndSizes_data() {
        QTest::addColumn<QString>("fileId");
        QTest::addColumn<qint64>("expected");
        QTest::addColumn<qint64>("size");
        QTest::newRow("known size") << QStringLiteral("big") << kBig << kBig;
        QTest::newRow("size from content-length") << QStringLiteral("small") << qint64(0) << kSmall;
    }
    void firstTransferAndSizes() {
        QFETCH(QString, fileId);
        QFETCH(qint64, expected);
        QFETCH(qint64, size);
        Fixture f;
        QVERIFY(f.ready());
        f.download(fileId, expected);
        f.verifyWhole(fileId, size);
        const auto cdn = f.cdnRequests();
        QCOMPARE(cdn.size(), 1);
        // A first transfer has no bytes on disk and must ask without a Range header.
        QVERIFY(cdn[0].toObject().value(QStringLiteral("range")).toString().isEmpty());
        QVERIFY2(!cdn[0].toObject().value(QStringLiteral("authorization_present")).toBool(),
                 "the bearer token never goes to the file CDN");
        QVERIFY(f.waits.sleeps().isEmpty());
    }

    // A download address on an origin other than Zoom's configured hosts
    // (here the CDN's own port, signed, as Zoom's answer might name it) is
    // fetched without Zoom's token.
    void aDownloadAddressElsewhereGetsNoToken() {
        Fixture f;
        QVERIFY(f.ready());
        // The signed address is taken with the token before the transfer starts; the look-up then
        // hands out this address in place of the sandbox's own.
        const QUrl cdn = f.sandbox.signedFileUrl(QStringLiteral("small"), f.token);
        QVERIFY(cdn.isValid());
        QCOMPARE(cdn.host(), f.sandbox.baseUrl().host());
        QVERIFY(cdn.port() != f.sandbox.baseUrl().port());
        f.fixedUrl = cdn.toString();
        // Starts the request log anew, so that the single entry found below is the transfer's own
        // request.
        QVERIFY(f.sandbox.reset());
        f.download(QStringLiteral("small"), kSmall);
        f.verifyWhole(QStringLiteral("small"), kSmall);
        const auto requests = f.sandbox.requestLog();
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests[0].toObject().value(QStringLiteral("port")).toString(),
                 QStringLiteral("cdn"));
        QVERIFY2(!requests[0].toObject().value(QStringLiteral("authorization_present")).toBool(),
                 "Zoom's token went to another origin");
    }

    // 4,000 of 10,000 bytes are on disk, so one request for "bytes=4000-" has to bring the other
    // 6,000. The digest of the whole shows that the two parts join without gap or overlap.
    void resumesFromTheBytesOnDisk() {
        Fixture f;
        QVERIFY(f.ready());
        f.prefill(QStringLiteral("small"), 4000);
        f.download(QStringLiteral("small"), kSmall);
        f.verifyWhole(QStringLiteral("small"), kSmall);
        const auto cdn = f.cdnRequests();
        QCOMPARE(cdn.size(), 1);
        QCOMPARE(cdn[0].toObject().value(QStringLiteral("range")).toString(),
                 QStringLiteral("bytes=4000-"));
    }

    // Faults that break one attempt; the next attempt resumes or starts over
    // and the file ends byte-identical.
    void recoversFromFaults_data() {
        // The last column lists the waits expected, in whole seconds. An empty list means that the
        // next try follows at once.
        QTest::addColumn<QJsonObject>("fault");
        QTest::addColumn<qint64>("prefilled");
        QTest::addColumn<QList<qint64>>("waits");
        // The try brought 1,000,000 bytes before the cut, so it counts as progress and no wait
        // follows.
        QTest::newRow("connection dropped mid-body")
            << QJsonObject{{QStringLiteral("route"), QStringLiteral("cdn")},
                           {QStringLiteral("drop_after_bytes"), 1'000'000},
                           {QStringLiteral("times"), 1}}
            << qint64(0) << QList<qint64>{};
        // The server answers with the whole file although bytes from 5,000 on were asked for.
        // Appending that would spoil the file, so the transfer has to write from zero.
        QTest::newRow("range ignored: start over")
            << QJsonObject{{QStringLiteral("route"), QStringLiteral("cdn")},
                           {QStringLiteral("ignore_range"), true},
                           {QStringLiteral("times"), 1}}
            << qint64(5000) << QList<qint64>{};
        // The answer claims another position than the one asked for, so its bytes cannot be joined
        // to those on disk. This is a failed try and costs the first back-off of 2 seconds.
        QTest::newRow("range answered from elsewhere")
            << QJsonObject{{QStringLiteral("route"), QStringLiteral("cdn")},
                           {QStringLiteral("wrong_content_range"), true},
                           {QStringLiteral("times"), 1}}
            << qint64(5000) << QList<qint64>{2};
        // An HTML page in place of the recording must not end up in the file, and counts as a
        // failed try.
        QTest::newRow("html error page")
            << QJsonObject{{QStringLiteral("route"), QStringLiteral("cdn")},
                           {QStringLiteral("html_error_page"), true},
                           {QStringLiteral("times"), 1}}
            << qint64(0) << QList<qint64>{2};
        // The back-off doubles from one failure to the next: 2 seconds, then 4, and the third try
        // succeeds.
        QTest::newRow("server error twice")
            << QJsonObject{{QStringLiteral("route"), QStringLiteral("cdn")},
                           {QStringLiteral("status"), 500},
                           {QStringLiteral("times"), 2}}
            << qint64(0) << QList<qint64>{2, 4};
        // The refusal comes from the download address and not from the file host. A new look-up
        // may cure it, so there is no wait.
        QTest::newRow("403: a fresh link at once")
            << QJsonObject{{QStringLiteral("route"), QStringLiteral("download")},
                           {QStringLiteral("status"), 403},
                           {QStringLiteral("times"), 1}}
            << qint64(0) << QList<qint64>{};
    }
    // The prefilled bytes are in place before the transfer starts, as the manager decides from the
    // file on disk where to begin.
    void recoversFromFaults() {
        QFETCH(QJsonObject, fault);
        QFETCH(qint64, prefilled);
        QFETCH(QList<qint64>, waits);
        Fixture f;
        QVERIFY(f.ready());
        if (prefilled > 0) {
            f.prefill(QStringLiteral("big"), prefilled);
        }
        QVERIFY(f.sandbox.addFault(fault));
        f.download(QStringLiteral("big"), kBig);
        f.verifyWhole(QStringLiteral("big"), kBig);
        QCOMPARE(f.waitedSeconds(), waits);
    }

    void threeFailuresLeaveTheRowFailed() {
        Fixture f;
        QVERIFY(f.ready());
        // Without "times" the fault stays for every request. Three tries are made with waits of 2
        // and 4 seconds between them, and none follows the last.
        QVERIFY(f.sandbox.addFault(
            {{QStringLiteral("route"), QStringLiteral("cdn")}, {QStringLiteral("status"), 500}}));
        f.download(QStringLiteral("small"), kSmall);
        const Download failed = f.row(QStringLiteral("small"));
        QCOMPARE(failed.status(), DownloadStatus::failed);
        // Why, without the address (which holds the signed link).
        QVERIFY(!failed.failureReason().isEmpty());
        QVERIFY2(!failed.failureReason().contains(QStringLiteral("http")) &&
                     !failed.failureReason().contains(QStringLiteral("127.0.0.1")),
                 qPrintable(failed.failureReason()));
        QCOMPARE(f.waitedSeconds(), (QList<qint64>{2, 4}));
    }

    // Refused look-ups have a back-off of their own inside one try of the transfer, so four
    // refusals still end in a completed file.
    void urlLookupBacksOff() {
        Fixture f;
        QVERIFY(f.ready());
        f.refuseLookups = 4;
        f.download(QStringLiteral("small"), kSmall);
        f.verifyWhole(QStringLiteral("small"), kSmall);
        const auto sleeps = f.waits.sleeps();
        QCOMPARE(sleeps.size(), 4);
        for (int n = 1; n <= 4; ++n) {
            const qint64 ms = sleeps[n - 1].count();
            // The n-th wait is 2 to the power n seconds plus a random part below one second: 2,000
            // to 2,999 ms for the first, 16,000 to 16,999 ms for the fourth.
            QVERIFY2(ms >= (1 << n) * 1000 && ms < (1 << n) * 1000 + 1000,
                     qPrintable(QString::number(ms)));
        }
        // Five refusals end the attempt with the look-up's own error.
        Fixture g;
        QVERIFY(g.ready());
        g.refuseLookups = 1000;
        g.download(QStringLiteral("small"), kSmall);
        QCOMPARE(g.row(QStringLiteral("small")).status(), DownloadStatus::failed);
        // Five look-ups in each of three tries: 3 x 5 = 15.
        QCOMPARE(g.lookups, 15);
    }

    // A server that says how long to wait is believed (within reason), also
    // when that is longer than the back-off.
    void urlLookupHonoursRetryAfter_data() {
        // Equal bounds mean that the server's number is used as it is, with no random part added.
        QTest::addColumn<QByteArray>("retryAfter");
        QTest::addColumn<qint64>("minimumMs");
        QTest::addColumn<qint64>("maximumMs");
        QTest::newRow("seconds") << QByteArray("7") << qint64(7000) << qint64(7000);
        // One second is used although the first back-off would be two: the header replaces the
        // back-off and is not merely a lower limit.
        QTest::newRow("shorter than the back-off")
            << QByteArray("1") << qint64(1000) << qint64(1000);
        // 86,400 seconds are cut to 120, so a server cannot hold a transfer for a day.
        QTest::newRow("a day: capped") << QByteArray("86400") << qint64(120000) << qint64(120000);
        // "soon" cannot be read as a time, so the wait falls in the range of the first back-off.
        QTest::newRow("unreadable: back-off") << QByteArray("soon") << qint64(2000) << qint64(2999);
    }
    void urlLookupHonoursRetryAfter() {
        QFETCH(QByteArray, retryAfter);
        QFETCH(qint64, minimumMs);
        QFETCH(qint64, maximumMs);
        Fixture f;
        QVERIFY(f.ready());
        f.refuseLookups = 1;
        f.retryAfter = retryAfter;
        f.download(QStringLiteral("small"), kSmall);
        f.verifyWhole(QStringLiteral("small"), kSmall);
        QCOMPARE(f.waits.sleeps().size(), 1);
        const qint64 ms = f.waits.sleeps().first().count();
        QVERIFY2(ms >= minimumMs && ms <= maximumMs, qPrintable(QString::number(ms)));
    }

    // A transfer that ends with another size than Zoom gave is failed, never
    // completed with Zoom's number; nothing is asked for when the file on
    // disk is already longer than that.
    void sizeDifferentFromZoomsFails_data() {
        // cdnRequests is the number of requests allowed: one where the wrong size shows only when
        // the body arrives, none where the file on disk already settles it.
        QTest::addColumn<qint64>("expected");
        QTest::addColumn<qint64>("prefilled");
        QTest::addColumn<int>("cdnRequests");
        // 9,900 bytes are expected and the server has 10,000.
        QTest::newRow("server sends more") << kSmall - 100 << qint64(0) << 1;
        QTest::newRow("server sends less") << kSmall + 100 << qint64(0) << 1;
        // 10,000 bytes are on disk where 9,990 are expected. No request could make that file
        // right, so the row fails without one.
        QTest::newRow("more on disk than expected") << kSmall - 10 << kSmall << 0;
    }
    void sizeDifferentFromZoomsFails() {
        QFETCH(qint64, expected);
        QFETCH(qint64, prefilled);
        QFETCH(int, cdnRequests);
        Fixture f;
        QVERIFY(f.ready());
        if (prefilled > 0) {
            f.prefill(QStringLiteral("small"), prefilled);
        }
        f.download(QStringLiteral("small"), expected);
        const Download r = f.row(QStringLiteral("small"));
        QCOMPARE(r.status(), DownloadStatus::failed);
        // The progress must not be set to the expected number, which would make the failed file
        // look whole.
        QVERIFY(r.progress() != expected);
        QCOMPARE(f.cdnRequests().size(), cdnRequests);
        QVERIFY(f.waits.sleeps().isEmpty()); // not worth another try
    }

    // Where the archive folder cannot be written, the WebDAV server set in
    // Settings takes the file; the settings are read for each transfer, so
    // another server or the switch turned off counts at once.
    void fallbackFollowsTheSettingsAsTheyAreNow() {
        try {
            fallbackFollowsTheSettings();
        } catch (const std::exception& e) {
            QFAIL(e.what()); // say which, where Qt Test would only say "an exception"
        }
    }

private:
    // Kept out of the slots section, since Qt Test runs each private slot as a test; the slot
    // above calls it and turns an exception into a readable failure.
    void fallbackFollowsTheSettings() {
        WebDavServer first(WebDavServer::Kind::ApacheBasic);
        STOWLINE_REQUIRE_WEBDAV(first);
        WebDavServer second(WebDavServer::Kind::ApacheBasic);
        STOWLINE_REQUIRE_WEBDAV(second);
        Fixture f;
        QVERIFY(f.ready());
        // A file where the archive folder should be: local writing fails.
        QFile blocker(f.dir.filePath(QStringLiteral("archive")));
        // Opening it for writing creates the file, and it stays after close(), so no folder can be
        // made at or below that path.
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        await(f.credentials->saveCredentials(WebDavStorage::kPrimaryId, WebDavServer::kUser,
                                             WebDavServer::kPassword));
        // Changes the settings while the same manager and storage stay in use, so what the next
        // transfer does shows whether they were read again.
        const auto use = [&](const WebDavServer& server, bool enabled) {
            await(f.credentials->writePlain(WebDavStorage::kPrimaryUrlKey,
                                            server.baseUrl().toString()));
            await(f.credentials->writePlain(WebDavStorage::kEnabledKey,
                                            enabled ? QStringLiteral("true")
                                                    : QStringLiteral("false")));
        };
        // The remote path is the part of the target below the archive folder.
        const QString remote = QStringLiteral("Review (812)/small");
        const QByteArray expected = ZoomSandbox::expectedBytes(QStringLiteral("small"), 0, kSmall);

        use(first, true);
        f.download(QStringLiteral("small"), kSmall);
        QCOMPARE(f.row(QStringLiteral("small")).status(), DownloadStatus::completed);
        QCOMPARE(first.fileBytes(remote), expected);

        use(second, true);
        // The same file id with another target path is a separate transfer, so the copy already on
        // the first server does not count for it.
        await(f.manager->downloadRecording({QStringLiteral("812"), QStringLiteral("small"),
                                            f.dir.filePath(QStringLiteral("archive/B/small")),
                                            kSmall, QStringLiteral("uuid-812")}));
        QCOMPARE(second.fileBytes(QStringLiteral("B/small")), expected);
        // The second transfer must go to the new server alone.
        QVERIFY(first.fileBytes(QStringLiteral("B/small")).isEmpty());

        use(second, false);
        const QString offPath = f.dir.filePath(QStringLiteral("archive/C/small"));
        await(f.manager->downloadRecording({QStringLiteral("812"), QStringLiteral("small"), offPath,
                                            kSmall, QStringLiteral("uuid-812")}));
        // Searches by path, because three rows now share the file id "small" and row() would give
        // the first of them.
        for (const auto& r : await(f.database.allDownloads())) {
            if (r.path() == offPath) {
                QCOMPARE(r.status(), DownloadStatus::failed);
            }
        }
        QVERIFY(second.fileBytes(QStringLiteral("C/small")).isEmpty());
    }

private Q_SLOTS:

    // With the size known and the file whole on disk, the row is completed and its digests can be
    // made without asking the file host for anything.
    void alreadyCompleteFileAsksForNothing() {
        Fixture f;
        QVERIFY(f.ready());
        f.prefill(QStringLiteral("small"), kSmall);
        f.download(QStringLiteral("small"), kSmall);
        f.verifyWhole(QStringLiteral("small"), kSmall);
        // Counted before the second download, which does ask the server because it does not know
        // the size.
        QCOMPARE(f.cdnRequests().size(), 0);
        // Size unknown: the server's 416 for a range at the end means done.
        f.download(QStringLiteral("small"), 0);
        QCOMPARE(f.row(QStringLiteral("small")).status(), DownloadStatus::completed);
        QCOMPARE(QFileInfo(f.path(QStringLiteral("small"))).size(), kSmall);
        QVERIFY(f.waits.sleeps().isEmpty());
    }

    // The transfer runs in a driver program of its own, because SIGKILL ends a whole process. Both
    // runs share the target file and the driver's database.
    void killedMidTransferResumesInTheNextRun() {
        Fixture f;
        QVERIFY(f.ready());
        const QString token = f.sandbox.issueAccessToken();
        // At 2,000,000 bytes per second the file needs more than 12 seconds, so the kill after the
        // first mebibyte finds it unfinished. The fault applies once, and the second run goes at
        // full speed.
        QVERIFY(f.sandbox.addFault({{QStringLiteral("route"), QStringLiteral("cdn")},
                                    {QStringLiteral("slow_body_bytes_per_sec"), 2'000'000},
                                    {QStringLiteral("times"), 1}}));
        const QString target = f.path(QStringLiteral("crash"));
        const QStringList args{QStringLiteral("--base"),
                               f.sandbox.baseUrl().toString(),
                               QStringLiteral("--token"),
                               token,
                               QStringLiteral("--db"),
                               f.dir.filePath(QStringLiteral("driver.sqlite")),
                               QStringLiteral("crash=%1=%2").arg(kCrash).arg(target)};
        QProcess first;
        first.start(QStringLiteral(STOWLINE_DOWNLOAD_DRIVER_PATH), args);
        QVERIFY(first.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(target).size() > 1024 * 1024, 30000);
        first.kill(); // SIGKILL: no clean-up of any kind
        QVERIFY(first.waitForFinished());
        // Measured after the process has ended, so the number no longer changes; the next run must
        // ask for the bytes from exactly this point.
        const qint64 partial = QFileInfo(target).size();
        QVERIFY(partial > 0 && partial < kCrash);

        QProcess second;
        // In a sanitizer build the driver would report the time-out watchdogs
        // still waiting on their timers when it ends; that is not this test's
        // business (its exit status is).
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Options already set are kept, and the new one is appended after a colon.
        const QString asan = env.value(QStringLiteral("ASAN_OPTIONS"));
        env.insert(QStringLiteral("ASAN_OPTIONS"),
                   (asan.isEmpty() ? QString() : asan + QLatin1Char(':')) +
                       QStringLiteral("detect_leaks=0"));
        second.setProcessEnvironment(env);
        second.start(QStringLiteral(STOWLINE_DOWNLOAD_DRIVER_PATH), args);
        QVERIFY(second.waitForStarted());
        QVERIFY(second.waitForFinished(60000));
        QCOMPARE(second.exitCode(), 0);
        QCOMPARE(sha256Of(target), ZoomSandbox::expectedSha256(QStringLiteral("crash"), kCrash));
        // The last request is the second run's. Its range must start at the size found on disk
        // after the kill and not at a progress number saved earlier.
        const auto cdn = f.cdnRequests();
        QCOMPARE(cdn.last().toObject().value(QStringLiteral("range")).toString(),
                 QStringLiteral("bytes=%1-").arg(partial));
    }

    void secondStartOfARunningTransferJoinsIt() {
        Fixture f;
        QVERIFY(f.ready());
        QVERIFY(f.sandbox.addFault({{QStringLiteral("route"), QStringLiteral("cdn")},
                                    {QStringLiteral("slow_body_bytes_per_sec"), 4'000'000},
                                    {QStringLiteral("times"), 1}}));
        auto first = f.manager->downloadRecording(
            {QStringLiteral("812"), QStringLiteral("big"), f.path(QStringLiteral("big")), kBig});
        // The transfer is known as running as soon as the call returns its task, before the event
        // loop has turned, so a second start at once already finds it.
        QVERIFY(f.manager->isRunning(f.path(QStringLiteral("big"))));
        // The same path is asked for again. This call ends with the running transfer, and the
        // single request in the log shows that the two shared it.
        await(f.manager->downloadRecording(
            {QStringLiteral("812"), QStringLiteral("big"), f.path(QStringLiteral("big")), kBig}));
        await(std::move(first));
        QCOMPARE(f.cdnRequests().size(), 1);
        // The digest is compared directly because these transfers carry no uuid, which verifyWhole
        // would want.
        QCOMPARE(sha256Of(f.path(QStringLiteral("big"))),
                 ZoomSandbox::expectedSha256(QStringLiteral("big"), kBig));
    }
};

// The user's control of transfers: pause, resume, cancel, remove.
class TransferControlTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // A paused transfer stops at once, keeps its bytes and its row
    // "paused", is not started again by a new run of the app, and resumes
    // from the bytes on disk when asked.
    void pauseSurvivesARestartAndResumesFromTheBytes() {
        // Plays the pause in one run and the resume in the next, with the size on disk as the
        // number that must agree across file, row and the final request.
        Fixture f;
        QVERIFY(f.ready());
        QVERIFY(f.sandbox.addFault({{QStringLiteral("route"), QStringLiteral("cdn")},
                                    {QStringLiteral("slow_body_bytes_per_sec"), 4'000'000},
                                    {QStringLiteral("times"), 1}}));
        const QString crash = QStringLiteral("crash");
        auto task = f.manager->downloadRecording(
            {QStringLiteral("812"), crash, f.path(crash), kCrash, QStringLiteral("uuid-812")});
        // Waits until the row shows at least one block, so the pause meets a transfer that is
        // receiving and has bytes to keep.
        QTRY_VERIFY_WITH_TIMEOUT(f.row(crash).progress() >= DownloadManager::kChunkBytes, 30000);
        QVERIFY(await(f.manager->pause(f.path(crash))));
        await(std::move(task)); // the transfer has ended
        // Read after the task has ended. Before that a last write could still change the size.
        const qint64 kept = QFileInfo(f.path(crash)).size();
        QVERIFY(kept >= DownloadManager::kChunkBytes && kept < kCrash);
        Download row = f.row(crash);
        QCOMPARE(row.status(), DownloadStatus::paused);
        // The row's progress is brought up to what is really on disk, so the window and the resume
        // start from the same number.
        QCOMPARE(row.progress(), kept);
        QVERIFY(row.failureReason().isEmpty());
        QCOMPARE(f.manager->activeTransfers(), 0);
        QVERIFY(!f.manager->isRunning(f.path(crash)));
        QVERIFY(!await(f.manager->pause(f.path(crash)))); // paused already

        // A new run over the same database leaves it paused.
        f.makeManager(f.waits);
        QCOMPARE(await(f.manager->resumeLeftTransfers()), 0);
        QCOMPARE(f.row(crash).status(), DownloadStatus::paused);
        QCOMPARE(QFileInfo(f.path(crash)).size(), kept);
        // Still the one request from before the pause: starting the new run fetched nothing.
        QCOMPARE(f.cdnRequests().size(), 1);

        // The completion is polled from the row, as there is no task here to wait for.
        QVERIFY(await(f.manager->resume(f.path(crash))));
        QTRY_COMPARE_WITH_TIMEOUT(f.row(crash).status(), DownloadStatus::completed, 30000);
        f.verifyWhole(crash, kCrash);
        // The digests must cover the bytes written before the pause as well as those that came
        // after it.
        f.verifyDigests(crash, kCrash);
        QCOMPARE(f.cdnRequests().last().toObject().value(QStringLiteral("range")).toString(),
                 QStringLiteral("bytes=%1-").arg(kept));
        QVERIFY(!await(f.manager->resume(f.path(crash)))); // not paused
    }

    // Cancel stops the transfer wherever it is (waiting for its turn,
    // looking its URL up, waiting out a refusal, receiving, paused), deletes
    // its partial file and its row, gives its turn to the next, and nothing
    // is written afterwards, not even when the look-up answers late.
    void cancelDeletesTheFileAndTheRow_data() {
        // The stages are those a transfer passes through, and each needs its own way to stop:
        // leaving the queue, dropping a look-up, ending a wait, closing a body, or clearing up
        // after a pause.
        QTest::addColumn<QString>("stage");
        for (const char* stage : {"queued", "lookup", "backoff", "running", "paused"}) {
            QTest::newRow(stage) << QString::fromLatin1(stage);
        }
    }
    void cancelDeletesTheFileAndTheRow() {
        QFETCH(QString, stage);
        Fixture f;
        QVERIFY(f.ready());
        // On this clock a wait stays pending until the test moves the time, so the "backoff" stage
        // holds still while the cancel arrives.
        test::SteppedClock clock;
        f.makeManager(clock);
        // With a single slot, a turn that a cancelled transfer did not give back would block the
        // download at the end of the test.
        await(f.credentials->writePlain(DownloadManager::kParallelKey, QStringLiteral("1")));
        const QString big = QStringLiteral("big");
        const QString crash = QStringLiteral("crash");
        // The one cancelled is "crash"; in "queued" it waits behind "big".
        std::optional<QCoro::Task<void>> ahead;
        if (stage == u"queued") {
            QVERIFY(f.sandbox.addFault({{QStringLiteral("route"), QStringLiteral("cdn")},
                                        {QStringLiteral("slow_body_bytes_per_sec"), 2'000'000},
                                        {QStringLiteral("times"), 1}}));
            // The slowed "big" needs about 1.6 seconds at 2,000,000 bytes per second and holds the
            // only slot meanwhile.
            ahead.emplace(f.manager->downloadRecording(
                {QStringLiteral("812"), big, f.path(big), kBig, QStringLiteral("uuid-812")}));
        } else if (stage == u"lookup") {
            // Look-ups now wait at the gate until the test opens it.
            f.lookupGate.emplace();
        } else if (stage == u"backoff") {
            // The refusal asks for 60 seconds, so the transfer sits in its wait until the cancel
            // takes it out.
            QVERIFY(f.sandbox.addFault({{QStringLiteral("route"), QStringLiteral("cdn")},
                                        {QStringLiteral("status"), 503},
                                        {QStringLiteral("headers"),
                                         QJsonObject{{QStringLiteral("Retry-After"), u"60"_qs}}},
                                        {QStringLiteral("times"), 1}}));
        } else {
            QVERIFY(f.sandbox.addFault({{QStringLiteral("route"), QStringLiteral("cdn")},
                                        {QStringLiteral("slow_body_bytes_per_sec"), 4'000'000},
                                        {QStringLiteral("times"), 1}}));
        }
        auto task = f.manager->downloadRecording(
            {QStringLiteral("812"), crash, f.path(crash), kCrash, QStringLiteral("uuid-812")});
        // Each stage is waited for through a sign of its own, so the cancel does not come too
        // early and test another stage.
        if (stage == u"queued") {
            QTRY_VERIFY(f.row(big).status() == DownloadStatus::downloading &&
                        f.row(crash).status() == DownloadStatus::queued &&
                        f.manager->queuedTransfers() == 1);
        } else if (stage == u"lookup") {
            // One look-up has begun, and it is held at the gate without an answer.
            QTRY_COMPARE(f.lookups, 1);
        } else if (stage == u"backoff") {
            QTRY_COMPARE(clock.pendingSleeps(), 1);
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(f.row(crash).progress() >= DownloadManager::kChunkBytes,
                                     30000);
            QVERIFY(QFileInfo::exists(f.path(crash)));
        }
        // A pause ends the task, so it is awaited here; the check after the cancel skips it, since
        // a task that was moved from cannot be awaited again.
        if (stage == u"paused") {
            QVERIFY(await(f.manager->pause(f.path(crash))));
            await(std::move(task));
            QCOMPARE(f.row(crash).status(), DownloadStatus::paused);
        }
        QVERIFY(await(f.manager->cancel(f.path(crash))));
        if (stage != u"paused") {
            // The cancelled task has to end in every stage, even where the look-up has still not
            // answered.
            await(std::move(task));
        }
        QVERIFY(!QFileInfo::exists(f.path(crash)));
        // The transfer's lock file lies beside the recording and must go with it.
        QVERIFY(!QFileInfo::exists(transferLockFile(f.path(crash))));
        QVERIFY(f.row(crash).id().isEmpty());
        QVERIFY(!f.manager->isRunning(f.path(crash)));
        if (f.lookupGate) {
            // The cancelled transfer has already let go. The late answer must be taken and thrown
            // away without bringing back the file or the row, which is checked once more below.
            f.lookupGate->set(true); // the answer comes after the cancel
            QTRY_VERIFY(f.manager->lookupsAhead() == 0);
            f.lookupGate.reset();
        }
        // The transfer ahead is not disturbed by the cancel of the one behind it.
        if (ahead) {
            await(std::move(*ahead));
            f.verifyWhole(big, kBig);
        }
        QCOMPARE(f.manager->activeTransfers(), 0);
        QCOMPARE(f.manager->queuedTransfers(), 0);
        QCOMPARE(f.manager->lookupsAhead(), 0);
        QVERIFY(!QFileInfo::exists(f.path(crash)));
        QVERIFY(f.row(crash).id().isEmpty());
        // Binding for the "queued" stage alone: there "crash" must not have asked the file host
        // for anything. The other stages may have done so.
        QVERIFY(!f.cdnFiles().contains(crash) || stage != u"queued");
        QVERIFY(!await(f.manager->cancel(f.path(crash)))); // nothing left to cancel

        // The one slot is free: the next file goes through.
        f.download(QStringLiteral("small"), kSmall);
        f.verifyWhole(QStringLiteral("small"), kSmall);
    }

    // Remove takes a failed row away, and only a failed one; a file that is
    // gone already is no error, one that is there stays.
    void removeDeletesOnlyFailedRows() {
        Fixture f;
        QVERIFY(f.ready());
        // Puts a row straight into the table, with no transfer and no file behind it, so each
        // status can be tried alone.
        const auto add = [&f](const QString& fileId, const QString& status) {
            auto row =
                DownloadsCompanion::insert(u"812_"_qs + fileId, QStringLiteral("812"), fileId,
                                           f.path(fileId), kSmall, 0, QStringLiteral("uuid-812"));
            row.status = status;
            await(f.database.registerTransfer(row));
        };
        add(QStringLiteral("gone"), DownloadStatus::failed);
        add(QStringLiteral("half"), DownloadStatus::failed);
        add(QStringLiteral("small"), DownloadStatus::completed);
        add(QStringLiteral("big"), DownloadStatus::paused);
        // The failed row has 100 bytes on disk. Removing the row must leave them there.
        f.prefill(QStringLiteral("half"), 100);
        QVERIFY(await(f.manager->remove(f.path(QStringLiteral("gone")))));
        QVERIFY(await(f.manager->remove(f.path(QStringLiteral("half")))));
        QCOMPARE(QFileInfo(f.path(QStringLiteral("half"))).size(), 100);
        QVERIFY(!await(f.manager->remove(f.path(QStringLiteral("small")))));
        QVERIFY(!await(f.manager->remove(f.path(QStringLiteral("big")))));
        // The second call finds no row any more and answers false.
        QVERIFY(!await(f.manager->remove(f.path(QStringLiteral("gone")))));
        // Four rows were added and two removed: the completed and the paused one are left.
        const auto rows = await(f.database.allDownloads());
        QCOMPARE(rows.size(), 2);
    }

    // Pause All stops every queued and running transfer, Resume All starts
    // the paused rows again, Retry Failed the failed ones; all finish whole.
    void allAtOnce() {
        // With one slot, three transfers give one that is running and two that are queued, so
        // Pause All has both kinds to stop.
        Fixture f;
        QVERIFY(f.ready());
        await(f.credentials->writePlain(DownloadManager::kParallelKey, QStringLiteral("1")));
        QVERIFY(f.sandbox.addFault({{QStringLiteral("route"), QStringLiteral("cdn")},
                                    {QStringLiteral("slow_body_bytes_per_sec"), 2'000'000},
                                    {QStringLiteral("times"), 1}}));
        const QStringList ids{QStringLiteral("big"), QStringLiteral("q0"), QStringLiteral("q1")};
        const QList<qint64> sizes{kBig, kQueueSize, kQueueSize};
        std::vector<QCoro::Task<void>> tasks;
        for (int i = 0; i < ids.size(); ++i) {
            tasks.push_back(
                f.manager->downloadRecording({QStringLiteral("812"), ids[i], f.path(ids[i]),
                                              sizes[i], QStringLiteral("uuid-812")}));
        }
        QTRY_VERIFY(f.manager->activeTransfers() == 1 && f.manager->queuedTransfers() == 2);
        // The answer counts the queued transfers as well as the running one: 1 + 2 = 3.
        QCOMPARE(await(f.manager->pauseAll()), 3);
        for (auto& task : tasks) {
            await(std::move(task));
        }
        for (const QString& id : ids) {
            QCOMPARE(f.row(id).status(), DownloadStatus::paused);
        }
        QCOMPARE(f.manager->activeTransfers(), 0);
        QCOMPARE(f.manager->queuedTransfers(), 0);
        // q0 was paused while it waited and must not have reached the file host.
        QVERIFY(!f.cdnFiles().contains(QStringLiteral("q0")));

        // Added after the pause, so Resume All has to pass over it (3 paused rows) and Retry
        // Failed has to find it alone (1 row).
        auto failed = DownloadsCompanion::insert(
            QStringLiteral("812_small"), QStringLiteral("812"), QStringLiteral("small"),
            f.path(QStringLiteral("small")), kSmall, 0, QStringLiteral("uuid-812"));
        failed.status = DownloadStatus::failed;
        await(f.database.registerTransfer(failed));
        QCOMPARE(await(f.manager->resumeAll()), 3);
        QCOMPARE(await(f.manager->retryFailed()), 1);
        // The four files are polled together, as resumeAll and retryFailed answer with a count and
        // not with the transfers' end.
        QTRY_VERIFY_WITH_TIMEOUT(
            f.row(QStringLiteral("small")).status() == DownloadStatus::completed &&
                f.row(QStringLiteral("q1")).status() == DownloadStatus::completed &&
                f.row(QStringLiteral("big")).status() == DownloadStatus::completed &&
                f.row(QStringLiteral("q0")).status() == DownloadStatus::completed,
            30000);
        for (int i = 0; i < ids.size(); ++i) {
            f.verifyWhole(ids[i], sizes[i]);
        }
        f.verifyWhole(QStringLiteral("small"), kSmall);
        // With every row completed there is nothing left to start, and both calls count zero.
        QCOMPARE(await(f.manager->resumeAll()), 0);
        QCOMPARE(await(f.manager->retryFailed()), 0);
    }
};

// The engine as a whole: digests, flaky links, the queue and its turns, the archive lock between
// processes, left rows, and what the disk or other users of it can put in the way.
class DownloadEngineTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Whatever way the bytes arrive, the digests are those of the final file.
    void digestsOfTheFinalBytes_data() {
        // An empty fault object means that the server answers normally; an empty prefill means
        // that nothing is on disk.
        QTest::addColumn<QJsonObject>("fault");
        QTest::addColumn<qint64>("prefilled");
        QTest::newRow("one request") << QJsonObject() << qint64(0);
        QTest::newRow("resumed after a cut")
            << QJsonObject{{QStringLiteral("route"), QStringLiteral("cdn")},
                           {QStringLiteral("drop_after_bytes"), 1'500'000},
                           {QStringLiteral("times"), 1}}
            << qint64(0);
        // The bytes from the earlier run were not received by this manager, so they must be read
        // back from disk and hashed before the rest.
        QTest::newRow("resumed from an earlier run") << QJsonObject() << qint64(1'234'567);
        QTest::newRow("range ignored: from zero")
            << QJsonObject{{QStringLiteral("route"), QStringLiteral("cdn")},
                           {QStringLiteral("ignore_range"), true},
                           {QStringLiteral("times"), 1}}
            << qint64(5000);
    }
    void digestsOfTheFinalBytes() {
        QFETCH(QJsonObject, fault);
        QFETCH(qint64, prefilled);
        Fixture f;
        QVERIFY(f.ready());
        if (prefilled > 0) {
            f.prefill(QStringLiteral("big"), prefilled);
        }
        if (!fault.isEmpty()) {
            QVERIFY(f.sandbox.addFault(fault));
        }
        // Another file of the folder already listed: its line stays.
        f.download(QStringLiteral("small"), kSmall);
        f.download(QStringLiteral("big"), kBig);
        f.verifyWhole(QStringLiteral("big"), kBig);
        f.verifyDigests(QStringLiteral("big"), kBig);
        // "small" was listed first. Adding the line for "big" must not have changed its entry, and
        // the tools check both files again.
        f.verifyDigests(QStringLiteral("small"), kSmall);
        // A file downloaded again replaces its line.
        QFile::remove(f.path(QStringLiteral("small")));
        f.download(QStringLiteral("small"), kSmall);
        const QString folder = QFileInfo(f.path(QStringLiteral("small"))).absolutePath();
        QFile sums(QDir(folder).filePath(ChecksumFiles::kSha256Name));
        QVERIFY(sums.open(QIODevice::ReadOnly));
        // One line for "big" and one for "small". A line appended for the second download would
        // make it three.
        QCOMPARE(sums.readAll().count('\n'), 2);
    }

    // A link that drops every answer after about 1 MB: each try writes what
    // came, the next asks for the bytes after those on disk, and tries that
    // moved the file on are not failures.
    void flakyLinkStillFinishes() {
        // The fault has no "times", so it meets every request. Three failed tries in a row would
        // fail the row, and it completes because each cut try has moved the file on.
        Fixture f;
        QVERIFY(f.ready());
        QVERIFY(f.sandbox.addFault({{QStringLiteral("route"), QStringLiteral("cdn")},
                                    {QStringLiteral("drop_after_bytes"), 1'000'000}}));
        f.download(QStringLiteral("big"), kBig);
        f.verifyWhole(QStringLiteral("big"), kBig);
        f.verifyDigests(QStringLiteral("big"), kBig);
        QStringList ranges;
        for (const auto& v : f.cdnRequests()) {
            ranges.append(v.toObject().value(QStringLiteral("range")).toString());
        }
        // The ranges follow from the cut: 1,000,000 bytes a try, and the fourth request brings the
        // last 145,851.
        QCOMPARE(ranges,
                 (QStringList{QString(), QStringLiteral("bytes=1000000-"),
                              QStringLiteral("bytes=2000000-"), QStringLiteral("bytes=3000000-")}));
        QVERIFY(f.waits.sleeps().isEmpty());
    }

    // 429 and 503 from the file host: Retry-After in seconds or as a date,
    // else the back-off; a 401 is not waited on.
    void fileHostRefusals_data() {
        // A minimum of -1 marks the row in which no wait may happen at all.
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("retryAfter"); // "+N": a date N seconds ahead
        QTest::addColumn<qint64>("minimumMs");
        QTest::addColumn<qint64>("maximumMs");
        QTest::newRow("503, seconds") << 503 << QStringLiteral("7") << qint64(7000) << qint64(7000);
        // The date is built from the manager's clock, so "+9" has to come out as a wait of 9
        // seconds.
        QTest::newRow("429, HTTP date")
            << 429 << QStringLiteral("+9") << qint64(9000) << qint64(9000);
        QTest::newRow("503, no Retry-After: back-off")
            << 503 << QString() << qint64(2000) << qint64(2999);
        QTest::newRow("401: a fresh link at once") << 401 << QString() << qint64(-1) << qint64(-1);
    }
    void fileHostRefusals() {
        QFETCH(int, status);
        QFETCH(QString, retryAfter);
        QFETCH(qint64, minimumMs);
        QFETCH(qint64, maximumMs);
        Fixture f;
        QVERIFY(f.ready());
        QJsonObject headers;
        if (retryAfter.startsWith(u'+')) {
            // Uses the fixture's clock and not the system's, as the manager measures the date
            // against the same clock.
            const QDateTime at = QDateTime::fromMSecsSinceEpoch(
                f.waits.nowMs() + retryAfter.mid(1).toLongLong() * 1000, Qt::UTC);
            // HTTP dates have English day and month names, which the C locale gives whatever the
            // system's language is.
            headers.insert(
                QStringLiteral("Retry-After"),
                QString(QLocale::c().toString(at, QStringLiteral("ddd, dd MMM yyyy hh:mm:ss")) +
                        QStringLiteral(" GMT")));
        } else if (!retryAfter.isEmpty()) {
            headers.insert(QStringLiteral("Retry-After"), retryAfter);
        }
        // The fault is set even when the header object is empty, which gives a refusal without
        // Retry-After.
        QVERIFY(f.sandbox.addFault({{QStringLiteral("route"), QStringLiteral("cdn")},
                                    {QStringLiteral("status"), status},
                                    {QStringLiteral("headers"), headers},
                                    {QStringLiteral("times"), 1}}));
        f.download(QStringLiteral("small"), kSmall);
        f.verifyWhole(QStringLiteral("small"), kSmall);
        if (minimumMs < 0) {
            QVERIFY(f.waits.sleeps().isEmpty());
            return;
        }
        QCOMPARE(f.waits.sleeps().size(), 1);
        const qint64 ms = f.waits.sleeps().first().count();
        QVERIFY2(ms >= minimumMs && ms <= maximumMs, qPrintable(QString::number(ms)));
    }

    // Ten files with the default limit of three: never more than three move
    // bytes, the others wait "queued", and they start in the order given.
    // (Measured at the manager and in the table; the stand-in's log gives the
    // order in which the bodies were asked for.)
    void boundedTransfersKeepTheirOrder() {
        // Starts ten transfers at once and watches them from three sides: the manager's counters,
        // the rows and the sandbox's log.
        Fixture f;
        QVERIFY(f.ready());
        // Slows all ten bodies to about 0.1 seconds each, so the transfers overlap and the
        // counters have something to show.
        QVERIFY(f.sandbox.addFault({{QStringLiteral("route"), QStringLiteral("cdn")},
                                    {QStringLiteral("slow_body_bytes_per_sec"), 3'000'000},
                                    {QStringLiteral("times"), kQueueFiles}}));
        QCOMPARE(f.manager->parallelLimit(), DownloadManager::kDefaultParallel);
        int peak = 0;
        int peakAhead = 0;
        int peakRunningRows = 0;
        int peakQueuedRows = 0;
        // Samples every millisecond while the event loop runs inside the waits below, and keeps
        // the highest values seen.
        QTimer sampler;
        QObject::connect(&sampler, &QTimer::timeout, [&] {
            peak = std::max(peak, f.manager->activeTransfers());
            peakAhead = std::max(peakAhead, f.manager->lookupsAhead());
        });
        sampler.start(1);
        std::vector<QCoro::Task<void>> tasks;
        QStringList ids;
        for (int i = 0; i < kQueueFiles; ++i) {
            ids.append(QStringLiteral("q%1").arg(i));
            // The tasks are kept so that all ten run together; awaiting each one where it is
            // started would put them in a row.
            tasks.push_back(
                f.manager->downloadRecording({QStringLiteral("812"), ids.last(), f.path(ids.last()),
                                              kQueueSize, QStringLiteral("uuid-812")}));
        }
        // Three move bytes; the next three have looked their URL up already
        // (a far service's answer time is not spent in a turn), the last
        // four have not.
        QTRY_VERIFY(f.manager->activeTransfers() == 3 && f.manager->queuedTransfers() == 7 &&
                    f.manager->lookupsAhead() == 3 && f.lookups == 6);
        const auto rows = await(f.database.allDownloads());
        for (const auto& r : rows) {
            // The comparison counts as 0 or 1, so this adds up the rows of each status at a moment
            // when the manager reported three running and seven queued.
            peakRunningRows += r.status() == DownloadStatus::downloading;
            peakQueuedRows += r.status() == DownloadStatus::queued;
        }
        QCOMPARE(peakRunningRows, 3);
        QCOMPARE(peakQueuedRows, 7);
        for (auto& task : tasks) {
            await(std::move(task));
        }
        sampler.stop();
        QCOMPARE(peak, 3);
        QCOMPARE(peakAhead, 3);
        QCOMPARE(f.manager->activeTransfers(), 0);
        QCOMPARE(f.manager->lookupsAhead(), 0);
        // One look-up for each file: the address fetched ahead is used when the turn comes and not
        // looked up a second time.
        QCOMPARE(f.lookups, kQueueFiles);
        for (const QString& id : std::as_const(ids)) {
            f.verifyWhole(id, kQueueSize);
        }
        // Slots go in order; the three that start together may reach the
        // server in any order, but no file ever overtakes one queued three
        // places before it.
        // The stand-in saw it too: never more than three bodies at once.
        int busiest = 0;
        for (const auto& v : f.cdnRequests()) {
            // The log's number leaves out the request itself, so one is added to get the bodies
            // open at that moment.
            busiest = std::max(busiest, v.toObject().value(u"bodies_in_flight"_qs).toInt() + 1);
        }
        QCOMPARE(busiest, 3);
        const QList<QString> order = f.cdnFiles();
        QCOMPARE(order.size(), kQueueFiles);
        for (int k = 0; k < order.size(); ++k) {
            // k is the place in the log and j the place in the starting order. With three slots
            // the first request may be for q0, q1 or q2 (j at most 0 + 2), while q3 there would
            // have overtaken.
            const int j = int(ids.indexOf(order.at(k)));
            QVERIFY2(j >= 0 && j <= k + 2, qPrintable(order.join(u' ')));
        }
    }

    // With one transfer at a time, a retry waits its turn behind the running one.
    void retryJoinsTheQueue() {
        // "big" holds the only slot while "small" is started behind it.
        Fixture f;
        QVERIFY(f.ready());
        await(f.credentials->writePlain(DownloadManager::kParallelKey, QStringLiteral("1")));
        QVERIFY(f.sandbox.addFault({{QStringLiteral("route"), QStringLiteral("cdn")},
                                    {QStringLiteral("slow_body_bytes_per_sec"), 4'000'000},
                                    {QStringLiteral("times"), 1}}));
        auto big = f.manager->downloadRecording(
            {QStringLiteral("812"), QStringLiteral("big"), f.path(QStringLiteral("big")), kBig});
        auto retry = f.manager->downloadRecording({QStringLiteral("812"), QStringLiteral("small"),
                                                   f.path(QStringLiteral("small")), kSmall,
                                                   QStringLiteral("uuid-812")});
        QTRY_COMPARE(f.row(QStringLiteral("small")).status(), DownloadStatus::queued);
        QCOMPARE(f.manager->parallelLimit(), 1);
        // Both tasks are awaited, and the log then shows "small" after "big", not beside it.
        await(std::move(big));
        await(std::move(retry));
        f.verifyWhole(QStringLiteral("small"), kSmall);
        QCOMPARE(f.cdnFiles(), (QList<QString>{QStringLiteral("big"), QStringLiteral("small")}));
    }

    // A try that failed waits out its back-off without holding a turn: with
    // one transfer at a time, a file behind it goes meanwhile.
    void aBackOffLeavesTheTurnToOthers() {
        Fixture f;
        QVERIFY(f.ready());
        // The wait of the refused transfer stays open until the test moves this clock, so "small"
        // has to finish during it and not after it.
        test::SteppedClock clock;
        f.makeManager(clock);
        await(f.credentials->writePlain(DownloadManager::kParallelKey, QStringLiteral("1")));
        QVERIFY(f.sandbox.addFault(
            {{QStringLiteral("route"), QStringLiteral("cdn")},
             {QStringLiteral("status"), 503},
             {QStringLiteral("headers"), QJsonObject{{QStringLiteral("Retry-After"), u"60"_qs}}},
             {QStringLiteral("times"), 1}}));
        auto big = f.manager->downloadRecording({QStringLiteral("812"), QStringLiteral("big"),
                                                 f.path(QStringLiteral("big")), kBig,
                                                 QStringLiteral("uuid-812")});
        // One pending wait shows that "big" has been refused and now sits in its back-off.
        QTRY_COMPARE(clock.pendingSleeps(), 1); // the 60 s of the refused one
        await(f.manager->downloadRecording({QStringLiteral("812"), QStringLiteral("small"),
                                            f.path(QStringLiteral("small")), kSmall,
                                            QStringLiteral("uuid-812")}));
        f.verifyWhole(QStringLiteral("small"), kSmall);
        // A transfer in its back-off has given up its slot but keeps the status "downloading", so
        // a count of such rows can be higher than the number of slots in use.
        QCOMPARE(f.row(QStringLiteral("big")).status(), DownloadStatus::downloading);
        // Moves past the 60 seconds the server asked for, which lets the second try begin.
        clock.advance(60s);
        await(std::move(big));
        f.verifyWhole(QStringLiteral("big"), kBig);
        // "big" appears twice: the refused request and, after "small", the one that succeeds.
        QCOMPARE(f.cdnFiles(), (QList<QString>{QStringLiteral("big"), QStringLiteral("small"),
                                               QStringLiteral("big")}));
    }

    // One backup per archive. While another process (the command line)
    // holds the archive's lock, transfers are refused at once, the window is
    // told once for the batch, and no row is made or changed. While this
    // process has a transfer queued or running it holds the lock itself,
    // naming itself, and lets it go when idle.
    void archiveLockBetweenProcesses() {
        Fixture f;
        QVERIFY(f.ready());
        const QString archive = f.dir.filePath(QStringLiteral("archive"));
        const QString lockFile = archive + QStringLiteral("/.stowline-backup.lock");
        // The archive is the folder above the meeting folder, and the lock covers everything below
        // it.
        QCOMPARE(ArchiveLock::archiveFolderOf(f.path(QStringLiteral("small"))), archive);
        QStringList notices;
        f.manager->setOnArchiveBusy([&notices](const QString& text) { notices << text; });

        // A failed row from before stays as it was.
        auto failed = DownloadsCompanion::insert(QStringLiteral("812_big"), QStringLiteral("812"),
                                                 QStringLiteral("big"),
                                                 f.path(QStringLiteral("big")), kBig, 0);
        // The row is marked failed with a reason of its own, so a refused start that touched the
        // row would show in either value.
        await(f.database.registerTransfer(failed));
        await(f.database.markFailed(f.path(QStringLiteral("big")), QStringLiteral("earlier")));

        QDir().mkpath(archive);
        // The test itself plays the other process. A flock lock belongs to the open file and not
        // to the process, so the manager's own open of the file meets it just as it would another
        // program's.
        const int other = ::open(QFile::encodeName(lockFile).constData(), O_RDWR | O_CREAT, 0600);
        QVERIFY(other >= 0);
        QCOMPARE(::flock(other, LOCK_EX | LOCK_NB), 0);
        // The first line of the lock file is the holder's process number and the second its
        // description; the message below repeats both.
        const QByteArray holder = "4242\nstowline backup --all\n";
        QCOMPARE(::write(other, holder.constData(), size_t(holder.size())), ssize_t(holder.size()));
        f.download(QStringLiteral("small"), kSmall);
        f.download(QStringLiteral("big"), kBig);
        const QString message =
            QStringLiteral("Another backup is running on %1: process 4242 (stowline backup "
                           "--all). Try again when it ends.")
                .arg(archive);
        // Two refused transfers, one notice.
        QCOMPARE(notices, QStringList{message});
        // row() found nothing for "small" and gave its default, whose path is empty.
        QVERIFY(f.row(QStringLiteral("small")).path().isEmpty());
        QCOMPARE(f.row(QStringLiteral("big")).status(), DownloadStatus::failed);
        QCOMPARE(f.row(QStringLiteral("big")).failureReason(), QStringLiteral("earlier"));
        QVERIFY(f.cdnRequests().isEmpty());
        // The lock is tried before the look-up, so a refused transfer costs no request of any
        // kind.
        QCOMPARE(f.lookups, 0);
        // Said again after a while.
        f.waits.advance(std::chrono::seconds(11));
        f.download(QStringLiteral("small"), kSmall);
        QCOMPARE(notices, (QStringList{message, message}));
        ::close(other);
        // The other holder is done and its file is taken away, so the manager makes the lock file
        // anew.
        QFile::remove(lockFile);

        // This process holds it while its transfer runs, and names itself.
        ArchiveLock::setProcessDescription(QStringLiteral("the Stowline desktop app"));
        QVERIFY(f.sandbox.addFault({{QStringLiteral("route"), QStringLiteral("cdn")},
                                    {QStringLiteral("slow_body_bytes_per_sec"), 2'000'000},
                                    {QStringLiteral("times"), 1}}));
        auto running = f.manager->downloadRecording({QStringLiteral("812"), QStringLiteral("big"),
                                                     f.path(QStringLiteral("big")), kBig,
                                                     QStringLiteral("uuid-812")});
        QTRY_COMPARE(f.row(QStringLiteral("big")).status(), DownloadStatus::downloading);
        // Opened without O_CREAT: the file must already exist, made by the running transfer.
        const int probe = ::open(QFile::encodeName(lockFile).constData(), O_RDWR);
        QVERIFY(probe >= 0);
        // The attempt fails because the manager holds the lock; LOCK_NB makes it fail at once
        // instead of waiting.
        QCOMPARE(::flock(probe, LOCK_EX | LOCK_NB), -1);
        ::close(probe);
        QFile content(lockFile);
        QVERIFY(content.open(QIODevice::ReadOnly));
        QCOMPARE(content.readAll(), QByteArray::number(QCoreApplication::applicationPid()) +
                                        "\nthe Stowline desktop app\n");
        // Its own transfers share it.
        f.download(QStringLiteral("small"), kSmall);
        // "small" ran while "big" held the archive. Transfers of one process share the lock and do
        // not refuse each other.
        f.verifyWhole(QStringLiteral("small"), kSmall);
        await(std::move(running));
        f.verifyWhole(QStringLiteral("big"), kBig);
        QCOMPARE(notices.size(), 2);
        // Idle: released, and the lock file is gone.
        QVERIFY(!QFileInfo::exists(lockFile));
        ArchiveLock::setProcessDescription({});
    }

    // Rows an earlier run left "downloading" or "queued" start again and
    // resume where their bytes on disk end.
    void leftRowsResume() {
        // Nothing is started by path here. resumeLeftTransfers has to find both rows in the table
        // and take up each one.
        Fixture f;
        QVERIFY(f.ready());
        f.prefill(QStringLiteral("big"), 777'777);
        // No status is set, so the row keeps the one insert gives it, which stands for a transfer
        // cut off while running; the second row is set to queued.
        auto left = DownloadsCompanion::insert(QStringLiteral("812_big"), QStringLiteral("812"),
                                               QStringLiteral("big"), f.path(QStringLiteral("big")),
                                               kBig, 777'777, QStringLiteral("uuid-812"));
        await(f.database.registerTransfer(left));
        auto queued = DownloadsCompanion::insert(
            QStringLiteral("812_small"), QStringLiteral("812"), QStringLiteral("small"),
            f.path(QStringLiteral("small")), kSmall, 0, QStringLiteral("uuid-812"));
        queued.status = DownloadStatus::queued;
        await(f.database.registerTransfer(queued));
        // Counts both rows; their transfers then run on by themselves, and the rows are polled for
        // the end.
        QCOMPARE(await(f.manager->resumeLeftTransfers()), 2);
        QTRY_VERIFY(f.row(QStringLiteral("big")).status() == DownloadStatus::completed &&
                    f.row(QStringLiteral("small")).status() == DownloadStatus::completed);
        f.verifyWhole(QStringLiteral("big"), kBig);
        f.verifyWhole(QStringLiteral("small"), kSmall);
        f.verifyDigests(QStringLiteral("big"), kBig);
        // The two run side by side: the first request for "big" is the ranged one.
        QString bigRange = QStringLiteral("<none>");
        for (const auto& v : f.cdnRequests()) {
            if (v.toObject().value(QStringLiteral("path")).toString().contains(u"big")) {
                bigRange = v.toObject().value(QStringLiteral("range")).toString();
                // Stops at the first request for "big", as that one shows where the resume began.
                break;
            }
        }
        QCOMPARE(bigRange, QStringLiteral("bytes=777777-"));
        // Both rows are completed, so a second call has nothing to start.
        QCOMPARE(await(f.manager->resumeLeftTransfers()), 0);
    }

    // Left rows whose archive another process backs up into stay as they
    // are (said once) and resume by themselves once that backup ends.
    void leftRowsWaitForTheOtherBackup() {
        Fixture f;
        QVERIFY(f.ready());
        QStringList notices;
        f.manager->setOnArchiveBusy([&notices](const QString& text) { notices << text; });
        f.prefill(QStringLiteral("big"), 777'777);
        auto left = DownloadsCompanion::insert(QStringLiteral("812_big"), QStringLiteral("812"),
                                               QStringLiteral("big"), f.path(QStringLiteral("big")),
                                               kBig, 777'777, QStringLiteral("uuid-812"));
        await(f.database.registerTransfer(left));

        const QString archive = ArchiveLock::archiveFolderOf(f.path(QStringLiteral("big")));
        const QString lockFile = archive + QStringLiteral("/.stowline-backup.lock");
        // Works without making the folder first, since prefill has already created it. The lock is
        // held on this descriptor until the test closes it.
        const int other = ::open(QFile::encodeName(lockFile).constData(), O_RDWR | O_CREAT, 0600);
        QVERIFY(other >= 0);
        QCOMPARE(::flock(other, LOCK_EX | LOCK_NB), 0);
        const QByteArray holder = "4242\nstowline backup --all\n";
        QCOMPARE(::write(other, holder.constData(), size_t(holder.size())), ssize_t(holder.size()));

        // The row is counted although its transfer cannot begin yet: it has been taken over and
        // waits for the lock.
        QCOMPARE(await(f.manager->resumeLeftTransfers()), 1);
        // Tried again and again (every 30 s on the clock), said once.
        QTRY_VERIFY(f.waits.sleeps().count(DownloadManager::kBusyResumeRetry) >= 3);
        QCOMPARE(notices.size(), 1);
        // The row keeps its status while it waits. Marking it failed would need the user to start
        // it again.
        QCOMPARE(f.row(QStringLiteral("big")).status(), DownloadStatus::downloading);
        QVERIFY(f.cdnRequests().isEmpty());

        // Each try moved the clock 30 s on; however many there were, the
        // sign-in is current when the other backup ends.
        await(f.credentials->saveZoomTokens(f.sandbox.issueAccessToken(), QStringLiteral("c"),
                                            QStringLiteral("s"), 3600, true));
        ::close(other); // the other backup ends
        // No further call was made: the next retry finds the lock free and carries on from the
        // bytes on disk.
        QTRY_COMPARE(f.row(QStringLiteral("big")).status(), DownloadStatus::completed);
        f.verifyWhole(QStringLiteral("big"), kBig);
        QCOMPARE(notices.size(), 1);
        QCOMPARE(await(f.manager->resumeLeftTransfers()), 0);
    }

    // A folder that cannot be made fails the row with the real cause, before
    // any byte (or URL) is fetched; a long topic in CJK goes through the
    // shared layout and backs up.
    void namesTheFileSystemRefuses() {
        Fixture f;
        QVERIFY(f.ready());
        // 300 characters are more than the 255 bytes Linux file systems usually allow for one
        // name, so making the folder fails.
        const QString tooLong = f.dir.filePath(QStringLiteral("archive/") + QString(300, u'a') +
                                               QStringLiteral("/small"));
        await(f.manager->downloadRecording(
            {QStringLiteral("812"), QStringLiteral("small"), tooLong, kSmall}));
        // The table holds this one row, so the first is the one wanted.
        const Download failed = await(f.database.allDownloads()).first();
        QCOMPARE(failed.status(), DownloadStatus::failed);
        // The reason ends with the system's own text for the error, so the user sees the cause and
        // not just that writing failed.
        QVERIFY2(failed.failureReason().endsWith(QStringLiteral("File name too long")),
                 qPrintable(failed.failureReason()));
        QCOMPARE(f.lookups, 0);
        QCOMPARE(f.cdnRequests().size(), 0);

        // 200 characters of three bytes each in UTF-8 make 600 bytes, far over the limit for one
        // name, although the character count looks harmless.
        const QString topic = QString(100, QChar(0x4f1a)) + QString(100, QChar(0x8b70));
        // The layout has to shorten the topic until the name fits, and it keeps the meeting id at
        // the end, which the last check looks for.
        const QString folder = ArchivePathLayout::meetingFolderPath(
            f.dir.filePath(QStringLiteral("archive")), topic, QStringLiteral("812"));
        const QString target =
            folder + u'/' +
            ArchivePathLayout::fileName(QStringLiteral("shared_screen_with_speaker_view"),
                                        QStringLiteral("small"), QStringLiteral("MP4"));
        await(f.manager->downloadRecording(
            {QStringLiteral("812"), QStringLiteral("small"), target, kSmall}));
        QCOMPARE(QFileInfo(target).size(), kSmall);
        QVERIFY(QFileInfo(folder).fileName().endsWith(QStringLiteral(" (812)")));
    }

    // A host that ignores Range and ends every body early without saying so
    // (no Content-Length): a try that does not take the file beyond its best
    // is no progress, waits like any failure, and three of them fail the row.
    void aHostThatCutsEveryBodyShortIsNotAskedWithoutEnd() {
        Fixture f;
        QVERIFY(f.ready());
        // Together the two settings give the first 4,000 bytes again and again: the range is
        // ignored, and each body ends there.
        QVERIFY(f.sandbox.addFault({{QStringLiteral("route"), QStringLiteral("cdn")},
                                    {QStringLiteral("ignore_range"), true},
                                    {QStringLiteral("end_after_bytes"), 4000}}));
        f.download(QStringLiteral("small"), kSmall);
        const Download r = f.row(QStringLiteral("small"));
        QCOMPARE(r.status(), DownloadStatus::failed);
        // The expected text comes from the engine's own function, so the test fixes the numbers
        // (4,000 of 10,000) and not the wording.
        QCOMPARE(r.failureReason(), noProgressReason(4000, kSmall));
        // The first try moved the file from nothing to 4000 bytes; the three
        // after it did not.
        QCOMPARE(f.cdnRequests().size(), 4);
        // The waits stand between the three tries without progress. The first try, which did bring
        // bytes, is followed by none.
        QCOMPARE(f.waitedSeconds(), (QList<qint64>{2, 4}));
        QCOMPARE(QFileInfo(f.path(QStringLiteral("small"))).size(), qint64(4000));
    }

    // An archive folder others can write to (a shared disk): what another
    // user plants there (a meeting folder of theirs, links at the names the
    // backup writes, FIFOs and devices at the names it reads) never makes
    // the backup read, write or wait on anything but its own files.
    void sharedArchiveCannotBeTurnedAgainstItsUser_data() {
        // The plant is set up in the test body by this name. The failure is a part of the expected
        // reason, and where it is empty the backup has to finish despite the plant.
        QTest::addColumn<QString>("plant");
        QTest::addColumn<QString>("failure"); // the row's reason; empty: completed
        QTest::newRow("meeting folder of another user")
            << QStringLiteral("foreign folder") << QStringLiteral("belongs to another user");
        QTest::newRow("meeting folder others can write to")
            << QStringLiteral("open folder") << QStringLiteral("can be changed by other users");
        QTest::newRow("link at the recording's name")
            << QStringLiteral("file link") << QStringLiteral("is a link, not a file");
        QTest::newRow("FIFO at the recording's name")
            << QStringLiteral("file fifo") << QStringLiteral("is not a regular file");
        // The rows from here on plant something at names the backup uses beside the recording. It
        // can do without what is there, so the transfer completes.
        QTest::newRow("list: link to a private file") << QStringLiteral("list link") << QString();
        QTest::newRow("list: link to /dev/zero") << QStringLiteral("list zero") << QString();
        QTest::newRow("list: FIFO") << QStringLiteral("list fifo") << QString();
        QTest::newRow("list's old temporary name: link") << QStringLiteral("new link") << QString();
        QTest::newRow("archive lock: FIFO") << QStringLiteral("archive lock fifo") << QString();
        QTest::newRow("transfer lock: FIFO") << QStringLiteral("file lock fifo") << QString();
    }
    void sharedArchiveCannotBeTurnedAgainstItsUser() {
        QFETCH(QString, plant);
        QFETCH(QString, failure);
        Fixture f;
        QVERIFY(f.ready());
        const QString archive = f.dir.filePath(QStringLiteral("archive"));
        const QString folder = QFileInfo(f.path(QStringLiteral("small"))).absolutePath();
        QVERIFY(QDir().mkpath(folder));
        // Open to everyone, with the sticky bit, as /tmp is: others may add entries but not remove
        // those of somebody else.
        QVERIFY(::chmod(QFile::encodeName(archive).constData(), 01777) == 0);
        // The user's private file, which the planted links point to.
        const QString secret = f.dir.filePath(QStringLiteral("id_key"));
        // The first line has the form of a checksum list entry. If the list were read through the
        // link, "secret-line" would be taken as a name and turn up in the rewritten list, which
        // the last check looks for.
        const QByteArray secretBytes =
            "d41d8cd98f00b204e9800998ecf8427e  secret-line\nPRIVATE KEY\n";
        {
            // The block closes the file, so its content is on disk before the links are made and
            // the backup runs.
            QFile key(secret);
            QVERIFY(key.open(QIODevice::WriteOnly));
            key.write(secretBytes);
        }
        QVERIFY(::chmod(QFile::encodeName(secret).constData(), 0600) == 0);
        const auto link = [&](const QString& target, const QString& name) {
            QVERIFY(QFile::link(target, QDir(folder).filePath(name)));
        };
        // A FIFO whose planter holds a lock on it, as a running backup would.
        int planted = -1;
        const auto closePlanted = qScopeGuard([&] {
            if (planted >= 0) {
                ::close(planted);
            }
        });
        const auto fifo = [&](const QString& path) {
            QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0666) == 0);
            // Opened for reading and writing at once, so on Linux the open does not wait for
            // another end. A backup that simply opened or locked the FIFO could wait without end.
            planted = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NONBLOCK);
            QVERIFY(planted >= 0);
            QVERIFY(::flock(planted, LOCK_EX | LOCK_NB) == 0);
        };
        if (plant == u"foreign folder") {
            // What the other user made: the meeting folder, open to all,
            // with a link at the recording's name.
            const auto other = stowline::test::otherLocalUser();
            // Giving files to another user needs root, so without that this row is skipped and the
            // others still run.
            if (!other) {
                QSKIP("a second local user needs root");
            }
            // The link is made first and then given away with its folder, so both belong to the
            // other user in the end.
            link(secret, QStringLiteral("small"));
            // lchown changes the owner of the link itself; chown would follow it and give away the
            // private file.
            QVERIFY(::lchown(QFile::encodeName(f.path(QStringLiteral("small"))).constData(),
                             other->uid, other->gid) == 0);
            QVERIFY(::chown(QFile::encodeName(folder).constData(), other->uid, other->gid) == 0);
            QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0777) == 0);
        } else if (plant == u"open folder") {
            // The folder still belongs to the user here. That anyone may write to it is enough for
            // a refusal.
            QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0777) == 0);
        } else if (plant == u"file link") {
            link(secret, QStringLiteral("small"));
        } else if (plant == u"file fifo") {
            fifo(f.path(QStringLiteral("small")));
        } else if (plant == u"list link") {
            link(secret, ChecksumFiles::kMd5Name);
        } else if (plant == u"list zero") {
            // Reading /dev/zero never comes to an end, so a backup that read its old list through
            // this link would not finish.
            link(QStringLiteral("/dev/zero"), ChecksumFiles::kMd5Name);
        } else if (plant == u"list fifo") {
            fifo(QDir(folder).filePath(ChecksumFiles::kSha256Name));
        } else if (plant == u"new link") {
            // The name is the one a list would be written under before it takes its place; writing
            // through the link would overwrite the private file.
            link(secret, ChecksumFiles::kMd5Name + QStringLiteral(".new"));
        } else if (plant == u"archive lock fifo") {
            fifo(QDir(archive).filePath(ArchiveLock::kFileName));
        } else if (plant == u"file lock fifo") {
            // The lock file's name comes from the same function the engine uses, so the plant lies
            // exactly where the transfer looks.
            fifo(transferLockFile(f.path(QStringLiteral("small"))));
        }

        f.download(QStringLiteral("small"), kSmall);

        const Download r = f.row(QStringLiteral("small"));
        QFile key(secret);
        QVERIFY(key.open(QIODevice::ReadOnly));
        // Holds for every row, whether the transfer completed or failed: the private file has kept
        // its bytes.
        QCOMPARE(key.readAll(), secretBytes);
        if (!failure.isEmpty()) {
            QCOMPARE(r.status(), DownloadStatus::failed);
            QVERIFY2(r.failureReason().contains(failure), qPrintable(r.failureReason()));
            // The reason has to name the folder or the file, so the user can find what was
            // planted.
            QVERIFY2(r.failureReason().contains(QDir::toNativeSeparators(folder)) ||
                         r.failureReason().contains(
                             QDir::toNativeSeparators(f.path(QStringLiteral("small")))),
                     qPrintable(r.failureReason()));
            // Refused before the transfer, so nothing was fetched for a place that cannot be used.
            QCOMPARE(f.cdnRequests().size(), 0);
            return;
        }
        f.verifyWhole(QStringLiteral("small"), kSmall);
        f.verifyDigests(QStringLiteral("small"), kSmall);
        for (const QString& list : {ChecksumFiles::kMd5Name, ChecksumFiles::kSha256Name}) {
            const QFileInfo info(QDir(folder).filePath(list));
            // Whatever lay at the list's name has been replaced by a regular file, not written
            // through.
            QVERIFY2(info.isFile() && !info.isSymLink(), qPrintable(list));
            QFile written(info.filePath());
            QVERIFY(written.open(QIODevice::ReadOnly));
            const QByteArray text = written.readAll();
            // One file was downloaded, so one line is right; a second would have come from planted
            // content.
            QVERIFY2(!text.contains("secret-line") && text.count('\n') == 1, text.constData());
        }
    }

    // Too little room: the WebDAV tier takes the file when it is on, else
    // the row fails saying how much is needed and free.
    void notEnoughSpace() {
        try {
            notEnoughSpaceChecks();
        } catch (const std::exception& e) {
            QFAIL(e.what());
        }
    }

    // The volume fills up mid-file: the row fails with the same kind of
    // message and the partial file stays for a later resume.
    void volumeFullMidFile() {
        if (::geteuid() != 0) {
            QSKIP("mounting a small tmpfs needs root");
        }
        Fixture f;
        QVERIFY(f.ready());
        const QString tiny = f.dir.filePath(QStringLiteral("tiny"));
        QVERIFY(QDir().mkpath(tiny));
        // 2 MiB are less than the 3,145,851 bytes of "big", so the volume fills up while the file
        // is being written.
        if (::mount("tmpfs", QFile::encodeName(tiny).constData(), "tmpfs", 0, "size=2m") != 0) {
            QSKIP("tmpfs cannot be mounted here");
        }
        // Made after the fixture and so run before its temporary folder is removed. MNT_DETACH
        // takes the mount away even if a file on it is still open.
        const auto unmount =
            qScopeGuard([&] { ::umount2(QFile::encodeName(tiny).constData(), MNT_DETACH); });
        // Reports 1 TiB free, so the check before the transfer passes and the failure comes from
        // the write itself.
        f.local.setFreeSpaceQuery([](const QString&) { return qint64(1) << 40; });
        const QString target = tiny + QStringLiteral("/Review (812)/big");
        await(f.manager->downloadRecording(
            {QStringLiteral("812"), QStringLiteral("big"), target, kBig}));
        const Download r = await(f.database.allDownloads()).first();
        QCOMPARE(r.status(), DownloadStatus::failed);
        QVERIFY2(r.failureReason().startsWith(QStringLiteral("Not enough free space in ")),
                 qPrintable(r.failureReason()));
        // What fitted is kept, so a later try can go on from there once there is room.
        QVERIFY(QFileInfo(target).size() > 0);
        // Waiting does not free the disk, so this failure is not tried again by itself.
        QVERIFY(f.waits.sleeps().isEmpty());
    }

    // kill -9 while six files are under way or queued: the next run, given
    // no file at all, finishes all six from the table, byte for byte.
    void killedQueueResumesByItself() {
        Fixture f;
        QVERIFY(f.ready());
        const QString token = f.sandbox.issueAccessToken();
        // Six bodies at 200,000 bytes per second take about 1.5 seconds each, so the files end in
        // groups and the kill falls between them.
        QVERIFY(f.sandbox.addFault({{QStringLiteral("route"), QStringLiteral("cdn")},
                                    {QStringLiteral("slow_body_bytes_per_sec"), 200'000},
                                    {QStringLiteral("times"), 6}}));
        // The arguments without any file. The first run adds six files to them, and the second
        // gets these alone and has to find its work in the database.
        const QStringList base{
            QStringLiteral("--base"),  f.sandbox.baseUrl().toString(),
            QStringLiteral("--token"), token,
            QStringLiteral("--db"),    f.dir.filePath(QStringLiteral("driver.sqlite"))};
        QStringList args = base;
        for (int i = 0; i < 6; ++i) {
            const QString id = QStringLiteral("q%1").arg(i);
            args.append(QStringLiteral("%1=%2=%3").arg(id).arg(kQueueSize).arg(f.path(id)));
        }
        QProcess first;
        first.start(QStringLiteral(STOWLINE_DOWNLOAD_DRIVER_PATH), args);
        QVERIFY(first.waitForStarted());
        // Blocks are written whole: the first file ends while the last waits.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(f.path(QStringLiteral("q0"))).size() == kQueueSize,
                                 30000);
        first.kill();
        QVERIFY(first.waitForFinished());
        // Makes sure the kill came in time: the last file must still be unfinished, or the second
        // run would have nothing to prove.
        QVERIFY(QFileInfo(f.path(QStringLiteral("q5"))).size() < kQueueSize);

        QProcess second;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
        second.setProcessEnvironment(env);
        second.start(QStringLiteral(STOWLINE_DOWNLOAD_DRIVER_PATH), base);
        QVERIFY(second.waitForStarted());
        QVERIFY(second.waitForFinished(60000));
        QCOMPARE(second.exitCode(), 0);
        for (int i = 0; i < 6; ++i) {
            const QString id = QStringLiteral("q%1").arg(i);
            QCOMPARE(sha256Of(f.path(id)), ZoomSandbox::expectedSha256(id, kQueueSize));
        }
    }

private:
    // Not a slot, so Qt Test does not run it by itself; notEnoughSpace calls it and reports an
    // exception by its text.
    void notEnoughSpaceChecks() {
        WebDavServer server(WebDavServer::Kind::ApacheBasic);
        Fixture f;
        QVERIFY(f.ready());
        // Claims 1 MiB free, whatever the real disk has, so the numbers in the messages are the
        // same on each machine.
        f.local.setFreeSpaceQuery([](const QString&) { return qint64(1024 * 1024); });
        await(f.credentials->writePlain(WebDavStorage::kEnabledKey, QStringLiteral("false")));
        f.download(QStringLiteral("small"), kSmall);
        const Download r = f.row(QStringLiteral("small"));
        QCOMPARE(r.status(), DownloadStatus::failed);
        // 10,000 bytes divided by 1024 are 9.77, shown as 9.8 KB. The file itself would fit into 1
        // MB; it is the reserve of 32 MB that rules it out.
        QCOMPARE(r.failureReason(),
                 QStringLiteral("Not enough free space in %1: 9.8 KB needed and 32.0 MB kept in "
                                "reserve, 1.0 MB free")
                     .arg(QDir::toNativeSeparators(
                         QFileInfo(f.path(QStringLiteral("small"))).absolutePath())));
        QCOMPARE(f.cdnRequests().size(), 0);
        // A file of unknown size is refused for the reserve alone, and says so.
        f.download(QStringLiteral("big"), 0);
        QCOMPARE(f.row(QStringLiteral("big")).failureReason(),
                 QStringLiteral("Not enough free space in %1: 1.0 MB free, less than the 32.0 MB "
                                "kept in reserve")
                     .arg(QDir::toNativeSeparators(
                         QFileInfo(f.path(QStringLiteral("big"))).absolutePath())));

        // The server is asked for just here, so the checks above also run on a machine without
        // WebDAV.
        STOWLINE_REQUIRE_WEBDAV(server);
        await(f.credentials->saveCredentials(WebDavStorage::kPrimaryId, WebDavServer::kUser,
                                             WebDavServer::kPassword));
        await(
            f.credentials->writePlain(WebDavStorage::kPrimaryUrlKey, server.baseUrl().toString()));
        await(f.credentials->writePlain(WebDavStorage::kEnabledKey, QStringLiteral("true")));
        // The same path again: the failed row is used anew, and its old reason must be gone once
        // the file has been sent.
        f.download(QStringLiteral("small"), kSmall);
        const Download sent = f.row(QStringLiteral("small"));
        QCOMPARE(sent.status(), DownloadStatus::completed);
        QVERIFY(sent.failureReason().isEmpty());
        const QByteArray expected = ZoomSandbox::expectedBytes(QStringLiteral("small"), 0, kSmall);
        QCOMPARE(server.fileBytes(QStringLiteral("Review (812)/small")), expected);
        // The WebDAV tier's digests are in the table only.
        QCOMPARE(sent.sha256(), hexOf(expected, QCryptographicHash::Sha256));
        // The file went to the server without leaving a copy or a part of one on the full disk.
        QVERIFY(!QFile::exists(f.path(QStringLiteral("small"))));
    }
};

namespace {
// The gateway is shared by the tests, so each asks it for a bucket name of its own and passes that
// in here with the prefix.
S3Destination gatewayBucket(const QString& bucket, const QString& prefix) {
    const auto& gateway = test::S3Gateway::shared();
    S3Destination destination;
    destination.location.endpoint = gateway.endpoint();
    destination.location.region = gateway.region();
    destination.location.bucket = bucket;
    destination.location.prefix = prefix;
    destination.credentials = {gateway.accessKey(), gateway.secretKey()};
    return destination;
}

// The bucket as the mirror's target, counting the uploads it is asked for.
class CountingTarget final : public RemoteCopyTarget {
public:
    // The wrapped target does the real work against the gateway; this class passes each call on
    // and counts.
    explicit CountingTarget(S3Destination destination)
        : target(Clock::system(), std::move(destination)) {}
    QString destination() const override { return target.destination(); }
    QString objectKeyFor(const QString& relativePath) const override {
        return target.objectKeyFor(relativePath);
    }
    QCoro::Task<void> upload(QString localFile, QString key, QString md5Hex, QString sha256Hex,
                             std::function<void(qint64)> progress) override {
        // Counted before the upload is awaited, so one that fails counts too. Checks are not
        // counted, which lets a test tell "looked at" from "sent again".
        ++uploads;
        co_await target.upload(localFile, key, md5Hex, sha256Hex, std::move(progress));
    }
    QCoro::Task<void> check(QString key, qint64 size, QString md5Hex, QString sha256Hex) override {
        co_await target.check(key, size, md5Hex, sha256Hex);
    }
    S3CopyTarget target;
    int uploads = 0;
};

// A download manager over the fixture whose second tier is this bucket.
struct BucketTier {
    // Refers to the fixture's HTTP client, credentials, database and clock, so the fixture must
    // outlive it. The destination is captured by value because the callable runs later, after the
    // argument is gone.
    BucketTier(Fixture& f, S3Destination destination, bool remoteOnly)
        : storage(
              Clock::system(),
              [destination]() -> QCoro::Task<S3Destination> { co_return destination; }, 30s)
        , manager(
              f.http, [&f](QString, QString, QString id) { return f.lookup(id); }, *f.credentials,
              f.local, storage, f.database, f.waits) {
        // With true the bucket takes every file and the local folder is not used; with false it
        // steps in where local writing fails.
        manager.setRemoteOnly(remoteOnly);
    }
    // Declared before the manager, which keeps a reference to it: built first and destroyed last.
    S3Storage storage;
    DownloadManager manager;
};

// The mirror over the fixture's database, into `target`.
struct Mirror {
    // The callable captures the parameter, not the member of the same name, and so shares
    // ownership of the target. The archive path is fixed here and turns a file's full path into
    // the part below it, from which the object key is made.
    Mirror(Fixture& f, std::shared_ptr<CountingTarget> target)
        : target(target)
        , service(
              f.database,
              [target]() -> QCoro::Task<std::shared_ptr<RemoteCopyTarget>> { co_return target; },
              [archive = f.dir.filePath(u"archive"_qs)](QString path) -> QCoro::Task<QString> {
                  co_return pathUnderArchive(path, archive);
              }) {}
    std::shared_ptr<CountingTarget> target;
    MirrorService service;
};
} // namespace

// A bucket of a real S3 server (Ceph's RADOS Gateway) as the second tier, as
// the only one (the command line's direct mode), and as the place of the
// off-site copies, through the download engine.
class S3TiersTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The two sizes lead to the two ways of uploading: about 3 MB in one request, about 25 MB in
    // several parts.
    void bucketAsTheSecondOrOnlyTier_data() {
        QTest::addColumn<bool>("remoteOnly");
        QTest::addColumn<QString>("fileId");
        QTest::addColumn<qint64>("size");
        QTest::newRow("fallback, one PUT") << false << u"big"_qs << kBig;
        QTest::newRow("direct, in parts") << true << u"crash"_qs << kCrash;
    }
    void bucketAsTheSecondOrOnlyTier() {
        QFETCH(bool, remoteOnly);
        QFETCH(QString, fileId);
        QFETCH(qint64, size);
        STOWLINE_REQUIRE_S3();
        auto& gateway = test::S3Gateway::shared();
        const QString bucket = gateway.freshBucketName(u"tier"_qs);
        QVERIFY(gateway.createBucket(bucket));
        Fixture f;
        QVERIFY(f.ready());
        // The archive folder has to be known from the settings, since the object key is the file's
        // path below it.
        await(f.credentials->saveDownloadDirectory(f.dir.filePath(u"archive"_qs)));
        if (!remoteOnly) {
            // A file where the archive folder should be: local writing fails.
            QFile blocker(f.dir.filePath(u"archive"_qs));
            QVERIFY(blocker.open(QIODevice::WriteOnly));
        }
        BucketTier tier(f, gatewayBucket(bucket, u"zoom/"_qs), remoteOnly);
        await(tier.manager.downloadRecording(
            {u"812"_qs, fileId, f.path(fileId), size, u"uuid-812"_qs}));

        const Download row = f.row(fileId);
        QCOMPARE(row.status(), DownloadStatus::completed);
        const QByteArray expected = ZoomSandbox::expectedBytes(fileId, 0, size);
        QCOMPARE(row.sha256(), hexOf(expected, QCryptographicHash::Sha256));
        // The prefix, then the path below the archive: the bucket mirrors the folders a local
        // archive would have.
        const QString key = u"zoom/Review (812)/"_qs + fileId;
        // Tells an object that was read from one that could not be, which the bytes alone would
        // not.
        bool read = false;
        QCOMPARE(gateway.objectBytes(bucket, key, &read), expected);
        QVERIFY(read);
        QVERIFY(!QFile::exists(f.path(fileId)));
        // No upload in parts may stay open: the store would keep such parts although they form no
        // object.
        QCOMPARE(gateway.multipartUploadKeys(bucket), QStringList());
    }

    // Wrong keys or a missing bucket fail the row with the store's reason
    // when every file goes there, at once (no waits), and leave nothing.
    void refusedBucketFailsTheRow_data() {
        // Each row has one thing wrong: either the bucket does not exist or the secret does not
        // match.
        QTest::addColumn<bool>("wrongSecret");
        QTest::addColumn<QString>("reasonPart");
        QTest::newRow("missing bucket") << false << u"does not exist"_qs;
        QTest::newRow("wrong secret") << true << u"secret"_qs;
    }
    void refusedBucketFailsTheRow() {
        QFETCH(bool, wrongSecret);
        QFETCH(QString, reasonPart);
        STOWLINE_REQUIRE_S3();
        auto& gateway = test::S3Gateway::shared();
        QString bucket = gateway.freshBucketName(u"refused"_qs);
        // In the other row the fresh name is never created, which is the fault under test there.
        if (wrongSecret) {
            QVERIFY(gateway.createBucket(bucket));
        }
        Fixture f;
        QVERIFY(f.ready());
        S3Destination destination = gatewayBucket(bucket, {});
        if (wrongSecret) {
            // One added character makes every signature wrong while the bucket and access key stay
            // right.
            destination.credentials.secretAccessKey += u"x"_qs;
        }
        // The bucket is the sole target here, so there is no local file to fall back on and the
        // store's refusal decides the row.
        BucketTier tier(f, destination, true);
        await(tier.manager.downloadRecording(
            {u"812"_qs, u"small"_qs, f.path(u"small"_qs), kSmall, u"uuid-812"_qs}));
        const Download row = f.row(u"small"_qs);
        QCOMPARE(row.status(), DownloadStatus::failed);
        QVERIFY2(row.failureReason().contains(reasonPart), qPrintable(row.failureReason()));
        // The reason is shown to the user and stored in the table, so the key must not appear in
        // it.
        QVERIFY(!row.failureReason().contains(destination.credentials.secretAccessKey));
        QVERIFY(f.waits.sleeps().isEmpty());
    }

    // Each completed file gets an off-site copy, checked after its upload; a
    // second pass finds it there whole and sends nothing; a copy whose object
    // was overwritten in the bucket is sent again.
    void mirrorKeepsAnOffsiteCopy() {
        STOWLINE_REQUIRE_S3();
        auto& gateway = test::S3Gateway::shared();
        const QString bucket = gateway.freshBucketName(u"mirror"_qs);
        QVERIFY(gateway.createBucket(bucket));
        Fixture f;
        QVERIFY(f.ready());
        auto target = std::make_shared<CountingTarget>(gatewayBucket(bucket, u"offsite"_qs));
        Mirror copies(f, target);
        MirrorService& mirror = copies.service;
        // The copy runs on after the callback has returned, and a download can end before its copy
        // does; the test therefore polls the copies' status.
        f.manager->setOnCompleted([&mirror](const Download& row) { mirror.copy(row); });

        f.download(u"big"_qs, kBig);
        f.download(u"small"_qs, kSmall);
        QTRY_COMPARE_WITH_TIMEOUT(
            await(f.database.remoteCopies({RemoteCopyStatus::mirrored})).size(), 2, 60000);
        QCOMPARE(target->uploads, 2);
        for (const auto& [id, size] :
             {std::pair{u"big"_qs, kBig}, std::pair{u"small"_qs, kSmall}}) {
            bool read = false;
            QCOMPARE(gateway.objectBytes(bucket, u"offsite/Review (812)/"_qs + id, &read),
                     ZoomSandbox::expectedBytes(id, 0, size));
            // Looked up by the local path, the key that ties a copy to its download. The progress
            // must equal the full size.
            const auto copy = await(f.database.remoteCopyAt(f.path(id)));
            QCOMPARE(copy->progress, size);
            QCOMPARE(copy->destination, u"s3://"_qs + bucket + u"/offsite"_qs);
        }

        // Copied again (a file found whole on disk completes again): the
        // object is there whole, so nothing is sent.
        await(mirror.copy(f.row(u"small"_qs)));
        QCOMPARE(target->uploads, 2);
        // The object was replaced by other bytes: the check fails, it is sent again.
        QVERIFY(gateway.putObject(bucket, u"offsite/Review (812)/small"_qs,
                                  QByteArray(int(kSmall), 'x')));
        await(mirror.copy(f.row(u"small"_qs)));
        // The third upload is the repair of "small". The object's content is then compared, not
        // just the status.
        QCOMPARE(target->uploads, 3);
        QCOMPARE(await(f.database.remoteCopyAt(f.path(u"small"_qs)))->status,
                 RemoteCopyStatus::mirrored);
        QCOMPARE(gateway.objectBytes(bucket, u"offsite/Review (812)/small"_qs),
                 ZoomSandbox::expectedBytes(u"small"_qs, 0, kSmall));
    }

    // A copy that cannot be made (the bucket is gone) shows why, once; it is
    // not tried again by itself, and a retry after the bucket exists works.
    void failedCopyShowsWhyAndRetries() {
        STOWLINE_REQUIRE_S3();
        auto& gateway = test::S3Gateway::shared();
        const QString bucket = gateway.freshBucketName(u"later"_qs);
        // The bucket's name is chosen but the bucket is not made until after the first copy has
        // failed.
        Fixture f;
        QVERIFY(f.ready());
        // No completion callback is set in this test, so a copy is made only when the test asks
        // for one.
        Mirror copies(f, std::make_shared<CountingTarget>(gatewayBucket(bucket, {})));
        MirrorService& mirror = copies.service;
        f.download(u"small"_qs, kSmall);
        await(mirror.copy(f.row(u"small"_qs)));
        auto copy = await(f.database.remoteCopyAt(f.path(u"small"_qs)));
        QCOMPARE(copy->status, RemoteCopyStatus::failed);
        QVERIFY2(copy->failureReason.contains(u"does not exist"_qs),
                 qPrintable(copy->failureReason));
        // The refusal is final for now: no back-off was started for the copy or the download.
        QVERIFY(f.waits.sleeps().isEmpty());

        QVERIFY(gateway.createBucket(bucket));
        // True means that a retry was started; the copy's status is then polled until the upload
        // and its check are through.
        QVERIFY(await(mirror.retry(f.path(u"small"_qs))));
        QTRY_COMPARE_WITH_TIMEOUT(await(f.database.remoteCopyAt(f.path(u"small"_qs)))->status,
                                  RemoteCopyStatus::mirrored, 30000);
    }
};

// Each class is registered by name. The .moc file is included last because it holds the
// meta-object code of the classes above and needs their full definitions.
STOWLINE_TEST(DownloadManagerTest)
STOWLINE_TEST(DownloadEngineTest)
STOWLINE_TEST(TransferControlTest)
STOWLINE_TEST(S3TiersTest)
#include "test_download_manager.moc"
