#include "platform/aes_gcm_protection.h"
#include "platform/file_secure_store.h"
#include "platform/master_key.h"
#include "platform/platform_error.h"
#include "platform/protection_factory.h"
#include "platform/scene_renderer.h"
#include "support/await.h"
#include "support/silent_secret_service.h"
#include "support/test_registry.h"

#include <QCoroTimer>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <openssl/evp.h>
#include <qt6keychain/keychain.h>

using namespace stowline::platform;
using stowline::test::await;

namespace {
QByteArray fixedKey(char fill) {
    return QByteArray(32, fill);
}

std::shared_ptr<AesGcmProtection> protectionWithKey(const QByteArray& key) {
    return std::make_shared<AesGcmProtection>(
        [key]() -> QCoro::Task<QByteArray> { co_return key; });
}

QString errorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const PlatformError& e) {
        return e.message();
    }
    return {};
}
// Key options for the silent-keyring cases, in `dir`; with `storeExists`, an
// empty store is written first (its key must then come from the keyring).
// An empty store path says the store could not be written.
MasterKeyOptions silentKeyringOptions(const QTemporaryDir& dir, bool storeExists) {
    MasterKeyOptions options;
    options.keyringService = QStringLiteral("Stowline silent keyring test");
    options.keyFilePath = dir.filePath(QStringLiteral("master.key"));
    options.storeFilePath = dir.filePath(QStringLiteral("secure_store.json"));
    if (storeExists) {
        QFile store(options.storeFilePath);
        if (!store.open(QIODevice::WriteOnly) || store.write(R"({"format":1,"entries":{}})") <= 0) {
            options.storeFilePath.clear();
        }
    }
    return options;
}

QByteArray fileBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Puts the key into the keyring's entry of `options`, as another session of
// the user (the keyring that holds it) would have.
bool putKeyringEntry(const MasterKeyOptions& options, const QByteArray& key) {
    auto* job = new QKeychain::WritePasswordJob(options.keyringService);
    job->setKey(options.keyringKey);
    job->setBinaryData(key);
    job->setAutoDelete(false);
    QEventLoop loop;
    QObject::connect(job, &QKeychain::Job::finished, &loop, &QEventLoop::quit);
    job->start();
    loop.exec();
    const bool ok = job->error() == QKeychain::NoError;
    delete job;
    return ok;
}

// A store sealed under `key` in `dir`, holding a sign-in; options for a
// keyring entry of its own (no such entry yet).
MasterKeyOptions sealedStore(const QTemporaryDir& dir, const QByteArray& key,
                             const QString& entry) {
    MasterKeyOptions options;
    options.keyringService =
        QStringLiteral("Stowline %1 %2").arg(entry).arg(QCoreApplication::applicationPid());
    options.keyFilePath = dir.filePath(QStringLiteral("master.key"));
    options.storeFilePath = dir.filePath(QStringLiteral("secure_store.json"));
    FileSecureStore sealed(options.storeFilePath, protectionWithKey(key));
    await(sealed.write(QStringLiteral("zoom_access_token"), QStringLiteral("kept")));
    return options;
}

QStringList keptAside(const QTemporaryDir& dir) {
    return QDir(dir.path()).entryList({QStringLiteral("secure_store.json.unreadable-*")});
}

} // namespace

class ProtectionTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void roundTrip_data() {
        QTest::addColumn<QByteArray>("plain");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("token") << QByteArray("eyJhbGciOi.secret-token");
        QTest::newRow("binary 64 KiB") << QByteArray(65536, '\xA5');
    }
    void roundTrip() {
        QFETCH(QByteArray, plain);
        auto p = protectionWithKey(fixedKey('k'));
        const QByteArray blob = await(p->protect(plain));
        QVERIFY(!blob.contains(plain) || plain.isEmpty());
        QCOMPARE(await(p->unprotect(blob)), plain);
        // A fresh nonce every time: the same plaintext never seals the same way.
        QVERIFY(await(p->protect(plain)) != blob);
    }

    void badBlobsAreErrors_data() {
        QTest::addColumn<QByteArray>("blob");
        const QByteArray good = AesGcmProtection::seal(fixedKey('k'), "secret value");
        QByteArray flipped = good;
        flipped[20] = char(flipped[20] ^ 0x01);
        QByteArray otherVersion = good;
        otherVersion[2] = 0x03;
        QByteArray otherKeyId = good;
        otherKeyId[4] = char(otherKeyId[4] ^ 0x01);
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("truncated") << good.left(good.size() - 1);
        QTest::newRow("header only") << good.left(3);
        QTest::newRow("tampered ciphertext") << flipped;
        QTest::newRow("other version") << otherVersion;
        QTest::newRow("key id changed") << otherKeyId;
        QTest::newRow("foreign key") << AesGcmProtection::seal(fixedKey('x'), "secret value");
        QTest::newRow("not a blob")
            << QByteArray("plain text that is long enough to pass size checks");
    }
    void badBlobsAreErrors() {
        QFETCH(QByteArray, blob);
        auto p = protectionWithKey(fixedKey('k'));
        QVERIFY(!errorOf([&]() { await(p->unprotect(blob)); }).isEmpty());
    }

    // Blobs name the key that sealed them; blobs of the first format (no key
    // id) still open.
    void blobsCarryTheirKeyId() {
        const QByteArray key = fixedKey('k');
        const QByteArray blob = AesGcmProtection::seal(key, "value");
        QCOMPARE(blob.at(2), char(0x02));
        QCOMPARE(AesGcmProtection::sealedKeyId(blob), std::optional(AesGcmProtection::keyId(key)));
        QVERIFY(AesGcmProtection::keyId(key) != AesGcmProtection::keyId(fixedKey('x')));

        // A version 1 blob, sealed by hand: "SL" 0x01 | nonce | ciphertext | tag.
        QByteArray v1 = QByteArrayLiteral("SL\x01") + QByteArray(12, '\x07');
        const QByteArray plain("older value");
        QByteArray cipher(plain.size(), Qt::Uninitialized);
        QByteArray tag(16, Qt::Uninitialized);
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        int len = 0;
        QVERIFY(EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr,
                                   reinterpret_cast<const unsigned char*>(key.constData()),
                                   reinterpret_cast<const unsigned char*>(v1.constData() + 3)));
        QVERIFY(EVP_EncryptUpdate(ctx, nullptr, &len,
                                  reinterpret_cast<const unsigned char*>(v1.constData()), 3));
        QVERIFY(EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(cipher.data()), &len,
                                  reinterpret_cast<const unsigned char*>(plain.constData()),
                                  int(plain.size())));
        QVERIFY(EVP_EncryptFinal_ex(ctx, nullptr, &len));
        QVERIFY(EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, tag.data()));
        EVP_CIPHER_CTX_free(ctx);
        v1 += cipher + tag;
        QCOMPARE(AesGcmProtection::open(key, v1), std::optional(plain));
        QCOMPARE(AesGcmProtection::sealedKeyId(v1), std::nullopt);
    }

    // A keyring that does not answer while a store sealed under its key
    // exists: reported, no new key file (which would strand the store).
    void keyringSilentWithAStore_data() {
        QTest::addColumn<bool>("storeExists");
        QTest::newRow("store sealed earlier") << true;
        QTest::newRow("first start") << false;
    }
    void keyringSilentWithAStore() {
        QFETCH(bool, storeExists);
        const QByteArray bus = qgetenv("DBUS_SESSION_BUS_ADDRESS");
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/stowline-test-bus");
        QTemporaryDir dir;
        MasterKeyOptions options = silentKeyringOptions(dir, storeExists);
        QVERIFY(!options.storeFilePath.isEmpty());
        QString error;
        bool unavailable = false;
        try {
            await(loadOrCreateMasterKey(options), 20000);
        } catch (const KeyUnavailableError& e) {
            unavailable = true;
            error = e.message();
        }
        qputenv("DBUS_SESSION_BUS_ADDRESS", bus);
        if (storeExists) {
            QVERIFY(unavailable);
            QVERIFY2(error.startsWith(QStringLiteral("The desktop keyring did not answer: ")),
                     qPrintable(error));
            QVERIFY(error.endsWith(QStringLiteral("; Stowline will try again")));
            QVERIFY(!QFile::exists(options.keyFilePath));
        } else {
            QVERIFY(!unavailable);
            QVERIFY(QFile::exists(options.keyFilePath));
        }
    }

    void keyLoadsOnceForConcurrentCalls() {
        int loads = 0;
        auto p = std::make_shared<AesGcmProtection>([&loads]() -> QCoro::Task<QByteArray> {
            ++loads;
            co_return fixedKey('k');
        });
        auto a = p->protect("a");
        auto b = p->protect("b");
        QCOMPARE(await(p->unprotect(await(std::move(a)))), QByteArray("a"));
        QCOMPARE(await(p->unprotect(await(std::move(b)))), QByteArray("b"));
        QCOMPARE(loads, 1);
    }

    void keyFileWithoutKeyring() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("sub/master.key"));
        MasterKeyOptions options;
        options.keyFilePath = path;
        options.useKeyring = false;
        const QByteArray key = await(loadOrCreateMasterKey(options));
        QCOMPARE(key.size(), 32);
        // Mode 0600: read and write for the owner, nothing for group and others.
        QCOMPARE(QFileInfo(path).permissions() & 0x0fff,
                 QFileDevice::ReadUser | QFileDevice::WriteUser);
        // The same key on the next start.
        QCOMPARE(await(loadOrCreateMasterKey(options)), key);
        // A damaged key file is an error, not a silent new key.
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("short");
        f.close();
        QVERIFY(!errorOf([&]() { await(loadOrCreateMasterKey(options)); }).isEmpty());
    }

    void keyringWhenAvailable() {
        // Runs inside a private D-Bus session with an unlocked keyring (see
        // tests/platform/with_keyring.sh); skipped elsewhere.
        if (qEnvironmentVariable("STOWLINE_TEST_KEYRING") != QLatin1String("1")) {
            QSKIP("no private keyring session");
        }
        QTemporaryDir dir;
        MasterKeyOptions options;
        options.keyringService =
            QStringLiteral("Stowline test %1").arg(QCoreApplication::applicationPid());
        options.keyFilePath = dir.filePath(QStringLiteral("master.key"));
        const QByteArray key = await(loadOrCreateMasterKey(options), 20000);
        QCOMPARE(key.size(), 32);
        QVERIFY2(!QFile::exists(options.keyFilePath),
                 "the keyring answered, so no key file is written");
        QCOMPARE(await(loadOrCreateMasterKey(options), 20000), key);
    }
};

class SecureStoreTest : public QObject {
    Q_OBJECT
private:
    QTemporaryDir _dir;
    QString path() const { return _dir.filePath(QStringLiteral("data/secure_store.json")); }

private Q_SLOTS:
    void init() { QFile::remove(path()); }

    void readWriteRemove() {
        FileSecureStore store(path(), protectionWithKey(fixedKey('k')));
        QVERIFY(!await(store.read(QStringLiteral("missing"))).has_value());
        await(store.write(QStringLiteral("zoom_access_token"), QStringLiteral("tok-123 ✓")));
        await(store.write(QStringLiteral("other"), QString()));
        QCOMPARE(await(store.read(QStringLiteral("zoom_access_token"))).value(),
                 QStringLiteral("tok-123 ✓"));
        QCOMPARE(await(store.read(QStringLiteral("other"))).value(), QString());
        await(store.remove(QStringLiteral("zoom_access_token")));
        QVERIFY(!await(store.read(QStringLiteral("zoom_access_token"))).has_value());
        await(store.remove(QStringLiteral("never there")));

        // Owner-only file, and no value in the clear.
        QCOMPARE(int(QFileInfo(path()).permissions() &
                     (QFileDevice::ReadGroup | QFileDevice::ReadOther)),
                 0);
        await(store.write(QStringLiteral("k"), QStringLiteral("visible-secret")));
        QFile f(path());
        QVERIFY(f.open(QIODevice::ReadOnly));
        QVERIFY(!f.readAll().contains("visible-secret"));
        // Nothing else left beside it (the temporary file was renamed over it).
        QCOMPARE(QDir(QFileInfo(path()).absolutePath()).entryList(QDir::Files).size(), 1);
    }

    // A key that cannot be had now leaves the store alone, and the next read
    // (with the key back) works.
    void keyUnavailableKeepsTheStore() {
        bool keyringUp = true;
        auto protection =
            std::make_shared<AesGcmProtection>([&keyringUp]() -> QCoro::Task<QByteArray> {
                if (!keyringUp) {
                    throw KeyUnavailableError(QStringLiteral("The desktop keyring did not answer: "
                                                             "locked; Stowline will try again"));
                }
                co_return fixedKey('k');
            });
        {
            FileSecureStore writer(path(), protectionWithKey(fixedKey('k')));
            await(writer.write(QStringLiteral("a"), QStringLiteral("kept")));
        }
        keyringUp = false;
        FileSecureStore store(path(), protection);
        bool unavailable = false;
        try {
            await(store.read(QStringLiteral("a")));
        } catch (const KeyUnavailableError&) {
            unavailable = true;
        }
        QVERIFY(unavailable);
        QVERIFY(QFile::exists(path()));
        QVERIFY(QDir(QFileInfo(path()).absolutePath())
                    .entryList({QStringLiteral("secure_store.json.unreadable-*")})
                    .isEmpty());
        keyringUp = true;
        QCOMPARE(await(store.read(QStringLiteral("a"))), std::optional(QStringLiteral("kept")));
    }

    void unreadableFileIsMovedAside_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("otherKey");
        QTest::newRow("not json") << QByteArray("{garbage") << false;
        QTest::newRow("wrong format") << QByteArray(R"({"format":9,"entries":{}})") << false;
        QTest::newRow("entry not text") << QByteArray(R"({"format":1,"entries":{"a":1}})") << false;
        QTest::newRow("entry not base64")
            << QByteArray(R"({"format":1,"entries":{"a":"!!"}})") << false;
        QTest::newRow("sealed with another key") << QByteArray() << true;
    }
    void unreadableFileIsMovedAside() {
        QFETCH(QByteArray, content);
        QFETCH(bool, otherKey);
        if (otherKey) {
            FileSecureStore foreign(path(), protectionWithKey(fixedKey('x')));
            await(foreign.write(QStringLiteral("a"), QStringLiteral("value")));
        } else {
            QDir().mkpath(QFileInfo(path()).absolutePath());
            QFile f(path());
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(content);
        }
        FileSecureStore store(path(), protectionWithKey(fixedKey('k')));
        const QString error = errorOf([&]() { await(store.read(QStringLiteral("a"))); });
        QVERIFY2(error.contains(QStringLiteral("moved to")), qPrintable(error));
        QVERIFY(!QFile::exists(path()));
        const QStringList aside =
            QDir(QFileInfo(path()).absolutePath())
                .entryList({QStringLiteral("secure_store.json.unreadable-*")});
        QCOMPARE(aside.size(), 1);
        // The store works again from empty, and the old file was kept untouched.
        await(store.write(QStringLiteral("a"), QStringLiteral("fresh")));
        QCOMPARE(await(store.read(QStringLiteral("a"))).value(), QStringLiteral("fresh"));
        QDir(QFileInfo(path()).absolutePath()).remove(aside.first());
    }
};

// A keyring that takes the call and never answers: the wait for it ends on
// the caller's clock, and then the key file (first start) or a report that
// the key cannot be had (a store sealed under the keyring's key exists).
class SilentKeyringTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() {
        if (!stowline::test::SilentSecretService::onPrivateBus()) {
            QSKIP("needs the private session bus of test_platform_silent_keyring");
        }
    }
    void waitEndsOnTheClock_data() {
        QTest::addColumn<bool>("storeExists");
        QTest::newRow("a store sealed under the keyring's key") << true;
        QTest::newRow("first start: the key file") << false;
    }
    void waitEndsOnTheClock() {
        QFETCH(bool, storeExists);
        stowline::test::SilentSecretService keyring;
        QVERIFY(keyring.start());
        QTemporaryDir dir;
        MasterKeyOptions options = silentKeyringOptions(dir, storeExists);
        QVERIFY(!options.storeFilePath.isEmpty());
        // The clock's sleep ends once the keyring has taken the call (so the
        // bound, not a refusal, ends the wait), and in milliseconds.
        QList<std::chrono::milliseconds> sleeps;
        options.keyringWait.limit = std::chrono::seconds(30);
        options.keyringWait.sleep = [&sleeps,
                                     &keyring](std::chrono::milliseconds d) -> QCoro::Task<void> {
            sleeps << d;
            const QDeadlineTimer deadline(10'000);
            while (keyring.calls() == 0 && !deadline.hasExpired()) {
                co_await QCoro::sleepFor(std::chrono::milliseconds(5));
            }
        };
        QString error;
        QByteArray key;
        try {
            key = await(loadOrCreateMasterKey(options), 20000);
        } catch (const KeyUnavailableError& e) {
            error = e.message();
        }
        QVERIFY(keyring.calls() > 0);
        QCOMPARE(sleeps.size(), 1);
        QCOMPARE(sleeps.first(), std::chrono::milliseconds(30'000));
        if (storeExists) {
            QCOMPARE(error, QStringLiteral("The desktop keyring did not answer: no answer within "
                                           "30 s; Stowline will try again"));
            QVERIFY(!QFile::exists(options.keyFilePath));
        } else {
            QVERIFY2(error.isEmpty(), qPrintable(error));
            QCOMPARE(key.size(), 32);
            QCOMPARE(loadOrCreateKeyFile(options.keyFilePath), key);
        }
    }
};

// A keyring that answers but does not hold the store's key (a new keyring,
// or another one): the store waits untouched for the key, and only a new
// sign-in makes a new key, keeping the old store aside. Runs inside a private
// D-Bus session with an unlocked keyring (tests/platform/with_keyring.sh).
class MissingKeyTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() {
        if (qEnvironmentVariable("STOWLINE_TEST_KEYRING") != QLatin1String("1")) {
            QSKIP("no private keyring session");
        }
    }

    void storeWaitsForItsKey() {
        QTemporaryDir dir;
        const QByteArray original = fixedKey('a');
        const MasterKeyOptions options = sealedStore(dir, original, QStringLiteral("waiting"));
        const QByteArray before = fileBytes(options.storeFilePath);
        FileSecureStore store(options.storeFilePath, makeMasterKeyProtection(options));

        QString error;
        try {
            await(store.read(QStringLiteral("zoom_access_token")), 20000);
        } catch (const KeyMissingError& e) {
            error = e.message();
        }
        QVERIFY2(error.startsWith(u"The desktop keyring does not hold Stowline's key"),
                 qPrintable(error));
        QVERIFY2(error.contains(u"kept untouched until the key is back or you sign in again"),
                 qPrintable(error));
        QVERIFY_THROWS_EXCEPTION(
            KeyMissingError,
            await(store.write(QStringLiteral("other"), QStringLiteral("x")), 20000));
        // Nothing moved, nothing rewritten, no key made (in the keyring or a file).
        QCOMPARE(fileBytes(options.storeFilePath), before);
        QVERIFY(keptAside(dir).isEmpty());
        QVERIFY(!QFile::exists(options.keyFilePath));
        QVERIFY_THROWS_EXCEPTION(KeyMissingError, await(loadOrCreateMasterKey(options), 20000));

        // The keyring that holds the key is back: the same store reads again.
        QVERIFY(putKeyringEntry(options, original));
        QCOMPARE(await(store.read(QStringLiteral("zoom_access_token")), 20000),
                 std::optional(QStringLiteral("kept")));
        QCOMPARE(fileBytes(options.storeFilePath), before);
    }

    void signingInAgainKeepsTheOldStoreAside() {
        QTemporaryDir dir;
        const QByteArray original = fixedKey('a');
        const MasterKeyOptions options = sealedStore(dir, original, QStringLiteral("sign-in"));
        const QByteArray before = fileBytes(options.storeFilePath);
        FileSecureStore store(options.storeFilePath, makeMasterKeyProtection(options));

        const auto aside = await(store.startOverIfKeyMissing(), 20000);
        QVERIFY(aside.has_value());
        QCOMPARE(keptAside(dir), QStringList{QFileInfo(*aside).fileName()});
        QCOMPARE(fileBytes(*aside), before);
        QVERIFY(!QFile::exists(options.storeFilePath));

        // The new sign-in is sealed under a new key, which the keyring now holds.
        await(store.write(QStringLiteral("zoom_access_token"), QStringLiteral("new")), 20000);
        const QByteArray fresh = await(loadOrCreateMasterKey(options), 20000);
        QVERIFY(fresh != original);
        FileSecureStore reopened(options.storeFilePath, makeMasterKeyProtection(options));
        QCOMPARE(await(reopened.read(QStringLiteral("zoom_access_token")), 20000),
                 std::optional(QStringLiteral("new")));
        // With its key in the keyring, a store is never started over.
        QCOMPARE(await(reopened.startOverIfKeyMissing(), 20000), std::nullopt);
        QCOMPARE(keptAside(dir).size(), 1);

        // The old store, untouched, opens with the original key.
        FileSecureStore old(*aside, protectionWithKey(original));
        QCOMPARE(await(old.read(QStringLiteral("zoom_access_token"))),
                 std::optional(QStringLiteral("kept")));
    }
};

// Which renderer draws the window: the user's word first, then Qt's own
// variables, then the machine (no graphics device: Mesa could only rasterize
// in software, so Qt Quick's own software renderer draws).
class SceneRendererTest : public QObject {
    Q_OBJECT
private slots:
    void choice_data() {
        QTest::addColumn<QString>("asked");
        QTest::addColumn<bool>("qtBackendSet");
        QTest::addColumn<bool>("softwareGlForced");
        QTest::addColumn<bool>("device");
        QTest::addColumn<bool>("software");
        QTest::newRow("a graphics device") << QString() << false << false << true << false;
        QTest::newRow("no graphics device") << QString() << false << false << false << true;
        QTest::newRow("Mesa told to rasterize") << QString() << false << true << true << true;
        QTest::newRow("Qt's variable is left alone")
            << QString() << true << false << false << false;
        QTest::newRow("asked for the gpu") << u"gpu"_qs << false << false << false << false;
        QTest::newRow("asked for software, any case")
            << u" Software "_qs << true << false << true << true;
        QTest::newRow("an unknown word is no choice")
            << u"vulkan"_qs << false << false << false << true;
    }
    void choice() {
        QFETCH(QString, asked);
        QFETCH(bool, qtBackendSet);
        QFETCH(bool, softwareGlForced);
        QFETCH(bool, device);
        QFETCH(bool, software);
        const SceneRendererChoice choice =
            chooseSceneRenderer({asked, qtBackendSet, softwareGlForced, device});
        QCOMPARE(choice.renderer == SceneRenderer::Software, software);
        QVERIFY(!choice.reason.isEmpty());
    }

    void device_data() {
        QTest::addColumn<QStringList>("nodes");
        QTest::addColumn<bool>("present");
        QTest::newRow("none") << QStringList() << false;
        QTest::newRow("an empty dri folder") << QStringList{u"dri/"_qs} << false;
        QTest::newRow("a render node") << QStringList{u"dri/renderD128"_qs} << true;
        QTest::newRow("a card node") << QStringList{u"dri/card0"_qs} << true;
        QTest::newRow("something else in dri") << QStringList{u"dri/by-path/"_qs} << false;
        QTest::newRow("NVIDIA's control device") << QStringList{u"nvidiactl"_qs} << true;
    }
    void device() {
        QFETCH(QStringList, nodes);
        QFETCH(bool, present);
        QTemporaryDir dev;
        QVERIFY(dev.isValid());
        for (const QString& node : nodes) {
            if (node.endsWith(u'/')) {
                QVERIFY(QDir(dev.path()).mkpath(node));
                continue;
            }
            QVERIFY(QDir(dev.path()).mkpath(QFileInfo(node).path()));
            QFile file(dev.filePath(node));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        QCOMPARE(gpuDevicePresent(dev.path()), present);
    }
};

STOWLINE_TEST(ProtectionTest)
STOWLINE_TEST_WHEN_NAMED(MissingKeyTest)
STOWLINE_TEST(SecureStoreTest)
STOWLINE_TEST(SceneRendererTest)
STOWLINE_TEST_WHEN_NAMED(SilentKeyringTest)
#include "test_platform.moc"
