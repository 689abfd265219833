#include "account/secure_credential_manager.h"
#include "audit/kept_report.h"
#include "backup/download_manager.h"
#include "base/clock.h"
#include "catalogue/archive_path_layout.h"
#include "catalogue/zoom_api_layer.h"
#include "database/database.h"
#include "engine/engine_context.h"
#include "engine/method_channel.h"
#include "platform/aes_gcm_protection.h"
#include "platform/file_secure_store.h"
#include "platform/memory_secure_store.h"
#include "platform/platform_error.h"
#include "platform/platform_folders.h"
#include "presentation/views/app_shell.h"
#include "presentation/views/auth_view_state.h"
#include "presentation/views/cleanup_report_view_state.h"
#include "presentation/views/download_location_view_state.h"
#include "presentation/views/downloads_view_state.h"
#include "presentation/views/recording_browser_view_state.h"
#include "presentation/views/screen_state.h"
#include "presentation/views/settings_view_state.h"
#include "shell/stowline_app.h"
#include "shell/transfer_activity.h"
#include "shell/tray_service.h"
#include "support/await.h"
#include "support/s3_gateway_fixture.h"
#include "support/test_registry.h"
#include "support/zoom_sandbox_fixture.h"
#include "support/zoom_test_support.h"

#include <QDir>
#include <QJsonObject>
#include <QPointer>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace stowline;
using stowline::test::await;
using stowline::test::ZoomSandbox;

namespace {
// The host's side of the tray channel: records what the app asked for.
struct FakeHost {
    explicit FakeHost(engine::BinaryMessenger& messenger)
        : channel(messenger, QStringLiteral("stowline/tray")) {
        channel.setMethodCallHandler(
            [this](const engine::MethodCall& call, engine::MethodResult result) {
                if (call.method == u"setToolTip"_qs) {
                    toolTips.append(call.arguments.get<QString>());
                } else if (call.method == u"notify"_qs) {
                    notifications.append(call.arguments.find(u"title"_qs)->get<QString>() + u": " +
                                         call.arguments.find(u"body"_qs)->get<QString>());
                } else {
                    calls.append(call.method); // what is done to the window
                }
                result.success();
            });
    }
    engine::MethodChannel channel;
    QStringList calls;
    QStringList toolTips;
    QStringList notifications;
};

// A store that cannot be read at all.
class BrokenStore final : public platform::SecureKeyValueStore {
public:
    QCoro::Task<std::optional<QString>> read(QString) override {
        throw platform::PlatformError(QStringLiteral("the store file is damaged"));
    }
    QCoro::Task<void> write(QString, QString) override { co_return; }
    QCoro::Task<void> remove(QString) override { co_return; }
};

struct ShellRig {
    QTemporaryDir dir;
    // Every wait ends at once: for the shell's own logic. A rig whose app
    // talks to a real server uses `stepped` instead, where no time passes
    // unless the test says so (the HTTP client's time-outs would otherwise
    // run out while an answer is on its way).
    ManualClock clock;
    stowline::test::SteppedClock stepped;
    engine::BinaryMessenger hostMessenger;
    engine::BinaryMessenger appMessenger;
    engine::NativeModuleRegistry modules;
    engine::EngineContext context{&appMessenger, &modules, nullptr};
    std::shared_ptr<platform::SecureKeyValueStore> store =
        std::make_shared<platform::MemorySecureStore>();
    AppDatabase database{std::make_unique<DatabaseConnection>([this]() {
        return DatabaseConnection::Location{dir.filePath(QStringLiteral("db.sqlite")),
                                            QDir::tempPath()};
    })};
    std::unique_ptr<FakeHost> host;
    std::unique_ptr<StowlineAppCoordinator> coordinator;
    std::unique_ptr<AppShell> shell;
    int exits = 0;

    explicit ShellRig(std::shared_ptr<platform::SecureKeyValueStore> otherStore = {},
                      bool talksToAServer = false) {
        if (otherStore) {
            store = std::move(otherStore);
        }
        // The Recordings tab lists as soon as it shows: never from the real Zoom.
        qputenv("STOWLINE_ZOOM_API_BASE", "http://127.0.0.1:9");
        engine::BinaryMessenger::connectPeers(hostMessenger, appMessenger);
        host = std::make_unique<FakeHost>(hostMessenger);
        modules.add<platform::SecureKeyValueStore>(QStringLiteral("secure_storage"), store);
        coordinator = std::make_unique<StowlineAppCoordinator>(
            database, context, talksToAServer ? static_cast<Clock&>(stepped) : clock, nullptr,
            &clock);
    }
    // Signed in earlier against the stand-in (at today's date, for the demo's
    // months), with an archive folder.
    void signedInAt(ZoomSandbox& sandbox) {
        qputenv("STOWLINE_ZOOM_API_BASE", sandbox.baseUrl().toString().toUtf8());
        clock.setNowMs(QDateTime::currentMSecsSinceEpoch());
        stepped.setNowMs(clock.nowMs());
        SecureCredentialManager earlier(store, nullptr, platform::systemFolders(), clock);
        await(earlier.saveZoomTokens(sandbox.issueAccessToken(), u"id"_qs, u"s"_qs, 3600, true));
        await(earlier.saveDownloadDirectory(dir.filePath(u"a"_qs)));
    }
    void start() {
        coordinator->start();
        coordinator->trayService()->setExitFunction([this](int) { ++exits; });
        shell = std::make_unique<AppShell>(*coordinator, UiServices{});
        QTRY_VERIFY(coordinator->flowState() != AppFlowState::loading);
    }
    // Stores a sign-in (and a folder) as an earlier run would have.
    void signIn(bool withFolder) {
        SecureCredentialManager earlier(store, nullptr, platform::systemFolders(), clock);
        await(earlier.saveZoomTokens(u"tok"_qs, u"id"_qs, u"s"_qs, 3600, false));
        if (withFolder) {
            await(earlier.saveDownloadDirectory(dir.filePath(u"a"_qs)));
        }
    }
    // Signed in and started, on the Settings tab: its screen.
    ScreenState* onSettingsTab() {
        signIn(true);
        start();
        shell->selectTab(AppShell::Settings);
        return qobject_cast<ScreenState*>(shell->tabScreen());
    }
    void addRows(int downloading, int failed) {
        for (int i = 0; i < downloading + failed; ++i) {
            auto row = DownloadsCompanion::insert(QString::number(i), u"m"_qs, QString::number(i),
                                                  dir.filePath(QString::number(i)), 100);
            if (i >= downloading) {
                row.status = DownloadStatus::failed;
            }
            await(database.insertOrReplaceColumns(row));
        }
    }
};
} // namespace

class AppShellTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void screensFollowTheFlow() {
        ShellRig rig;
        rig.start();
        QCOMPARE(rig.shell->flowState(), int(AppFlowState::unauthenticated));
        QVERIFY(qobject_cast<AuthViewState*>(rig.shell->screen()));
        await(rig.coordinator->credentialManager().saveZoomTokens(u"tok"_qs, u"id"_qs, u"s"_qs,
                                                                  3600, false));
        await(rig.coordinator->onAuthenticated());
        QTRY_VERIFY(qobject_cast<DownloadLocationViewState*>(rig.shell->screen()));
        rig.coordinator->onLocationConfirmed(rig.dir.path());
        QCOMPARE(rig.shell->flowState(), int(AppFlowState::authenticated));
        QCOMPARE(rig.shell->selectedTab(), 0);
        QVERIFY(rig.shell->tabScreen());
        QVERIFY(!qobject_cast<SettingsViewState*>(rig.shell->tabScreen()));
        rig.shell->selectTab(AppShell::Settings);
        auto* settings = qobject_cast<SettingsViewState*>(rig.shell->tabScreen());
        QVERIFY(settings);
        // The limit of simultaneous transfers reaches the running engine.
        settings->setParallelDownloads(5);
        QCOMPARE(rig.coordinator->downloadManager().parallelLimit(), 5);
        settings->setParallelDownloads(99);
        QCOMPARE(settings->parallelDownloads(), DownloadManager::kMaxParallel);
        QCOMPARE(rig.coordinator->downloadManager().parallelLimit(), DownloadManager::kMaxParallel);
        QTRY_COMPARE(
            await(rig.coordinator->credentialManager().readPlain(DownloadManager::kParallelKey)),
            std::optional<QString>(u"8"_qs));
        // The S3 form's "Save and Test" asks the bucket of a real gateway:
        // a missing one is named, an existing one is saved.
        if (test::S3Gateway::shared().isReady()) {
            auto& gateway = test::S3Gateway::shared();
            const QString bucket = gateway.freshBucketName(u"settings"_qs);
            QSignalSpy snack(settings, &SettingsViewState::snackBarRequested);
            settings->setRemoteTier(ui::RemoteTier::S3Remote);
            settings->setS3Endpoint(gateway.endpoint().toString());
            settings->setS3Bucket(bucket);
            settings->setS3KeyId(gateway.accessKey());
            settings->setS3Secret(gateway.secretKey());
            await(settings->runSaveAndTestS3());
            QCOMPARE(snack.size(), 1);
            const QString missing = snack[0][0].toString();
            QVERIFY2(missing.startsWith(u"S3 connection failed: "_qs) &&
                         missing.contains(u"does not exist"_qs) &&
                         !missing.contains(gateway.secretKey()),
                     qPrintable(missing));
            QVERIFY(gateway.createBucket(bucket));
            await(settings->runSaveAndTestS3());
            QCOMPARE(snack.size(), 2);
            QVERIFY2(snack[1][0].toString().startsWith(u"S3 credentials verified and saved"_qs),
                     qPrintable(snack[1][0].toString()));
        } else if (qEnvironmentVariableIsSet("CI")) {
            QFAIL(qPrintable(u"S3 gateway: "_qs + test::S3Gateway::shared().reason()));
        }
        // Sign-out: back to the sign-in screen on the first tab.
        await(rig.coordinator->onSignOut());
        QVERIFY(qobject_cast<AuthViewState*>(rig.shell->screen()));
        QCOMPARE(rig.shell->selectedTab(), 0);
    }

    // The first tab lists the account's recordings; its "View Downloads"
    // action switches to the Downloads tab, also after the screen went.
    void recordingsTabListsAndOffersTheDownloadsTab() {
        ZoomSandbox sandbox;
        QVERIFY(sandbox.isReady());
        ShellRig rig({}, true);
        rig.signedInAt(sandbox);
        rig.start();
        QCOMPARE(rig.shell->selectedTab(), 0);
        auto* recordings = qobject_cast<RecordingBrowserViewState*>(rig.shell->tabScreen());
        QVERIFY(recordings);
        QTRY_VERIFY_WITH_TIMEOUT(!recordings->loading(), 20000);
        QVERIFY2(recordings->errorText().isEmpty(), qPrintable(recordings->errorText()));
        QVERIFY(recordings->filteredCount() > 0);

        QSignalSpy snack(rig.shell.get(), &AppShell::actionSnackBar);
        QCOMPARE(recordings->enqueueDownloads(rig.dir.filePath(u"a"_qs)), 0);
        QCOMPARE(snack.size(), 1);
        QCOMPARE(snack.first().at(3).toString(), u"View Downloads"_qs);
        QVERIFY(snack.first().at(4).toBool());
        rig.shell->selectTab(AppShell::Settings); // the Recordings screen goes
        rig.shell->runSnackAction(snack.first().at(5).toInt());
        QCOMPARE(rig.shell->selectedTab(), 1);
        rig.shell->runSnackAction(snack.first().at(5).toInt()); // used once only
        QCOMPARE(rig.shell->selectedTab(), 1);
    }

    // Rows an earlier run left under way start again once signed in; one
    // whose folder cannot be made fails with that cause, before any request.
    void leftTransfersResumeAtStart() {
        ShellRig rig;
        rig.signIn(true);
        QFile blocker(rig.dir.filePath(u"blocker"_qs));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        const QString path = rig.dir.filePath(u"blocker/Review (1)/f.mp4"_qs);
        await(rig.database.registerTransfer(
            DownloadsCompanion::insert(u"1_f"_qs, u"1"_qs, u"f"_qs, path, 100)));
        rig.start();
        QCOMPARE(rig.coordinator->flowState(), AppFlowState::authenticated);
        QTRY_COMPARE(await(rig.database.allDownloads()).value(0).status(), DownloadStatus::failed);
        const QString reason = await(rig.database.allDownloads()).value(0).failureReason();
        QVERIFY2(reason.startsWith(u"Cannot create the folder "_qs), qPrintable(reason));
    }

    void startupErrorShowsOnTheSignInScreen() {
        ShellRig rig(std::make_shared<BrokenStore>());
        rig.start();
        auto* auth = qobject_cast<AuthViewState*>(rig.shell->screen());
        QVERIFY(auth);
        QVERIFY2(auth->errorMessage().contains(u"the store file is damaged"_qs),
                 qPrintable(auth->errorMessage()));
    }

    // The keyring answers without the store's key: the sign-in screen says
    // so, the store stays as it is and the keyring is asked again every
    // 15 s. The key coming back signs the user in; a sign-in from the screen
    // instead starts a new store under a new key and keeps the old one aside.
    void keyringWithoutTheKey_data() {
        QTest::addColumn<bool>("signInAgain");
        QTest::newRow("the key comes back") << false;
        QTest::newRow("signing in again") << true;
    }
    void keyringWithoutTheKey() {
        QFETCH(bool, signInAgain);
        ZoomSandbox sandbox;
        QVERIFY(sandbox.isReady());
        const QByteArray oauthBase = qgetenv("STOWLINE_ZOOM_OAUTH_BASE");
        qputenv("STOWLINE_ZOOM_OAUTH_BASE", sandbox.baseUrl().toString().toUtf8());
        const auto restore = qScopeGuard([&] { qputenv("STOWLINE_ZOOM_OAUTH_BASE", oauthBase); });
        QTemporaryDir dir;
        const QString path = dir.filePath(u"secure_store.json"_qs);
        const QByteArray original(32, 'a');
        const auto withKey = [](QByteArray key) {
            return std::make_shared<platform::AesGcmProtection>(
                [key]() -> QCoro::Task<QByteArray> { co_return key; });
        };
        {
            auto sealed = std::make_shared<platform::FileSecureStore>(path, withKey(original));
            SecureCredentialManager earlier(sealed, nullptr, platform::systemFolders(),
                                            Clock::system());
            await(earlier.saveZoomTokens(u"tok"_qs, u"id"_qs, u"s"_qs, 3600, false));
            await(earlier.saveDownloadDirectory(dir.filePath(u"a"_qs)));
        }
        const auto bytes = [](const QString& file) {
            QFile f(file);
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        };
        const QByteArray before = bytes(path);
        const auto aside = [&dir] {
            return QDir(dir.path()).entryList({u"secure_store.json.unreadable-*"_qs});
        };
        // The keyring of this session: asked for the key (and, for a new
        // sign-in, for a new one), answering without it while `holds` is false.
        bool holds = false;
        int asked = 0;
        auto protection = std::make_shared<platform::AesGcmProtection>(
            [&holds, &asked, original]() -> QCoro::Task<QByteArray> {
                ++asked;
                if (!holds) {
                    throw platform::KeyMissingError(u"The keyring does not hold the key"_qs);
                }
                co_return original;
            },
            [&holds]() -> QCoro::Task<std::optional<QByteArray>> {
                if (holds) {
                    co_return std::nullopt;
                }
                holds = true; // the new key is the keyring's from now on
                co_return QByteArray(32, 'b');
            });
        ShellRig rig(std::make_shared<platform::FileSecureStore>(path, protection), true);
        rig.start();
        auto* auth = qobject_cast<AuthViewState*>(rig.shell->screen());
        QVERIFY(auth);
        QVERIFY2(auth->errorMessage().contains(u"The keyring does not hold the key"_qs),
                 qPrintable(auth->errorMessage()));
        // The time moves on a second at a time while the test waits: the
        // retry's sleep begins at a moment of the app's own, which an advance
        // made before it would miss.
        const auto after = [&rig](auto condition) {
            return [&rig, condition] {
                rig.stepped.advance(std::chrono::seconds(1));
                return condition();
            };
        };
        const int first = asked;
        QTRY_VERIFY_WITH_TIMEOUT(after([&] { return asked > first; })(), 10000);
        QCOMPARE(bytes(path), before);
        QVERIFY(aside().isEmpty());
        QCOMPARE(rig.coordinator->flowState(), AppFlowState::unauthenticated);

        if (signInAgain) {
            auth = qobject_cast<AuthViewState*>(rig.shell->screen());
            auth->setServerToServerOpen(true);
            auth->setAccountId(sandbox.accountId());
            auth->setClientId(sandbox.clientId());
            auth->setClientSecret(sandbox.clientSecret());
            auth->loginServerToServer();
            QTRY_VERIFY_WITH_TIMEOUT(
                rig.coordinator->flowState() == AppFlowState::needsDownloadLocation, 10000);
            QCOMPARE(aside().size(), 1);
            QCOMPARE(bytes(dir.filePath(aside().value(0))), before);
            const auto tokens = await(rig.coordinator->credentialManager().getZoomTokens());
            QVERIFY(tokens && tokens->value(u"access_token"_qs) != u"tok"_qs);
        } else {
            holds = true;
            QTRY_VERIFY_WITH_TIMEOUT(after([&] {
                                         return rig.coordinator->flowState() ==
                                                AppFlowState::authenticated;
                                     })(),
                                     10000);
            QVERIFY(aside().isEmpty());
            QCOMPARE(bytes(path), before);
        }
    }

    void railFromSixHundredPixels_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("wide");
        QTest::newRow("600") << 600 << true;
        QTest::newRow("599") << 599 << false;
        QTest::newRow("1280") << 1280 << true;
        QTest::newRow("560") << 560 << false;
    }
    void railFromSixHundredPixels() {
        QFETCH(int, width);
        ShellRig rig;
        rig.signIn(true);
        rig.start();
        rig.shell->setWindowWidth(width);
        QTEST(rig.shell->wide(), "wide");
    }

    // Selecting a tab makes its screen anew; crossing the rail's threshold
    // keeps it (and whatever it holds) in either direction.
    void tabScreensAreMadeAnew() {
        ShellRig rig;
        rig.signIn(true);
        rig.start();
        rig.shell->selectTab(AppShell::Settings);
        QPointer<QObject> first = rig.shell->tabScreen();
        rig.shell->setWindowWidth(900);
        QCOMPARE(rig.shell->tabScreen(), first.data());
        QSignalSpy tabScreens(rig.shell.get(), &AppShell::tabScreenChanged);
        rig.shell->setWindowWidth(599);
        QVERIFY(!rig.shell->wide());
        rig.shell->setWindowWidth(1280);
        QCOMPARE(tabScreens.size(), 0);
        QCOMPARE(rig.shell->tabScreen(), first.data());
        QTest::qWait(10);
        QVERIFY(first);
        QPointer<QObject> second = rig.shell->tabScreen();
        rig.shell->selectTab(AppShell::Downloads);
        rig.shell->selectTab(AppShell::Settings);
        QVERIFY(rig.shell->tabScreen() != second.data());
        QVERIFY(qobject_cast<SettingsViewState*>(rig.shell->tabScreen()));
    }

    // "Close / Exit" in the tray: quits at once without running backups,
    // asks with running ones and hides again when the user keeps them.
    void trayQuit_data() {
        QTest::addColumn<int>("downloading");
        QTest::addColumn<int>("failed");
        QTest::addColumn<int>("answer"); // 1 quit, 0 keep, -1 dismissed; unused without a question
        QTest::addColumn<QStringList>("hostCalls");
        QTest::newRow("nothing running, failed rows only")
            << 0 << 2 << 0 << QStringList{u"forceQuit"_qs};
        QTest::newRow("three running, quit anyway")
            << 3 << 1 << 1 << QStringList{u"showWindow"_qs, u"forceQuit"_qs};
        QTest::newRow("three running, keep running")
            << 3 << 0 << 0 << QStringList{u"showWindow"_qs, u"hideToTray"_qs};
        QTest::newRow("three running, dismissed")
            << 3 << 0 << -1 << QStringList{u"showWindow"_qs, u"hideToTray"_qs};
    }
    void trayQuit() {
        QFETCH(int, downloading);
        QFETCH(int, failed);
        QFETCH(int, answer);
        ShellRig rig;
        rig.signIn(true);
        rig.start();
        rig.addRows(downloading, failed);
        QSignalSpy asked(rig.shell.get(), &AppShell::quitConfirmationRequested);
        // As the host sends it when the user picks "Close / Exit".
        engine::MethodChannel(rig.hostMessenger, u"stowline/tray"_qs)
            .invokeMethodNoReply(u"onTrayQuitRequested"_qs);
        if (downloading > 0) {
            QTRY_COMPARE(asked.size(), 1);
            QCOMPARE(asked.first().at(1).toInt(), downloading);
            // The window is back before the question shows.
            QCOMPARE(rig.host->calls, QStringList{u"showWindow"_qs});
            rig.shell->answerQuit(asked.first().at(0).toInt(), answer);
        }
        QFETCH(QStringList, hostCalls);
        QTRY_COMPARE(rig.host->calls, hostCalls);
        QCOMPARE(rig.exits, 0);
    }

    // "Pause All Transfers" in the tray pauses every running row; the quit
    // question counts running and queued rows only, so none is asked.
    // "Resume All Transfers" starts the paused rows again.
    void trayPausesAndResumesAll() {
        qputenv("STOWLINE_ZOOM_API_BASE", "http://127.0.0.1:1");
        ShellRig rig;
        rig.signIn(true);
        rig.start();
        // Rows as the manager makes them (id: meeting, "_", file).
        for (int i = 0; i < 3; ++i) {
            auto row = DownloadsCompanion::insert(u"m_"_qs + QString::number(i), u"m"_qs,
                                                  QString::number(i),
                                                  rig.dir.filePath(QString::number(i)), 100);
            row.status = i < 2 ? DownloadStatus::downloading : DownloadStatus::failed;
            await(rig.database.insertOrReplaceColumns(row));
        }
        engine::MethodChannel tray(rig.hostMessenger, u"stowline/tray"_qs);
        tray.invokeMethodNoReply(u"onTrayPauseAllRequested"_qs);
        const auto statuses = [&rig]() {
            QStringList out;
            for (const Download& row : await(rig.database.allDownloads())) {
                out << row.status();
            }
            out.sort();
            return out;
        };
        QTRY_COMPARE(statuses(), (QStringList{DownloadStatus::failed, DownloadStatus::paused,
                                              DownloadStatus::paused}));
        QSignalSpy asked(rig.shell.get(), &AppShell::quitConfirmationRequested);
        tray.invokeMethodNoReply(u"onTrayQuitRequested"_qs);
        QTRY_COMPARE(rig.host->calls, QStringList{u"forceQuit"_qs});
        QCOMPARE(asked.size(), 0);

        tray.invokeMethodNoReply(u"onTrayResumeAllRequested"_qs);
        // Zoom cannot be reached here: they run and end failed.
        QTRY_COMPARE(statuses(), (QStringList{DownloadStatus::failed, DownloadStatus::failed,
                                              DownloadStatus::failed}));
        QTRY_VERIFY(!rig.coordinator->downloadManager().hasTransfers());
        qunsetenv("STOWLINE_ZOOM_API_BASE");
    }

    // Signing out stops every transfer under way: its row is paused with
    // the bytes on disk (resumable after the next sign-in), the file grows
    // no further, and failed rows stay failed.
    void signOutPausesTransfers() {
        ZoomSandbox sandbox;
        QVERIFY(sandbox.isReady());
        ShellRig rig({}, true);
        rig.signedInAt(sandbox);
        rig.start();
        rig.addRows(0, 1);
        const auto meetings = await(rig.coordinator->zoomApi().listRecordings());
        QVERIFY(!meetings.isEmpty() && !meetings.first().recordingFiles().isEmpty());
        const ZoomMeetingRecord meeting = meetings.first();
        const ZoomRecordingFile file = meeting.recordingFiles().first();
        const QString path = ArchivePathLayout::filePath(rig.dir.filePath(u"a"_qs), meeting, file);
        QVERIFY(sandbox.addFault(QJsonObject{
            {u"route"_qs, u"cdn"_qs}, {u"slow_body_bytes_per_sec"_qs, 1000}, {u"times"_qs, 1}}));
        auto transfer = rig.coordinator->downloadManager().downloadRecording(
            {meeting.id(), file.id(), path, file.fileSize(), meeting.uuid()});
        const auto rowOf = [&rig](const QString& p) {
            return await(rig.database.downloadAt(p)).value_or(Download());
        };
        QTRY_COMPARE_WITH_TIMEOUT(rowOf(path).status(), DownloadStatus::downloading, 20000);
        await(rig.coordinator->onSignOut());
        await(std::move(transfer));
        QCOMPARE(rowOf(path).status(), DownloadStatus::paused);
        QCOMPARE(rowOf(path).progress(), QFileInfo(path).size());
        QVERIFY(qobject_cast<AuthViewState*>(rig.shell->screen()));
        int failed = 0;
        for (const Download& row : await(rig.database.allDownloads())) {
            failed += row.status() == DownloadStatus::failed;
        }
        QCOMPARE(failed, 1);
        QVERIFY(!rig.coordinator->downloadManager().hasTransfers());
    }

    void trayWithoutHostEndsTheProcessItself() {
        ShellRig rig;
        rig.start();
        rig.host->channel.setMethodCallHandler({}); // nobody answers any more
        await(rig.coordinator->trayService()->forceQuit());
        QCOMPARE(rig.exits, 1);
        // Showing and hiding swallow the failure.
        await(rig.coordinator->trayService()->showWindow());
        await(rig.coordinator->trayService()->hideToTray());
        QCOMPARE(rig.exits, 1);
    }

    // The Downloads tab shows the table and its buttons switch tabs as the
    // rail does; the Audit Report tab starts its audit with the screen (here
    // Zoom cannot be reached, so it ends in the error view).
    void downloadsAndAuditTabs() {
        qputenv("STOWLINE_ZOOM_API_BASE", "http://127.0.0.1:1");
        ShellRig rig;
        rig.signIn(true);
        rig.start();
        rig.addRows(1, 1);
        rig.shell->selectTab(AppShell::Downloads);
        auto* downloads = qobject_cast<DownloadsViewState*>(rig.shell->tabScreen());
        QVERIFY(downloads);
        QTRY_COMPARE(downloads->failedCount(), 1);
        QCOMPARE(downloads->downloadingCount(), 1);
        downloads->openAuditReport();
        QCOMPARE(rig.shell->selectedTab(), 2);
        QPointer<CleanupReportViewState> audit =
            qobject_cast<CleanupReportViewState*>(rig.shell->tabScreen());
        QVERIFY(audit);
        QVERIFY(audit->auditing());
        QTRY_VERIFY(!audit->auditing());
        QVERIFY2(audit->errorText().startsWith(u"Audit failed: "_qs),
                 qPrintable(audit->errorText()));
        rig.shell->selectTab(AppShell::Downloads);
        downloads = qobject_cast<DownloadsViewState*>(rig.shell->tabScreen());
        QVERIFY(downloads);
        downloads->browseRecordings();
        QCOMPARE(rig.shell->selectedTab(), 0);
        QTRY_VERIFY(!audit);
        qunsetenv("STOWLINE_ZOOM_API_BASE");
    }

    // A kept audit report: the Audit Report tab shows it at once (also from
    // the Downloads tab's "Audit Report" button), without a new audit, and
    // a resize across the rail threshold keeps the screen.
    void keptAuditIsShownOnEveryVisit() {
        qputenv("STOWLINE_ZOOM_API_BASE", "http://127.0.0.1:1"); // a new audit would fail
        ShellRig rig;
        rig.signIn(true);
        rig.start();
        const CleanupAuditReport report({
            .generatedAt = QDateTime(QDate(2024, 5, 6), QTime(7, 8)),
            .archiveDirectory = u"/archive"_qs,
            .totalMeetings = 1,
            .eligibleCount = 1,
            .ineligibleCount = 0,
            .reclaimableBytes = 10,
            .meetings = {MeetingIntegrityReport({.meetingId = u"81"_qs,
                                                 .topic = u"Kept"_qs,
                                                 .startTime = {},
                                                 .totalSize = 10,
                                                 .files = {},
                                                 .isEligible = true,
                                                 .notes = {},
                                                 .uuid = u"k1"_qs})},
        });
        await(rig.database.auditStarted());
        await(rig.database.keepAudit(report.generatedAt(), KeptReport::encode(report)));
        const auto shownAtOnce = [&rig]() {
            QPointer<CleanupReportViewState> audit =
                qobject_cast<CleanupReportViewState*>(rig.shell->tabScreen());
            for (int i = 0; audit && audit->auditing() && i < 500; ++i) {
                QTest::qWait(10);
            }
            return audit;
        };
        rig.shell->selectTab(AppShell::AuditReport);
        QPointer<CleanupReportViewState> audit = shownAtOnce();
        QVERIFY(audit);
        QVERIFY(!audit->auditing());
        QVERIFY(audit->errorText().isEmpty());
        QCOMPARE(audit->visibleMeetingIds(), QStringList{u"81"_qs});
        QCOMPARE(audit->auditedText(), u"Audited 2024-05-06 07:08"_qs);
        rig.shell->setWindowWidth(560);
        rig.shell->setWindowWidth(1280);
        QCOMPARE(rig.shell->tabScreen(), audit.data());
        QVERIFY(!audit->auditing());

        rig.shell->selectTab(AppShell::Settings);
        rig.shell->selectTab(AppShell::Downloads);
        auto* downloads = qobject_cast<DownloadsViewState*>(rig.shell->tabScreen());
        QVERIFY(downloads);
        downloads->openAuditReport();
        QCOMPARE(rig.shell->selectedTab(), 2);
        audit = shownAtOnce();
        QVERIFY(audit);
        QVERIFY(!audit->auditing());
        QVERIFY(audit->errorText().isEmpty());
        QCOMPARE(audit->visibleMeetingIds(), QStringList{u"81"_qs});
        qunsetenv("STOWLINE_ZOOM_API_BASE");
    }

    // A snack bar with an action: the shell keeps the action until the
    // window says it was used (it runs, once) or dismissed (it is dropped).
    void actionSnackBars() {
        ShellRig rig;
        ScreenState* screen = rig.onSettingsTab();
        QVERIFY(screen);
        QSignalSpy shown(rig.shell.get(), &AppShell::actionSnackBar);
        int runs = 0;
        Q_EMIT screen->actionSnackBarRequested(u"Saved"_qs, 6000, 0, u"Open Folder"_qs, true,
                                               [&runs]() { ++runs; });
        Q_EMIT screen->actionSnackBarRequested(u"Saved again"_qs, 6000, 0, u"Open Folder"_qs, true,
                                               [&runs]() { runs += 10; });
        QCOMPARE(shown.size(), 2);
        QCOMPARE(shown.at(0).at(0).toString(), u"Saved"_qs);
        QCOMPARE(shown.at(0).at(3).toString(), u"Open Folder"_qs);
        QVERIFY(shown.at(0).at(4).toBool()); // stays until dismissed
        const int first = shown.at(0).at(5).toInt();
        const int second = shown.at(1).at(5).toInt();
        QVERIFY(first != second);
        rig.shell->runSnackAction(first);
        rig.shell->runSnackAction(first); // once only
        rig.shell->dropSnackAction(second);
        rig.shell->runSnackAction(second); // already dropped
        QCOMPARE(runs, 1);
    }

    // The tray's tooltip follows the transfers; when the batch ends the
    // host is asked for one notification (it shows it only while the
    // window is hidden), and a snack bar that lasts while transfers run is
    // withdrawn, while one that waits for the user stays.
    void trayAndSnackBarsFollowTheTransfers() {
        ShellRig rig;
        ScreenState* screen = rig.onSettingsTab();
        QVERIFY(screen);
        QSignalSpy shown(rig.shell.get(), &AppShell::actionSnackBar);
        QSignalSpy withdrawn(rig.shell.get(), &AppShell::snackWithdrawn);
        const auto add = [&rig](const QString& file, qint64 progress, qint64 total) {
            auto row = DownloadsCompanion::insert(u"m_"_qs + file, u"m"_qs, file,
                                                  rig.dir.filePath(file), total, progress);
            await(rig.database.insertOrReplaceColumns(row));
        };
        add(u"a"_qs, 50, 100);
        add(u"b"_qs, 0, 100);
        Q_EMIT screen->actionSnackBarRequested(u"Queued 2 file(s)"_qs, 5000, 0,
                                               u"View Downloads"_qs, ScreenState::WhileTransfersRun,
                                               []() {});
        Q_EMIT screen->actionSnackBarRequested(u"Saved"_qs, 6000, 0, u"Open Folder"_qs,
                                               ScreenState::UntilDismissed, []() {});
        QCOMPARE(shown.size(), 2);
        QVERIFY(shown.at(0).at(4).toBool()); // shown until the transfers end
        QTRY_COMPARE(rig.host->toolTips.value(rig.host->toolTips.size() - 1),
                     u"Stowline: 2 downloading · 25%"_qs);
        await(rig.database.markCompleted(rig.dir.filePath(u"a"_qs), 100));
        QTRY_COMPARE(rig.host->toolTips.value(rig.host->toolTips.size() - 1),
                     u"Stowline: 1 downloading · 0%"_qs);
        QVERIFY(withdrawn.isEmpty());
        QVERIFY(rig.host->notifications.isEmpty());
        await(rig.database.markFailed(rig.dir.filePath(u"b"_qs)));
        QTRY_COMPARE(rig.host->toolTips.value(rig.host->toolTips.size() - 1), u"Stowline"_qs);
        QTRY_COMPARE(rig.host->notifications,
                     QStringList{u"Stowline: Backup finished: 1 file, 100.0 B, 1 failed"_qs});
        QCOMPARE(withdrawn.size(), 1);
        QCOMPARE(withdrawn.first().at(0).toInt(), shown.at(0).at(5).toInt());
    }

    void toolTipAndFinishedTexts_data() {
        QTest::addColumn<int>("downloading");
        QTest::addColumn<int>("queued");
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<QString>("toolTip");
        QTest::newRow("idle") << 0 << 0 << 0LL << 0LL << u"Stowline"_qs;
        QTest::newRow("running, sizes unknown")
            << 3 << 0 << 0LL << 0LL << u"Stowline: 3 downloading"_qs;
        QTest::newRow("running and queued")
            << 3 << 12 << 999LL << 1000LL << u"Stowline: 3 downloading · 12 queued · 99%"_qs;
        QTest::newRow("queued only") << 0 << 4 << 0LL << 10LL << u"Stowline: 4 queued · 0%"_qs;
    }
    void toolTipAndFinishedTexts() {
        QFETCH(int, downloading);
        QFETCH(int, queued);
        QFETCH(qint64, bytes);
        QFETCH(qint64, total);
        QTEST(TransferActivity::toolTip({downloading, queued, bytes, total}), "toolTip");
        QCOMPARE(TransferActivity::finishedText({42, 0, 3'328'599'654LL}),
                 u"Backup finished: 42 files, 3.1 GB"_qs);
        QCOMPARE(TransferActivity::finishedText({40, 2, 1024}),
                 u"Backup finished: 40 files, 1.0 KB, 2 failed"_qs);
    }
};

STOWLINE_TEST(AppShellTest)
#include "test_app_shell.moc"
