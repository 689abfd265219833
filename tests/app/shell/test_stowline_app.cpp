/*
 * Drives the app coordinator through startup, sign-in and sign-out and checks the flow state that
 * each step leaves. A test first seeds the fixture's key-value store and only then starts the
 * coordinator, because startup decides from what is stored. The store is a real protected file in
 * a temporary folder, wrapped so that a test can make removals fail. Storage calls and sign-in or
 * sign-out are coroutines, which the tests run to their end with await().
 */
#include "account/secure_credential_manager.h"
#include "backup/webdav_storage.h"
#include "base/clock.h"
#include "database/database.h"
#include "engine/engine_context.h"
#include "platform/aes_gcm_protection.h"
#include "platform/file_secure_store.h"
#include "platform/platform_error.h"
#include "shell/stowline_app.h"
#include "support/await.h"
#include "support/test_registry.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace stowline;
using stowline::test::await;

namespace {
// A store that can be told to fail, over a real file store.
class FlakyStore final : public platform::SecureKeyValueStore {
public:
    explicit FlakyStore(std::shared_ptr<platform::SecureKeyValueStore> inner)
        : _inner(std::move(inner)) {}
    // Affects remove() alone, so a test can still seed and read the store while it is set.
    bool failRemove = false;
    QCoro::Task<std::optional<QString>> read(QString key) override { return _inner->read(key); }
    QCoro::Task<void> write(QString key, QString value) override {
        return _inner->write(key, value);
    }
    // This is not a coroutine, so the exception leaves the call at once, before the inner store is
    // touched. When the caller is a coroutine, its own task carries the exception to whoever
    // awaits it.
    QCoro::Task<void> remove(QString key) override {
        if (failRemove) {
            throw platform::PlatformError(QStringLiteral("disk full"));
        }
        return _inner->remove(key);
    }

private:
    std::shared_ptr<platform::SecureKeyValueStore> _inner;
};

// The order of the members matters. Each one is built from those above it, and destruction runs
// the other way, so the coordinator goes before the database, context and clock it was given, and
// the folder goes last.
struct Fixture {
    QTemporaryDir dir;
    ManualClock clock;
    engine::BinaryMessenger messenger;
    engine::NativeModuleRegistry modules;
    engine::EngineContext context{&messenger, &modules, nullptr};
    std::shared_ptr<FlakyStore> store;
    // The lambda keeps this and reads dir when it is called, so the fixture has to stay at one
    // address for as long as the database lives.
    AppDatabase database{std::make_unique<DatabaseConnection>([this]() {
        return DatabaseConnection::Location{dir.filePath(QStringLiteral("db.sqlite")),
                                            QDir::tempPath()};
    })};
    std::unique_ptr<StowlineAppCoordinator> coordinator;

    QString storePath() const { return dir.filePath(QStringLiteral("store.json")); }

    Fixture() {
        // The same 32 bytes, the length of an AES-256 key, come back on each call, so a value
        // written earlier in a test can be read again later.
        auto protection = std::make_shared<platform::AesGcmProtection>(
            []() -> QCoro::Task<QByteArray> { co_return QByteArray(32, 'k'); });
        store = std::make_shared<FlakyStore>(
            std::make_shared<platform::FileSecureStore>(storePath(), protection));
        // The coordinator gets no store as an argument, only the context whose registry holds this
        // one, so it is registered before the coordinator is built. The fixture keeps its own
        // pointer to the same object in order to seed it and to set failRemove.
        modules.add<platform::SecureKeyValueStore>(QStringLiteral("secure_storage"), store);
        coordinator = std::make_unique<StowlineAppCoordinator>(database, context, clock);
    }
    // Polls until the state leaves loading, as the decision may come after start() has returned. A
    // timeout fails the test but returns only from this helper.
    void startAndSettle() {
        coordinator->start();
        QTRY_VERIFY(coordinator->flowState() != AppFlowState::loading);
    }
    void write(const QString& key, const QString& value) { await(store->write(key, value)); }
};
} // namespace

class CoordinatorTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void textForm() {
        QCOMPARE(toString(AppFlowState::loading), QStringLiteral("AppFlowState.loading"));
        QCOMPARE(toString(AppFlowState::needsDownloadLocation),
                 QStringLiteral("AppFlowState.needsDownloadLocation"));
        // Pins the number as well as the name, so putting a new state in front of this one fails
        // here.
        QCOMPARE(int(AppFlowState::authenticated), 3);
    }

    void startupDecision_data() {
        QTest::addColumn<QString>("accessToken"); // "<absent>" for none
        QTest::addColumn<QString>("expiry");
        QTest::addColumn<QString>("folder"); // "<absent>" for none
        QTest::addColumn<AppFlowState>("expected");
        const QString absent = QStringLiteral("<absent>");
        QTest::newRow("nothing stored")
            << absent << QString() << absent << AppFlowState::unauthenticated;
        // Here the token is written but empty, unlike the row above, where nothing is written. It
        // must count as no token even with a folder present.
        QTest::newRow("empty access token")
            << QString() << QStringLiteral("9999999999999") << QStringLiteral("/a")
            << AppFlowState::unauthenticated;
        QTest::newRow("token and folder")
            << QStringLiteral("tok") << QStringLiteral("9999999999999") << QStringLiteral("/a")
            << AppFlowState::authenticated;
        QTest::newRow("token, no folder")
            << QStringLiteral("tok") << QStringLiteral("9999999999999") << absent
            << AppFlowState::needsDownloadLocation;
        // Three spaces are not an empty string, so this row passes only if a folder of blanks is
        // treated as none.
        QTest::newRow("token, blank folder")
            << QStringLiteral("tok") << QStringLiteral("9999999999999") << QStringLiteral("   ")
            << AppFlowState::needsDownloadLocation;
        // Differs from "token and folder" only in the expiry, 5 instead of 9999999999999, and
        // expects the same state: the expiry has no say in which screen opens.
        QTest::newRow("expired token still opens the main screen")
            << QStringLiteral("tok") << QStringLiteral("5") << QStringLiteral("/a")
            << AppFlowState::authenticated;
    }
    void startupDecision() {
        QFETCH(QString, accessToken);
        QFETCH(QString, expiry);
        QFETCH(QString, folder);
        QFETCH(AppFlowState, expected);
        Fixture f;
        // The marker keeps "no entry" apart from "an empty entry"; without it the empty-token row
        // would repeat the first one. The expiry is written only along with a token.
        if (accessToken != QLatin1String("<absent>")) {
            f.write(SecureCredentialManager::kAccessToken, accessToken);
            f.write(SecureCredentialManager::kTokenExpiry, expiry);
        }
        if (folder != QLatin1String("<absent>")) {
            f.write(SecureCredentialManager::kDownloadDirectory, folder);
        }
        // The store is already filled at this point, so this shows that the decision waits for
        // start().
        QCOMPARE(f.coordinator->flowState(), AppFlowState::loading);
        f.startAndSettle();
        QCOMPARE(f.coordinator->flowState(), expected);
        // Holds for the signed-out rows too: a missing token is an ordinary outcome, not an error.
        QVERIFY(f.coordinator->startupError().isEmpty());
    }

    void servicesAreMadeOnceAtStart() {
        Fixture f;
        f.startAndSettle();
        // Addresses are compared below, so a service rebuilt with equal settings would still fail
        // the test.
        auto* client = &f.coordinator->httpClient();
        auto* manager = &f.coordinator->downloadManager();
        QVERIFY(!f.coordinator->fallbackStorage().isConnected());
        // Sign-out keeps every service.
        await(f.coordinator->onSignOut());
        QCOMPARE(&f.coordinator->httpClient(), client);
        QCOMPARE(&f.coordinator->downloadManager(), manager);
    }

    void unreadableStoreLeadsToSignInWithTheReason() {
        Fixture f;
        // Writes past the store, straight to its file, and closes it before startup so that the
        // coordinator meets the bad content on its first read.
        QFile file(f.storePath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("not a store");
        file.close();
        f.startAndSettle();
        QCOMPARE(f.coordinator->flowState(), AppFlowState::unauthenticated);
        QVERIFY(f.coordinator->startupError().contains(QStringLiteral("moved to")));
    }

    void signOutAndInAgainSkipsTheFolderScreen() {
        Fixture f;
        f.write(SecureCredentialManager::kAccessToken, QStringLiteral("tok"));
        f.write(SecureCredentialManager::kDownloadDirectory, QStringLiteral("/archive"));
        f.startAndSettle();
        QCOMPARE(f.coordinator->flowState(), AppFlowState::authenticated);
        // A tab other than 0, so that the return to 0 after sign-out can be seen.
        f.coordinator->setSelectedTabIndex(2);
        await(f.coordinator->database().keepListing(QDateTime::currentDateTime(),
                                                    QByteArray("{\"meetings\":[]}")));

        await(f.coordinator->onSignOut());
        QCOMPARE(f.coordinator->flowState(), AppFlowState::unauthenticated);
        QCOMPARE(f.coordinator->selectedTabIndex(), 0);
        QVERIFY(!await(f.coordinator->credentialManager().getZoomTokens()).has_value());
        // The account's kept listing goes with it.
        QVERIFY(!await(f.coordinator->database().keptListing()).has_value());

        // No token is written again before this call, so the jump to authenticated rests on the
        // folder, which has to outlive the sign-out that removed the tokens.
        await(f.coordinator->onAuthenticated());
        QCOMPARE(f.coordinator->flowState(), AppFlowState::authenticated);
        QCOMPARE(f.coordinator->selectedTabIndex(), 0);
    }

    void firstSignInAsksForTheFolder() {
        Fixture f;
        f.startAndSettle();
        await(f.coordinator->onAuthenticated());
        QCOMPARE(f.coordinator->flowState(), AppFlowState::needsDownloadLocation);
        // Nothing is awaited here: the state must have changed by the time the call returns.
        f.coordinator->onLocationConfirmed(QStringLiteral("/chosen"));
        QCOMPARE(f.coordinator->flowState(), AppFlowState::authenticated);
    }

    void failedSignOutChangesNothing() {
        Fixture f;
        f.write(SecureCredentialManager::kAccessToken, QStringLiteral("tok"));
        f.write(SecureCredentialManager::kDownloadDirectory, QStringLiteral("/archive"));
        f.startAndSettle();
        f.coordinator->setSelectedTabIndex(1);
        await(f.coordinator->database().keepListing(QDateTime::currentDateTime(),
                                                    QByteArray("{\"meetings\":[]}")));
        // Set only after startup, so the session is complete and the sign-out is the first step to
        // meet the failure.
        f.store->failRemove = true;
        QVERIFY_THROWS_EXCEPTION(platform::PlatformError, await(f.coordinator->onSignOut()));
        // State, tab and listing all have to be as before, so sign-out must get past the store's
        // removal before it changes any of them. Clearing the listing first, for example, would
        // lose it although the user is still signed in.
        QCOMPARE(f.coordinator->flowState(), AppFlowState::authenticated);
        QCOMPARE(f.coordinator->selectedTabIndex(), 1);
        QVERIFY(await(f.coordinator->database().keptListing()).has_value());
    }
};

STOWLINE_TEST(CoordinatorTest)
#include "test_stowline_app.moc"
