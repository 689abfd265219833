/*
 * Runs SecureCredentialManager against a file-backed store in a temporary folder and checks both
 * what it saves and what it gives back. Each test builds its own Fixture, acts through the
 * manager, then looks either at the manager's answers or at the raw store entry, which shows the
 * form a value was saved in. Protected values travel over an in-process method channel to a
 * handler in the same Fixture. Time comes from a manual clock, so expiry values can be compared to
 * the millisecond.
 */
#include "account/secure_credential_manager.h"
#include "base/clock.h"
#include "engine/method_channel.h"
#include "host/dpapi_channel_handler.h"
#include "platform/aes_gcm_protection.h"
#include "platform/file_secure_store.h"
#include "platform/platform_folders.h"
#include "support/await.h"
#include "support/fixed_folders.h"
#include "support/test_registry.h"

#include <QTemporaryDir>
#include <QTest>

using namespace stowline;
using stowline::test::await;

namespace {
struct FakeFolders : stowline::test::FixedFolders {
    FakeFolders()
        : FixedFolders(QStringLiteral("/data"), QStringLiteral("/tmp"),
                       QStringLiteral("/home/u/Downloads/Stowline")) {}
};

// The key is 32 bytes of one repeated character, so it is the same in each run, and different
// characters give different keys. The fixture uses 's' for the store and 'd' for the channel
// handler, so neither layer can open what the other sealed.
std::shared_ptr<platform::AesGcmProtection> protection(char fill) {
    return std::make_shared<platform::AesGcmProtection>(
        [fill]() -> QCoro::Task<QByteArray> { co_return QByteArray(32, fill); });
}

// The manager over a real store file and, unless told otherwise, a real
// "stowline/dpapi" handler on the other end of the channel.
struct Fixture {
    QTemporaryDir dir;
    // Declared before the two channels because both are constructed with it, and members are
    // initialised in declaration order.
    engine::BinaryMessenger messenger;
    engine::MethodChannel hostSide{messenger, QStringLiteral("stowline/dpapi")};
    engine::MethodChannel appSide{messenger, QStringLiteral("stowline/dpapi")};
    std::shared_ptr<platform::FileSecureStore> store;
    FakeFolders folders;
    ManualClock clock{1'700'000'000'000};
    // Declared last so that it is destroyed first, while the channel, folders and clock it was
    // given are still there.
    std::unique_ptr<SecureCredentialManager> manager;

    // Without a host the manager still gets a channel, not a null pointer, but no handler is
    // registered on the other end.
    explicit Fixture(bool withHost = true) {
        store = std::make_shared<platform::FileSecureStore>(
            dir.filePath(QStringLiteral("store.json")), protection('s'));
        if (withHost) {
            host::registerDpapiHandler(hostSide, protection('d'));
        }
        manager = std::make_unique<SecureCredentialManager>(store, &appSide, folders, clock);
    }
    // Reads past the manager but through the store, so the store's own protection is already
    // undone and what is left is the text the manager handed over. The marker text keeps a missing
    // entry apart from an empty one.
    QString raw(const QString& key) {
        return await(store->read(key)).value_or(QStringLiteral("<absent>"));
    }
};
} // namespace

class CredentialManagerTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void tokenMapHasFixedKeysAndDefaults() {
        Fixture f;
        QVERIFY(!await(f.manager->getZoomTokens()).has_value());
        await(f.manager->saveZoomTokens(QStringLiteral("acc"), QStringLiteral("cid"),
                                        QStringLiteral("sec"), 3600, false));
        const auto tokens = await(f.manager->getZoomTokens());
        QVERIFY(tokens);
        // Comparing lists checks the order as well as the names, and the order is not
        // alphabetical. The refresh token and account id were not given, yet their keys are
        // present.
        QCOMPARE(tokens->keys(),
                 (QStringList{QStringLiteral("access_token"), QStringLiteral("refresh_token"),
                              QStringLiteral("expiry"), QStringLiteral("is_s2s"),
                              QStringLiteral("client_id"), QStringLiteral("client_secret"),
                              QStringLiteral("account_id")}));
        QCOMPARE(tokens->value(QStringLiteral("access_token")), QStringLiteral("acc"));
        QCOMPARE(tokens->value(QStringLiteral("refresh_token")), QString());
        QCOMPARE(tokens->value(QStringLiteral("expiry")),
                 QString::number(1'700'000'000'000 + 3'600'000));
        QCOMPARE(tokens->value(QStringLiteral("is_s2s")), QStringLiteral("false"));
        QCOMPARE(tokens->value(QStringLiteral("account_id")), QString());
    }

    void secretsAreProtectedThroughTheChannel() {
        Fixture f;
        await(f.manager->saveZoomTokens(QStringLiteral("access-secret"), QStringLiteral("cid"),
                                        QStringLiteral("csecret"), 60, true,
                                        QStringLiteral("refresh-secret"), QStringLiteral("acct")));
        for (const QString& key :
             {SecureCredentialManager::kAccessToken, SecureCredentialManager::kRefreshToken,
              SecureCredentialManager::kClientId, SecureCredentialManager::kClientSecret,
              SecureCredentialManager::kAccountId}) {
            const QString stored = f.raw(key);
            // With this option a character outside the alphabet gives an error status instead of
            // being skipped. A plain "access-secret", with its hyphen, would therefore be caught
            // here.
            const auto decoded = QByteArray::fromBase64Encoding(
                stored.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
            QVERIFY2(decoded.decodingStatus == QByteArray::Base64DecodingStatus::Ok,
                     qPrintable(key));
            // Three of the saved values contain this word, so finding it would mean that one of
            // them was stored as it was given.
            QVERIFY(!stored.contains(QStringLiteral("secret")));
        }
        // Plain entries stay plain.
        QCOMPARE(f.raw(SecureCredentialManager::kIsS2S), QStringLiteral("true"));
        QCOMPARE(f.raw(SecureCredentialManager::kTokenExpiry),
                 QString::number(1'700'000'000'000 + 60'000));
        const auto tokens = await(f.manager->getZoomTokens());
        QCOMPARE(tokens->value(QStringLiteral("refresh_token")), QStringLiteral("refresh-secret"));
        QCOMPARE(tokens->value(QStringLiteral("account_id")), QStringLiteral("acct"));
    }

    void withoutHostValuesAreKeptAsTheyAre() {
        Fixture f(false);
        await(f.manager->saveCredentials(QStringLiteral("https://dav.example/"),
                                         QStringLiteral("ann"), QStringLiteral("pw")));
        // The entry's name is the given address followed by "_pass". The manager hands the
        // password over unchanged here, which leaves its protection in the file to the store's own
        // key.
        QCOMPARE(f.raw(QStringLiteral("https://dav.example/_pass")), QStringLiteral("pw"));
        const auto creds = await(f.manager->getCredentials(QStringLiteral("https://dav.example/")));
        QVERIFY(creds);
        QCOMPARE(creds->value(QStringLiteral("user")), QStringLiteral("ann"));
        QCOMPARE(creds->value(QStringLiteral("pass")), QStringLiteral("pw"));
    }

    void mixedFormsReadBack_data() {
        QTest::addColumn<QString>("stored");
        QTest::newRow("plain text") << QStringLiteral("plain-token");
        QTest::newRow("base64 but not a blob") << QStringLiteral("aGVsbG8=");
        QTest::newRow("empty") << QString();
    }
    void mixedFormsReadBack() {
        QFETCH(QString, stored);
        Fixture f;
        // Writing straight to the store puts in a value that did not pass through the handler. The
        // handler is registered in this test, so the read has to cope with text that it cannot
        // open, and return it unchanged.
        await(f.store->write(SecureCredentialManager::kAccessToken, stored));
        // No other entry has been written at this point: an access token alone is enough for
        // getZoomTokens() to return a map.
        QCOMPARE(await(f.manager->getZoomTokens())->value(QStringLiteral("access_token")), stored);
    }

    void refreshTokenIsKeptUnlessGiven() {
        Fixture f;
        await(f.manager->saveZoomTokens(QStringLiteral("a1"), QStringLiteral("c"),
                                        QStringLiteral("s"), 3600, false, QStringLiteral("r1")));
        await(f.manager->saveZoomTokens(QStringLiteral("a2"), QStringLiteral("c"),
                                        QStringLiteral("s"), 3600, false));
        QCOMPARE(await(f.manager->getZoomTokens())->value(QStringLiteral("refresh_token")),
                 QStringLiteral("r1"));
        // A Server-to-Server sign-in after a browser one keeps the old refresh token.
        await(f.manager->saveZoomTokens(QStringLiteral("a3"), QStringLiteral("c"),
                                        QStringLiteral("s"), 3600, true, std::nullopt,
                                        QStringLiteral("acct")));
        const auto tokens = await(f.manager->getZoomTokens());
        QCOMPARE(tokens->value(QStringLiteral("refresh_token")), QStringLiteral("r1"));
        QCOMPARE(tokens->value(QStringLiteral("is_s2s")), QStringLiteral("true"));
        QCOMPARE(tokens->value(QStringLiteral("access_token")), QStringLiteral("a3"));
    }

    void validAccessToken_data() {
        QTest::addColumn<QString>("expiry");
        QTest::addColumn<bool>("valid");
        // Must equal the start time of the Fixture's clock, which the test does not move. A token
        // counts as valid with at least 60'000 ms left, so now + 60'000 passes and now + 59'999
        // does not.
        const qint64 now = 1'700'000'000'000;
        QTest::newRow("exactly one minute left") << QString::number(now + 60'000) << true;
        QTest::newRow("one millisecond less") << QString::number(now + 59'999) << false;
        QTest::newRow("an hour left") << QString::number(now + 3'600'000) << true;
        QTest::newRow("long expired") << QStringLiteral("5") << false;
        QTest::newRow("not a number") << QStringLiteral("abc") << false;
        QTest::newRow("empty") << QString() << false;
    }
    void validAccessToken() {
        QFETCH(QString, expiry);
        QFETCH(bool, valid);
        Fixture f;
        await(f.manager->saveZoomTokens(QStringLiteral("tok"), QStringLiteral("c"),
                                        QStringLiteral("s"), 0, false));
        // Replaces the expiry that saveZoomTokens() worked out, so that a row can hold text the
        // manager would not write itself, such as "abc".
        await(f.store->write(SecureCredentialManager::kTokenExpiry, expiry));
        const auto token = await(f.manager->getValidAccessToken());
        QCOMPARE(token.has_value(), valid);
        if (valid) {
            QCOMPARE(*token, QStringLiteral("tok"));
        }
    }

    void clearKeepsEverythingButTokens() {
        Fixture f;
        await(f.manager->saveZoomTokens(QStringLiteral("a"), QStringLiteral("cid"),
                                        QStringLiteral("sec"), 3600, false, QStringLiteral("r")));
        await(f.manager->saveDownloadDirectory(QStringLiteral("/archive")));
        await(f.manager->clearZoomTokens());
        // The client id and secret are still stored at this point, so those two entries alone do
        // not make getZoomTokens() return a map.
        QVERIFY(!await(f.manager->getZoomTokens()).has_value());
        QCOMPARE(f.raw(SecureCredentialManager::kRefreshToken), QStringLiteral("<absent>"));
        QCOMPARE(f.raw(SecureCredentialManager::kTokenExpiry), QStringLiteral("<absent>"));
        const auto creds = await(f.manager->getSavedClientCredentials());
        QCOMPARE(creds.value(QStringLiteral("client_id")), QStringLiteral("cid"));
        QCOMPARE(creds.value(QStringLiteral("client_secret")), QStringLiteral("sec"));
        QVERIFY(await(f.manager->hasConfiguredDownloadDirectory()));
    }

    void clientCredentialsKeepAccountIdUnlessGiven() {
        Fixture f;
        await(f.manager->saveClientCredentials(QStringLiteral("c1"), QStringLiteral("s1"),
                                               QStringLiteral("acct")));
        // An empty account id means "not given" here: the stored one stays while the client id and
        // secret are replaced.
        await(f.manager->saveClientCredentials(QStringLiteral("c2"), QStringLiteral("s2"),
                                               QString()));
        const auto creds = await(f.manager->getSavedClientCredentials());
        QCOMPARE(creds.value(QStringLiteral("client_id")), QStringLiteral("c2"));
        QCOMPARE(creds.value(QStringLiteral("account_id")), QStringLiteral("acct"));
    }

    void downloadDirectory_data() {
        QTest::addColumn<QString>("stored"); // "<absent>" for none
        QTest::addColumn<bool>("configured");
        QTest::addColumn<QString>("used");
        QTest::newRow("absent") << QStringLiteral("<absent>") << false
                                << QStringLiteral("/home/u/Downloads/Stowline");
        // Trimmed, this text is empty, so it counts as no choice and the default folder is used.
        QTest::newRow("blanks") << QStringLiteral("   ") << false
                                << QStringLiteral("/home/u/Downloads/Stowline");
        QTest::newRow("padded") << QStringLiteral("  /mnt/archive ") << true
                                << QStringLiteral("/mnt/archive");
    }
    void downloadDirectory() {
        QFETCH(QString, stored);
        QFETCH(bool, configured);
        QFETCH(QString, used);
        Fixture f;
        if (stored != QLatin1String("<absent>")) {
            await(f.manager->saveDownloadDirectory(stored));
            // Saving keeps the text with its spaces. Trimming happens on reading: "  /mnt/archive
            // " is stored whole but comes back as "/mnt/archive".
            QCOMPARE(f.raw(SecureCredentialManager::kDownloadDirectory), stored);
        }
        QCOMPARE(await(f.manager->hasConfiguredDownloadDirectory()), configured);
        QCOMPARE(await(f.manager->getDownloadDirectory()), used);
    }

    void credentialsNeedBothEntries() {
        Fixture f;
        // Stores the user name alone, under the "_user" suffix. With no "_pass" entry the answer
        // is empty rather than a half-filled map.
        await(f.store->write(QStringLiteral("webdav_primary_user"), QStringLiteral("ann")));
        QVERIFY(!await(f.manager->getCredentials(QStringLiteral("webdav_primary"))).has_value());
    }
};

STOWLINE_TEST(CredentialManagerTest)
#include "test_secure_credential_manager.moc"
