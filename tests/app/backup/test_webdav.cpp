/*
 * Drives WebDAV uploads and resumes from start to finish against test servers of several kinds and
 * compares what each server ends up holding with what was written. A test builds its own Services
 * over a temporary folder, stores the address and login and connects through primary(), and adds a
 * downloads row with track(). A writer is then opened, fed chunks and closed, in that order:
 * chunks go to a local staging file and raise the row's progress, and the remote file changes at
 * close. The servers are shared by the whole class, so remote folder names must not repeat between
 * tests.
 */
#include "account/secure_credential_manager.h"
#include "backup/webdav_storage.h"
#include "base/app_error.h"
#include "base/clock.h"
#include "database/database.h"
#include "net/http_client.h"
#include "platform/aes_gcm_protection.h"
#include "platform/file_secure_store.h"
#include "platform/platform_folders.h"
#include "support/await.h"
#include "support/fixed_folders.h"
#include "support/test_registry.h"
#include "support/webdav_server_fixture.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <map>

using namespace stowline;
using stowline::test::await;
using stowline::test::WebDavServer;
using Kind = WebDavServer::Kind;

namespace {
struct TestFolders : stowline::test::FixedFolders {
    TestFolders()
        : FixedFolders(QStringLiteral("/data"), QDir::tempPath(),
                       QStringLiteral("/home/u/Downloads/Stowline")) {}
};

// The parts a WebDAV transfer meets in the app: a real credential store file,
// the credential manager over it, the downloads database and the HTTP client.
struct Services {
    // Declared first and so destroyed last: the store and database files inside it outlive the
    // members below that use them.
    QTemporaryDir dir;
    TestFolders folders;
    std::shared_ptr<platform::FileSecureStore> store;
    std::unique_ptr<SecureCredentialManager> credentials;
    std::unique_ptr<AppDatabase> database;
    HttpClient http{Clock::system()};
    // Local root of the archive. primary() saves it as the download directory and track() puts
    // remote paths beneath it, so the storage can get the remote path back from a local one.
    QString archive;

    Services() {
        // A constant key of 32 bytes, the length AES-256 takes, so the store needs no key from the
        // platform.
        store = std::make_shared<platform::FileSecureStore>(
            dir.filePath(QStringLiteral("store.json")),
            std::make_shared<platform::AesGcmProtection>(
                []() -> QCoro::Task<QByteArray> { co_return QByteArray(32, 'k'); }));
        credentials =
            std::make_unique<SecureCredentialManager>(store, nullptr, folders, Clock::system());
        const QString dbPath = dir.filePath(QStringLiteral("db/stowline.sqlite"));
        // The path is captured by value, because a callback kept beyond this constructor would
        // otherwise refer to a local that is gone.
        database = std::make_unique<AppDatabase>(std::make_unique<DatabaseConnection>([dbPath]() {
            return DatabaseConnection::Location{dbPath, QDir::tempPath()};
        }));
        archive = dir.filePath(QStringLiteral("Zoom Archive"));
    }

    // The remote backup as the settings screen stores it, connected.
    std::unique_ptr<WebDavStorage> primary(const WebDavServer& server,
                                           const QString& password = WebDavServer::kPassword) {
        // Address and login have to be stored before connectPrimary, which fails when either is
        // absent. A wrong password still passes here, since it is first put to the test by a
        // request to the server.
        await(credentials->writePlain(WebDavStorage::kPrimaryUrlKey, server.baseUrl().toString()));
        await(
            credentials->saveCredentials(WebDavStorage::kPrimaryId, WebDavServer::kUser, password));
        await(credentials->saveDownloadDirectory(archive));
        // This constructor address is not the one used for transfers: connectPrimary takes the
        // stored address instead.
        auto storage = std::make_unique<WebDavStorage>(
            http, QStringLiteral("http://localhost/webdav"), std::chrono::seconds(30));
        await(storage->connectPrimary(*credentials));
        return storage;
    }

    // The archive path of a file, and its row in the downloads table.
    QString track(const QString& remotePath, qint64 totalSize) {
        const QString path = archive + QLatin1Char('/') + remotePath;
        await(database->registerTransfer(DownloadsCompanion::insert(remotePath, QStringLiteral("m"),
                                                                    remotePath, path, totalSize)));
        return path;
    }

    // Gives -1 when no row has this path, a value that no expected byte count equals, so a lost
    // row fails the comparison.
    qint64 progressOf(const QString& path) {
        for (const Download& row : await(database->allDownloads())) {
            if (row.path() == path) {
                return row.progress();
            }
        }
        return -1;
    }
};

// The same size and seed give the same bytes on each run, so a mismatch can be repeated. The
// buffer may start uninitialised because the loop overwrites it completely.
QByteArray bytes(qint64 size, quint32 seed) {
    QByteArray out(size, Qt::Uninitialized);
    QRandomGenerator generator(seed);
    for (char& c : out) {
        c = char(generator.generate() & 0xff);
    }
    return out;
}

// Feeds data to the writer in chunks of chunkSize, as a response stream would.
void writeInChunks(StorageWriter& writer, AppDatabase& database, const QByteArray& data,
                   qint64 startOffset, qint64 chunkSize) {
    // The offset passed on is the place in the whole file, not in data, so a resumed transfer
    // starts at startOffset. The last chunk may be shorter, and empty data writes nothing.
    for (qint64 at = 0; at < data.size(); at += chunkSize) {
        await(writer.writeChunkAtomic(data.mid(at, chunkSize), database, startOffset + at));
    }
}

// Looks at files directly in the folder, hidden ones included, but not at subfolders. A folder
// that does not exist gives an empty list.
QStringList filesIn(const QString& folder) {
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
}

// An empty result means that no AppError was thrown. Other exception types are not caught and go
// on to the caller.
QString errorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const AppError& error) {
        return error.message();
    }
    return {};
}

// Hashes straight from the open file, so a large upload is not loaded whole. A failed open or read
// gives an empty array, which cannot equal a digest of 64 hex digits.
QByteArray sha256Of(const QString& path) {
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file)) {
        return {};
    }
    return hash.result().toHex();
}
} // namespace

class WebDavTest : public QObject {
    Q_OBJECT
private:
    // One server of each kind for the whole class; every test uses its own
    // remote folder.
    std::map<int, std::unique_ptr<WebDavServer>> _servers;

    // Creates a server when a test first asks for its kind and hands out the same one afterwards.
    // The key is an int because the test tables carry the kind as one.
    WebDavServer& server(int kind) {
        auto& slot = _servers[kind];
        if (!slot) {
            slot = std::make_unique<WebDavServer>(Kind(kind));
        }
        return *slot;
    }

    static void serverRows() {
        QTest::addColumn<int>("kind");
        QTest::newRow("apache-basic") << int(Kind::ApacheBasic);
        QTest::newRow("apache-digest") << int(Kind::ApacheDigest);
        QTest::newRow("nginx") << int(Kind::Nginx);
        QTest::newRow("rclone") << int(Kind::Rclone);
        QTest::newRow("lighttpd") << int(Kind::Lighttpd);
    }

private Q_SLOTS:
    void cleanup() {
        // Staging files live in the temporary folder; none may outlive a test.
        for (const QString& name : filesIn(QDir::tempPath())) {
            QFile::remove(QDir::tempPath() + QLatin1Char('/') + name);
        }
    }
    void cleanupTestCase() { _servers.clear(); }

    void uploadCreatesMissingCollections_data() { serverRows(); }
    // Neither folder exists at the start. A WebDAV MKCOL request makes one level, so for the
    // second path "Year 2025" has to be there before the folder inside it. The spaces in the names
    // also have to survive the trip through a URL.
    void uploadCreatesMissingCollections() {
        QFETCH(int, kind);
        WebDavServer& dav = server(kind);
        STOWLINE_REQUIRE_WEBDAV(dav);
        Services s;
        auto storage = s.primary(dav);

        const QStringList remotePaths{
            QStringLiteral("Q3_ Review (812)/Speaker_view_abc.mp4"),
            QStringLiteral("Year 2025/Q3_ Review (812)/Gallery_view_def.mp4")};
        for (const QString& remote : remotePaths) {
            // The size is no multiple of the chunk size: four chunks of 65,536 bytes leave a fifth
            // of 37,857. The seed comes from the path, giving each file content of its own.
            const QByteArray data = bytes(300'001, qHash(remote));
            const QString path = s.track(remote, data.size());
            auto writer = await(storage->openWriter(path, 0));
            auto* dav_writer = dynamic_cast<WebDavFallbackWriter*>(writer.get());
            QVERIFY(dav_writer);
            QCOMPARE(dav_writer->remotePath(), remote);

            writeInChunks(*writer, *s.database, data, 0, 64 * 1024);
            // Progress counts staged bytes, so it reaches the full size before the server has
            // received the file.
            QCOMPARE(s.progressOf(path), qint64(data.size()));
            QVERIFY2(!QFileInfo::exists(dav.filePath(remote)), "nothing is sent before close");

            await(writer->close());
            QVERIFY2(dav.fileBytes(remote) == data, qPrintable(dav.logs()));
            QVERIFY(!QFileInfo::exists(dav_writer->localStagingFile()));
            // A new upload must not read the file back. Requests are counted by file name, the
            // last section of the remote path.
            QCOMPARE(dav.requestCount("GET", remote.section(QLatin1Char('/'), -1)), 0);
        }
        QCOMPARE(filesIn(QDir::tempPath()), QStringList());
    }

    void largeFileUploads_data() { serverRows(); }
    void largeFileUploads() {
        QFETCH(int, kind);
        WebDavServer& dav = server(kind);
        STOWLINE_REQUIRE_WEBDAV(dav);
        Services s;
        auto storage = s.primary(dav);

        constexpr qint64 kChunk = 1024 * 1024;
        constexpr qint64 kChunks = 20;
        const QString remote = QStringLiteral("Large (1)/Shared_screen_big.mp4");
        const QString path = s.track(remote, kChunk * kChunks);
        auto writer = await(storage->openWriter(path, 0));
        // The chunks are made one at a time: the test never holds the file.
        QCryptographicHash expected(QCryptographicHash::Sha256);
        for (qint64 i = 0; i < kChunks; ++i) {
            // Each chunk has a seed of its own, 1000 to 1019, so a chunk that is lost, repeated or
            // out of place changes the digest.
            const QByteArray chunk = bytes(kChunk, quint32(1000 + i));
            expected.addData(chunk);
            await(writer->writeChunkAtomic(chunk, *s.database, i * kChunk));
        }
        await(writer->close(), 120'000);
        QCOMPARE(QFileInfo(dav.filePath(remote)).size(), kChunk * kChunks);
        QCOMPARE(sha256Of(dav.filePath(remote)), expected.result().toHex());
        QCOMPARE(filesIn(QDir::tempPath()), QStringList());
    }

    void resumeReadsTheRemoteFileOnce_data() { serverRows(); }
    // Opening at offset 4000 copies the remote bytes into staging, the chunks add 10,000 more, and
    // close replaces the remote file with all 14,000. The server is thus never asked to append to
    // a file.
    void resumeReadsTheRemoteFileOnce() {
        QFETCH(int, kind);
        WebDavServer& dav = server(kind);
        STOWLINE_REQUIRE_WEBDAV(dav);
        Services s;
        auto storage = s.primary(dav);

        const QString remote = QStringLiteral("Resume (4000)/Audio_only_r1.m4a");
        const QByteArray old = bytes(4000, 7);
        const QByteArray fresh = bytes(10'000, 8);
        QVERIFY(dav.seedFile(remote, old));
        const QString path = s.track(remote, old.size() + fresh.size());

        auto writer = await(storage->openWriter(path, old.size()));
        auto* dav_writer = dynamic_cast<WebDavFallbackWriter*>(writer.get());
        QVERIFY(dav_writer);
        const QString staging = dav_writer->localStagingFile();
        QFile stagedFile(staging);
        QVERIFY(stagedFile.open(QIODevice::ReadOnly));
        QVERIFY2(stagedFile.readAll() == old, "the remote bytes are staged before the first chunk");
        stagedFile.close();
        // Staged privately: a folder of this transfer's own (random name,
        // 0700) in the shared temporary folder, the file 0600.
        const QFileInfo stagedInfo(staging);
        const QFileInfo folderInfo(stagedInfo.absolutePath());
        QVERIFY(folderInfo.fileName().startsWith(u"stowline-staging-"));
        // (User, group and other bits: 0700 and 0600.)
        QCOMPARE(int(folderInfo.permissions() & 0x0fff), 0x0700);
        // Qt keeps separate owner bits at 0x7000, which the mask drops. A folder that its group
        // could also read would give 0x0740 above and fail.
        QCOMPARE(int(stagedInfo.permissions() & 0x0fff), 0x0600);

        // Offsets continue after the staged bytes: 4000, 7000, 10,000 and 13,000, the last chunk
        // holding 1000 bytes.
        writeInChunks(*writer, *s.database, fresh, old.size(), 3000);
        QCOMPARE(s.progressOf(path), qint64(old.size() + fresh.size()));
        // Until close the server keeps its earlier copy untouched, so a transfer that stops here
        // can still be resumed from 4000.
        QCOMPARE(dav.fileBytes(remote), old);

        await(writer->close());
        QVERIFY2(dav.fileBytes(remote) == old + fresh, qPrintable(dav.logs()));
        // The single read is the one made by openWriter; close sends old and new bytes alike from
        // the staging file.
        QCOMPARE(dav.requestCount("GET", QStringLiteral("Audio_only_r1.m4a")), 1);
        QVERIFY(!QFileInfo::exists(staging));
        QCOMPARE(filesIn(QDir::tempPath()), QStringList());
        writer.reset();
        QVERIFY(!QFileInfo::exists(folderInfo.filePath())); // the folder goes with the writer
    }

    void resumeNeedsARemoteCopyOfTheResumeLength_data() {
        QTest::addColumn<int>("remoteSize"); // -1: no remote copy
        QTest::addColumn<QString>("expected");
        QTest::newRow("shorter") << 3000 << QStringLiteral("holds 3000 bytes, not the 4000");
        QTest::newRow("longer") << 5000 << QStringLiteral("holds 5000 bytes, not the 4000");
        QTest::newRow("missing") << -1 << QStringLiteral("answered 404 to reading a file");
    }
    // A resume is accepted only if the remote copy is exactly as long as the resume point, here
    // 4000. With 3000 bytes there would be a gap of 1000 before the first new chunk, and with 5000
    // the new data would begin inside the old. The refusal must come from openWriter and leave the
    // remote copy as it was.
    void resumeNeedsARemoteCopyOfTheResumeLength() {
        QFETCH(int, remoteSize);
        QFETCH(QString, expected);
        WebDavServer& dav = server(int(Kind::Nginx));
        STOWLINE_REQUIRE_WEBDAV(dav);
        Services s;
        auto storage = s.primary(dav);

        // The row's name is part of the folder, so the "missing" row cannot find a file seeded by
        // another row on the shared server.
        const QString remote = QStringLiteral("Mismatch (%1)/Audio_only_m.m4a")
                                   .arg(QString::fromLatin1(QTest::currentDataTag()));
        // The -1 row gets an empty array, which is also what the comparison at the end expects for
        // a file that does not exist.
        const QByteArray old = bytes(qMax(remoteSize, 0), 9);
        if (remoteSize >= 0) {
            QVERIFY(dav.seedFile(remote, old));
        }
        const QString path = s.track(remote, 10'000);
        const QString error = errorOf([&] { await(storage->openWriter(path, 4000)); });
        QVERIFY2(error.contains(expected), qPrintable(error));
        QCOMPARE(dav.fileBytes(remote), old);
        QCOMPARE(filesIn(QDir::tempPath()), QStringList());
    }

    void sameNameInTwoMeetingsIsStagedApart_data() { serverRows(); }
    // Both files have the same name and differ only in their folder, so staging by file name alone
    // would mix their bytes.
    void sameNameInTwoMeetingsIsStagedApart() {
        QFETCH(int, kind);
        WebDavServer& dav = server(kind);
        STOWLINE_REQUIRE_WEBDAV(dav);
        Services s;
        auto storage = s.primary(dav);

        const QString first = QStringLiteral("Standup (1)/Chat_file_x.txt");
        const QString second = QStringLiteral("Standup (2)/Chat_file_x.txt");
        const QByteArray a = bytes(50'000, 21);
        const QByteArray b = bytes(70'000, 22);
        auto writerA = await(storage->openWriter(s.track(first, a.size()), 0));
        auto writerB = await(storage->openWriter(s.track(second, b.size()), 0));
        // Interleaved, as two transfers running at once deliver them.
        for (qint64 at = 0; at < b.size(); at += 10'000) {
            // The first file ends after five rounds and the second after seven; without this test
            // the first writer would be given empty chunks.
            if (at < a.size()) {
                await(writerA->writeChunkAtomic(a.mid(at, 10'000), *s.database, at));
            }
            await(writerB->writeChunkAtomic(b.mid(at, 10'000), *s.database, at));
        }
        // The writer opened last closes first, which shows that clearing up its staging leaves the
        // other writer's file in place.
        await(writerB->close());
        await(writerA->close());
        QVERIFY(dav.fileBytes(first) == a);
        QVERIFY(dav.fileBytes(second) == b);
        QCOMPARE(filesIn(QDir::tempPath()), QStringList());
    }

    void wrongPasswordIsRefusedClearly_data() { serverRows(); }
    void wrongPasswordIsRefusedClearly() {
        QFETCH(int, kind);
        WebDavServer& dav = server(kind);
        STOWLINE_REQUIRE_WEBDAV(dav);
        Services s;
        const QString wrong = QStringLiteral("not-the-pass-42");
        auto storage = s.primary(dav, wrong);

        // The message must say that access was refused without giving away a password, wrong or
        // right. The base64 form of user and password is searched for too, since that is how HTTP
        // Basic authentication sends them.
        const auto checkMessage = [&](const QString& message) {
            QVERIFY2(message.contains(QLatin1String("refused")), qPrintable(message));
            for (const QString& pass : {wrong, WebDavServer::kPassword}) {
                QVERIFY2(!message.contains(pass), qPrintable(message));
                const QByteArray pair = (WebDavServer::kUser + QLatin1Char(':') + pass).toUtf8();
                QVERIFY2(!message.contains(QString::fromLatin1(pair.toBase64())),
                         qPrintable(message));
            }
            QVERIFY2(!message.contains(QLatin1String("Authorization"), Qt::CaseInsensitive),
                     qPrintable(message));
        };

        // Upload: the staging file is kept for a later attempt.
        const QString remote = QStringLiteral("Refused (9)/Speaker_view_no.mp4");
        const QString path = s.track(remote, 1000);
        auto writer = await(storage->openWriter(path, 0));
        const QString staging = dynamic_cast<WebDavFallbackWriter&>(*writer).localStagingFile();
        await(writer->writeChunkAtomic(bytes(1000, 3), *s.database, 0));
        const QString uploadError = errorOf([&] { await(writer->close()); });
        checkMessage(uploadError);
        // A failed QVERIFY2 inside the lambda returns from the lambda alone, so the test has to
        // stop itself here.
        if (QTest::currentTestFailed()) {
            return;
        }
        QVERIFY(!QFileInfo::exists(dav.filePath(remote)));
        // Not even the folder may appear: the refusal comes before anything on the server has
        // changed.
        QVERIFY(!QFileInfo::exists(dav.filePath(QStringLiteral("Refused (9)"))));
        QCOMPARE(QFileInfo(staging).size(), qint64(1000));

        // Resume: the remote read is refused before any chunk.
        const QString seeded = QStringLiteral("Refused (10)/Speaker_view_old.mp4");
        QVERIFY(dav.seedFile(seeded, bytes(500, 4)));
        // The resume length equals the 500 seeded bytes, so a size mismatch cannot be what stops
        // it.
        const QString resumeError =
            errorOf([&] { await(storage->openWriter(s.track(seeded, 1000), 500)); });
        checkMessage(resumeError);
    }

    void connectNeedsStoredCredentials() {
        Services s;
        // Nothing listens there: connect sends nothing.
        const QString url = QStringLiteral("http://127.0.0.1:9/webdav");
        WebDavStorage storage(s.http, url, std::chrono::seconds(10));

        // connect looks the login up under the storage's own address, unlike connectPrimary, which
        // uses a fixed id and a stored address.
        QCOMPARE(errorOf([&] { await(storage.connect(*s.credentials)); }),
                 QStringLiteral("No credentials found for ") + url);
        QVERIFY(!storage.isConnected());
        QVERIFY(errorOf([&] {
                    await(storage.openWriter(s.archive + QStringLiteral("/a/b.mp4"), 0));
                }).contains(QLatin1String("not initialised")));

        // The same object connects once the login exists, so a failed attempt does not spoil it
        // for a later one.
        await(s.credentials->saveCredentials(url, WebDavServer::kUser, WebDavServer::kPassword));
        await(storage.connect(*s.credentials));
        QVERIFY(storage.isConnected());
    }

    void connectPrimaryNeedsAConfiguredServer_data() {
        QTest::addColumn<QString>("storedUrl"); // empty: none stored
        QTest::addColumn<bool>("storeCredentials");
        QTest::addColumn<QString>("expected");
        const QString none = QStringLiteral("No WebDAV server is configured for remote backup");
        // The address is checked before the login: with neither stored, the message is about the
        // server. An address that is blank or not HTTP counts as none, even when a login is there.
        QTest::newRow("nothing stored") << QString() << false << none;
        QTest::newRow("credentials but no address") << QString() << true << none;
        QTest::newRow("blank address") << QStringLiteral("   ") << true << none;
        QTest::newRow("not http") << QStringLiteral("ftp://127.0.0.1/webdav/") << true << none;
        // The message names the stored address, not the one given to the constructor.
        QTest::newRow("address but no credentials")
            << QStringLiteral("http://127.0.0.1:9/webdav/") << false
            << QStringLiteral("No credentials found for http://127.0.0.1:9/webdav/");
    }
    void connectPrimaryNeedsAConfiguredServer() {
        QFETCH(QString, storedUrl);
        QFETCH(bool, storeCredentials);
        QFETCH(QString, expected);
        Services s;
        // Tests for null rather than empty: QString() means that nothing is written, while the
        // blank address of three spaces is really stored.
        if (!storedUrl.isNull()) {
            await(s.credentials->writePlain(WebDavStorage::kPrimaryUrlKey, storedUrl));
        }
        if (storeCredentials) {
            await(s.credentials->saveCredentials(WebDavStorage::kPrimaryId, WebDavServer::kUser,
                                                 WebDavServer::kPassword));
        }
        WebDavStorage storage(s.http, QStringLiteral("http://localhost/webdav"),
                              std::chrono::seconds(30));
        QCOMPARE(errorOf([&] { await(storage.connectPrimary(*s.credentials)); }), expected);
        QVERIFY(!storage.isConnected());
        QVERIFY(errorOf([&] {
                    await(storage.openWriter(s.archive + QStringLiteral("/a/b.mp4"), 0));
                }).contains(QLatin1String("not initialised")));
    }
};

STOWLINE_TEST(WebDavTest)
#include "test_webdav.moc"
