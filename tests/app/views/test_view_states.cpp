#include "view_test_support.h"

#include "account/zoom_endpoints.h"
#include "backup/remote_tier_settings.h"
#include "backup/webdav_storage.h"
#include "base/app_error.h"
#include "net/http_client.h"
#include "platform/platform_error.h"
#include "presentation/views/auth_view_state.h"
#include "presentation/views/download_location_view_state.h"
#include "presentation/views/folder_chooser_state.h"
#include "presentation/views/legal_and_help_state.h"
#include "presentation/views/settings_view_state.h"
#include "stowline/build_config.h"
#include "support/await.h"
#include "support/test_registry.h"
#include "support/webdav_server_fixture.h"
#include "support/zoom_sandbox_fixture.h"

#include <QCoroTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace stowline;
using namespace stowline::test;

namespace {
class UnwritableStore final : public platform::SecureKeyValueStore {
public:
    QCoro::Task<std::optional<QString>> read(QString) override { co_return std::nullopt; }
    QCoro::Task<void> write(QString, QString) override {
        throw platform::PlatformError(QStringLiteral("disk full"));
    }
    QCoro::Task<void> remove(QString) override { co_return; }
};

const QString kRedirect = QStringLiteral("https://stowline.example/oauth/callback");

// The sign-in screen over a real sign-in service talking to the sandbox.
struct AuthRig {
    explicit AuthRig(const ZoomSandbox& sandbox, Clock& clock)
        : creds(clock)
        , launcher(std::make_shared<RecordingLauncher>())
        , auth(creds.credentials, nullptr, launcher, clock, &fallback,
               AuthService::Settings{sandbox.baseUrl(), kRedirect})
        , state(
              auth, creds.credentials, [this]() { ++authenticated; }, ui.services()) {}
    CredentialRig creds;
    std::shared_ptr<RecordingLauncher> launcher;
    RecordingLauncher fallback; // the system's own, never a real browser here
    AuthService auth;
    RecordedUi ui;
    int authenticated = 0;
    AuthViewState state;
};
} // namespace

class AuthViewStateTest : public QObject {
    Q_OBJECT
    std::unique_ptr<ZoomSandbox> _sandbox;

private Q_SLOTS:
    void initTestCase() {
        _sandbox = std::make_unique<ZoomSandbox>();
        QVERIFY(_sandbox->isReady());
    }

    void savedValuesFillTheForm_data() {
        QTest::addColumn<QString>("savedId");
        QTest::addColumn<QString>("savedSecret");
        QTest::addColumn<QString>("savedAccount");
        QTest::addColumn<QString>("expectedId");
        QTest::addColumn<QString>("expectedSecret");
        QTest::addColumn<QString>("expectedAccount");
        const QString defaultId = QString::fromUtf8(build::defaultClientId);
        const QString legacyId = QString::fromUtf8(build::legacyClientIdPrefix) + u"older-app"_qs;
        QTest::newRow("first start")
            << QString() << QString() << QString() << defaultId << QString() << QString();
        QTest::newRow("saved app") << u"my-client"_qs << u"my-secret"_qs << QString()
                                   << u"my-client"_qs << u"my-secret"_qs << QString();
        QTest::newRow("legacy id is not shown, its secret is")
            << legacyId << u"kept-secret"_qs << QString() << defaultId << u"kept-secret"_qs
            << QString();
        QTest::newRow("account id alone")
            << QString() << QString() << u"acct-1"_qs << defaultId << QString() << u"acct-1"_qs;
    }
    // The demo offers the local stand-in's Client ID instead of the build's.
    void theEnvironmentMayOfferAnotherClientId() {
        qputenv("STOWLINE_DEFAULT_CLIENT_ID", " stand-in-client ");
        const auto restore = qScopeGuard([] { qunsetenv("STOWLINE_DEFAULT_CLIENT_ID"); });
        ManualClock clock;
        AuthRig rig(*_sandbox, clock);
        QCOMPARE(rig.state.clientId(), u"stand-in-client"_qs);
        await(rig.state.loadSavedCredentials());
        QCOMPARE(rig.state.clientId(), u"stand-in-client"_qs);
    }

    void savedValuesFillTheForm() {
        QFETCH(QString, savedId);
        QFETCH(QString, savedSecret);
        QFETCH(QString, savedAccount);
        ManualClock clock;
        AuthRig rig(*_sandbox, clock);
        if (!savedId.isEmpty() || !savedSecret.isEmpty() || !savedAccount.isEmpty()) {
            await(rig.creds.credentials.saveClientCredentials(
                savedId, savedSecret,
                savedAccount.isEmpty() ? std::nullopt : std::optional<QString>(savedAccount)));
        }
        QCOMPARE(rig.state.clientId(), QString::fromUtf8(build::defaultClientId));
        await(rig.state.loadSavedCredentials());
        QTEST(rig.state.clientId(), "expectedId");
        QTEST(rig.state.clientSecret(), "expectedSecret");
        QTEST(rig.state.accountId(), "expectedAccount");
        QVERIFY(!rig.state.serverToServerOpen());
        QVERIFY(!rig.state.clientIdHidden());
        QVERIFY(rig.state.clientSecretHidden());
    }

    // Input checks never reach the service and never store anything.
    void inputChecks_data() {
        QTest::addColumn<int>("action"); // 0 browser, 1 pasted code, 2 server-to-server
        QTest::addColumn<QString>("clientId");
        QTest::addColumn<QString>("secret");
        QTest::addColumn<QString>("account");
        QTest::addColumn<QString>("message");
        QTest::newRow("browser, empty secret")
            << 0 << u"id"_qs << u"   "_qs << QString() << AuthViewState::kMissingCredentials;
        QTest::newRow("browser, empty id")
            << 0 << QString() << u"secret"_qs << QString() << AuthViewState::kMissingCredentials;
        QTest::newRow("code, empty field")
            << 1 << u"id"_qs << u"secret"_qs << QString() << AuthViewState::kMissingCode;
        QTest::newRow("server-to-server, blank account")
            << 2 << u"id"_qs << u"secret"_qs << u" "_qs << AuthViewState::kMissingServerToServer;
    }
    void inputChecks() {
        QFETCH(int, action);
        QFETCH(QString, clientId);
        QFETCH(QString, secret);
        QFETCH(QString, account);
        ManualClock clock;
        AuthRig rig(*_sandbox, clock);
        rig.state.setClientId(clientId);
        rig.state.setClientSecret(secret);
        rig.state.setAccountId(account);
        if (action == 0) {
            await(rig.state.runLoginWithBrowser());
        } else if (action == 1) {
            rig.state.setCode(u"  "_qs);
            await(rig.state.runExchangeManualCode());
        } else {
            await(rig.state.runLoginS2S());
        }
        QTEST(rig.state.errorMessage(), "message");
        QVERIFY(!rig.state.busy());
        QVERIFY(rig.launcher->opened.isEmpty());
        const auto saved = await(rig.creds.credentials.getSavedClientCredentials());
        QVERIFY(saved.value(u"client_id"_qs).isEmpty());
        QCOMPARE(rig.authenticated, 0);
    }

    // A store that cannot be written: the reason shows, nothing is sent.
    void storeFailureShowsItsReason() {
        ManualClock clock;
        auto store = std::make_shared<UnwritableStore>();
        SecureCredentialManager credentials(store, nullptr, platform::systemFolders(), clock);
        auto launcher = std::make_shared<RecordingLauncher>();
        AuthService auth(credentials, nullptr, launcher, clock, nullptr,
                         AuthService::Settings{_sandbox->baseUrl(), kRedirect});
        int authenticated = 0;
        AuthViewState state(auth, credentials, [&]() { ++authenticated; }, {});
        state.setClientSecret(u"secret"_qs);
        state.setAccountId(u"acct"_qs);
        await(state.runLoginWithBrowser());
        QVERIFY2(state.errorMessage().contains(u"disk full"_qs), qPrintable(state.errorMessage()));
        await(state.runLoginS2S());
        QVERIFY(state.errorMessage().contains(u"disk full"_qs));
        QVERIFY(!state.busy());
        QVERIFY(!state.waitingForBrowser());
        QVERIFY(launcher->opened.isEmpty());
        QCOMPARE(authenticated, 0);
    }

    void serverToServerSignsIn() {
        AuthRig rig(*_sandbox, Clock::system());
        rig.state.setClientId(u" "_qs + _sandbox->clientId() + u" "_qs);
        rig.state.setClientSecret(_sandbox->clientSecret());
        rig.state.setAccountId(_sandbox->accountId());
        auto task = rig.state.runLoginS2S();
        // While it runs, every action is disabled and the main button says so.
        QVERIFY(rig.state.busy());
        QCOMPARE(rig.state.mainButtonText(), u"Opening Browser…"_qs);
        await(std::move(task));
        QCOMPARE(rig.authenticated, 1);
        QVERIFY(rig.state.errorMessage().isEmpty());
        const auto saved = await(rig.creds.credentials.getSavedClientCredentials());
        QCOMPARE(saved.value(u"client_id"_qs), _sandbox->clientId()); // trimmed
        QCOMPARE(saved.value(u"account_id"_qs), _sandbox->accountId());
    }

    void serverToServerRefusalShowsTheMessage() {
        AuthRig rig(*_sandbox, Clock::system());
        rig.state.setClientId(_sandbox->clientId());
        rig.state.setClientSecret(u"wrong-secret"_qs);
        rig.state.setAccountId(_sandbox->accountId());
        await(rig.state.runLoginS2S());
        QCOMPARE(rig.authenticated, 0);
        QVERIFY(!rig.state.busy());
        QVERIFY(!rig.state.errorMessage().isEmpty());
        QVERIFY(!rig.state.errorMessage().contains(u"wrong-secret"_qs));
    }

    // The browser sign-in shows the waiting panel; when its time runs out the
    // form comes back with the service's time-out message.
    void browserTimeOutReturnsToTheForm() {
        ManualClock clock; // every wait ends at once: the 300-second limit passes
        AuthRig rig(*_sandbox, clock);
        rig.state.setClientSecret(u"secret"_qs);
        QSignalSpy changes(&rig.state, &AuthViewState::changed);
        auto task = rig.state.runLoginWithBrowser();
        await(std::move(task));
        QCOMPARE(rig.launcher->opened.size(), 1);
        QVERIFY(!rig.state.waitingForBrowser());
        QVERIFY(!rig.state.busy());
        QCOMPARE(rig.state.errorMessage(), AuthService::kTimeoutMessage);
        QCOMPARE(rig.authenticated, 0);
    }

    // No browser can be opened (neither launcher takes the address): the
    // waiting panel says so and offers the address to open by hand, which
    // still signs in.
    void noBrowserShowsTheAddressToOpen() {
        AuthRig rig(*_sandbox, Clock::system());
        rig.launcher->onOpen = [](const QUrl&) { return false; };
        rig.fallback.onOpen = [](const QUrl&) { return false; };
        rig.state.setClientId(_sandbox->clientId());
        rig.state.setClientSecret(_sandbox->clientSecret());
        QVERIFY(rig.state.manualAddress().isEmpty());
        rig.state.runLoginWithBrowser();
        QTRY_VERIFY(rig.state.waitingForBrowser());
        QTRY_VERIFY(!rig.state.manualAddress().isEmpty());
        const QUrl address(rig.state.manualAddress());
        QCOMPARE(address, rig.launcher->opened.first());
        QCOMPARE(rig.fallback.opened, QList<QUrl>{address}); // tried too
        QVERIFY(!rig.state.manualAddress().contains(_sandbox->clientSecret()));
        rig.state.copyManualAddress();
        QCOMPARE(rig.ui.clipboard, QStringList{rig.state.manualAddress()});
        const QString callback = ZoomSandbox::clickSynchronously(address);
        QVERIFY(!callback.isEmpty());
        rig.auth.handleIncomingDeepLink(callback);
        QTRY_COMPARE(rig.authenticated, 1);
    }

    void cancelKeepsTheSignInWaiting() {
        AuthRig rig(*_sandbox, Clock::system());
        rig.state.setClientId(_sandbox->clientId());
        rig.state.setClientSecret(_sandbox->clientSecret());
        rig.state.runLoginWithBrowser();
        QTRY_VERIFY(rig.state.waitingForBrowser());
        QCOMPARE(rig.launcher->opened.size(), 1);
        rig.state.cancelWaiting();
        QVERIFY(!rig.state.waitingForBrowser());
        QVERIFY(!rig.state.busy());
        // The browser's callback still arrives: the app moves on.
        const QString callback = ZoomSandbox::clickSynchronously(rig.launcher->opened.first());
        QVERIFY(!callback.isEmpty());
        rig.auth.handleIncomingDeepLink(callback);
        QTRY_COMPARE(rig.authenticated, 1);
    }

    // While the browser sign-in waits, a pasted code can finish it: the button
    // takes a code whenever one is typed and none is being exchanged.
    void pastedCodeWhileTheBrowserWaits() {
        AuthRig rig(*_sandbox, Clock::system());
        rig.state.setClientId(_sandbox->clientId());
        rig.state.setClientSecret(_sandbox->clientSecret());
        rig.state.runLoginWithBrowser();
        QTRY_VERIFY(rig.state.waitingForBrowser());
        QVERIFY(rig.state.busy());
        QVERIFY(!rig.state.canSubmitCode()); // nothing typed yet
        rig.state.setCode(u"  "_qs);
        QVERIFY(!rig.state.canSubmitCode());

        // The code the browser would have handed over, pasted as a callback URL.
        const QString callback = ZoomSandbox::clickSynchronously(rig.launcher->opened.first());
        QVERIFY(!callback.isEmpty());
        rig.state.setCode(callback);
        QVERIFY(rig.state.canSubmitCode());
        auto exchange = rig.state.runExchangeManualCode();
        QVERIFY(!rig.state.canSubmitCode()); // one exchange at a time
        await(std::move(exchange), 20000);
        QTRY_VERIFY(rig.authenticated >= 1);
    }

    // A refused code can be corrected and sent again.
    void refusedCodeCanBeSentAgain() {
        AuthRig rig(*_sandbox, Clock::system());
        rig.state.setClientId(_sandbox->clientId());
        rig.state.setClientSecret(_sandbox->clientSecret());
        rig.state.setCode(u"not-a-code"_qs);
        await(rig.state.runExchangeManualCode(), 20000);
        QVERIFY(!rig.state.errorMessage().isEmpty());
        QVERIFY(!rig.state.busy());
        QVERIFY(rig.state.canSubmitCode());
        QCOMPARE(rig.authenticated, 0);
    }

    void copyRedirectAndMarketplace() {
        ManualClock clock;
        AuthRig rig(*_sandbox, clock);
        QSignalSpy spy(&rig.state, &AuthViewState::snackBarRequested);
        rig.state.copyRedirectUrl();
        QCOMPARE(rig.ui.clipboard, QStringList{kRedirect});
        QCOMPARE(snacks(spy).value(0).text, u"Redirect URL copied to clipboard: "_qs + kRedirect);
        QCOMPARE(snacks(spy).value(0).duration, 3000);
        rig.state.openMarketplace();
        QCOMPARE(rig.ui.opened.value(0).path(), u"/develop/create"_qs);
    }
};

class DownloadLocationViewStateTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void firstUseShowsTheDefaultFolder() {
        ManualClock clock;
        CredentialRig rig(clock);
        QString confirmed;
        DownloadLocationViewState state(rig.credentials,
                                        [&](const QString& path) { confirmed = path; });
        QVERIFY(state.loading());
        await(state.loadInitialPath());
        QVERIFY(!state.loading());
        QCOMPARE(state.path(),
                 QDir::toNativeSeparators(platform::systemFolders().defaultArchiveFolder()));
        QVERIFY(state.path().endsWith(u"Stowline"_qs));
        QVERIFY(state.pathValid());
        QCOMPARE(state.statusMessage(),
                 u"Folder will be created automatically on first backup."_qs);
    }

    // The folder dialog opens at the folder shown, or at the nearest folder
    // above it that exists (a new archive folder is made on first use);
    // anything else opens the home folder.
    void folderDialogStartsAtTheFolderShown_data() {
        QTest::addColumn<QString>("path"); // relative to a temporary folder when it has no "/"
        QTest::addColumn<QString>("opens");
        QTest::newRow("existing") << u"archive"_qs << u"archive"_qs;
        QTest::newRow("not made yet") << u"archive/Stowline/new"_qs << u"archive"_qs;
        QTest::newRow("a file's place") << u"archive/file.txt/below"_qs << u"archive"_qs;
        QTest::newRow("relative") << u"./relative"_qs << u"<home>"_qs;
        QTest::newRow("the root") << u"/"_qs << u"<root>"_qs;
    }
    void folderDialogStartsAtTheFolderShown() {
        QFETCH(QString, path);
        QFETCH(QString, opens);
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkpath(u"archive"_qs));
        QFile file(dir.filePath(u"archive/file.txt"_qs));
        QVERIFY(file.open(QIODevice::WriteOnly));
        const QString typed = path.startsWith(u'.') || path == u"/"_qs ? path : dir.filePath(path);
        const QString expected = opens == u"<home>"_qs   ? QDir::homePath()
                                 : opens == u"<root>"_qs ? u"/"_qs
                                                         : dir.filePath(opens);
        QCOMPARE(DownloadLocationViewState::folderDialogStart(typed),
                 QUrl::fromLocalFile(expected));
    }

    // "New Folder" in the folder chooser: the folder is made in the folder
    // shown and becomes the one shown; a name that is not one folder's name,
    // or one already taken (a link too), makes nothing and says why.
    void newFolderInTheFolderShown_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("made"); // empty: nothing made
        QTest::addColumn<QString>("error");
        QTest::newRow("plain") << u"Lectures 2026"_qs << u"Lectures 2026"_qs << QString();
        QTest::newRow("trimmed") << u"  Spring  "_qs << u"Spring"_qs << QString();
        QTest::newRow("non-Latin")
            << u"講義 2026 — Ωμέγα"_qs << u"講義 2026 — Ωμέγα"_qs << QString();
        QTest::newRow("blank") << u"   "_qs << QString() << u"Enter a name for the new folder."_qs;
        QTest::newRow("dot dot") << u".."_qs << QString() << u"\"..\" cannot name a folder."_qs;
        QTest::newRow("separator")
            << u"a/b"_qs << QString() << u"A folder name cannot contain \"/\"."_qs;
        QTest::newRow("control") << u"a\nb"_qs << QString()
                                 << u"A folder name cannot contain control characters."_qs;
        QTest::newRow("too long") << QString(128, QChar(0x00e9)) << QString()
                                  << u"That name is too long: use a shorter one."_qs;
        QTest::newRow("taken") << u"existing"_qs << QString()
                               << u"\"existing\" already exists here."_qs;
        QTest::newRow("a link's name")
            << u"link"_qs << QString() << u"\"link\" already exists here."_qs;
    }
    void newFolderInTheFolderShown() {
        QFETCH(QString, name);
        QFETCH(QString, made);
        QFETCH(QString, error);
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkdir(u"existing"_qs));
        QVERIFY(QFile::link(dir.filePath(u"nowhere"_qs), dir.filePath(u"link"_qs)));
        FolderChooserState chooser;
        const QUrl folder = chooser.makeFolder(QUrl::fromLocalFile(dir.path()), name);
        QCOMPARE(chooser.error(), error);
        if (made.isEmpty()) {
            QVERIFY(folder.isEmpty());
            QCOMPARE(QDir(dir.path())
                         .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System)
                         .size(),
                     2);
            return;
        }
        QCOMPARE(folder, QUrl::fromLocalFile(dir.filePath(made)));
        QVERIFY(QFileInfo(dir.filePath(made)).isDir());
        QCOMPARE(chooser.displayPath(folder), QDir::toNativeSeparators(dir.filePath(made)));
        // A name taken the second time; clearing forgets the complaint.
        QVERIFY(chooser.makeFolder(QUrl::fromLocalFile(dir.path()), made).isEmpty());
        QVERIFY(!chooser.error().isEmpty());
        chooser.clearError();
        QVERIFY(chooser.error().isEmpty());
    }

    // A folder that went away while the chooser showed it.
    void newFolderInAFolderGone() {
        QTemporaryDir dir;
        FolderChooserState chooser;
        const QUrl gone = QUrl::fromLocalFile(dir.filePath(u"gone"_qs));
        QVERIFY(chooser.makeFolder(gone, u"New"_qs).isEmpty());
        QCOMPARE(chooser.error(), u"The folder shown is gone: choose another."_qs);
        QVERIFY(!QFileInfo::exists(dir.filePath(u"gone"_qs)));
    }

    void typingIsChecked_data() {
        QTest::addColumn<QString>("path"); // "<dir>" = an existing folder
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("message");
        QTest::newRow("blanks") << u"   "_qs << false << u"Path cannot be empty."_qs;
        QTest::newRow("existing") << u"<dir>"_qs << true
                                  << u"Valid directory. Ready for storage."_qs;
        QTest::newRow("new") << u"<dir>/a/b"_qs << true
                             << u"Folder will be created automatically on first backup."_qs;
        // Folders that could never hold the archive are refused as typed.
        QTest::newRow("relative") << u"relative"_qs << false
                                  << u"Enter the full path of a folder, such as "_qs +
                                         QDir::toNativeSeparators(QDir::homePath() +
                                                                  u"/Stowline"_qs) +
                                         u"."_qs;
        QTest::newRow("under a file")
            << u"<dir>/file/sub"_qs << false << u"\"<dir>/file\" is a file, not a folder"_qs;
#ifdef Q_OS_LINUX
        QTest::newRow("no volume for files")
            << u"/proc/nope"_qs << false
            << u"\"/proc\" is not on a volume that can hold files: choose a folder on a disk."_qs;
#endif
    }
    void typingIsChecked() {
        QFETCH(QString, path);
        QFETCH(QString, message);
        QTemporaryDir dir;
        QFile blocker(dir.filePath(u"file"_qs));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        ManualClock clock;
        CredentialRig rig(clock);
        DownloadLocationViewState state(rig.credentials, [](const QString&) {});
        await(state.loadInitialPath());
        state.setPath(path.replace(u"<dir>"_qs, dir.path()));
        QTEST(state.pathValid(), "valid");
        QCOMPARE(state.statusMessage(), message.replace(u"<dir>"_qs, dir.path()));
    }

    void confirmCreatesTheChainAndStoresTheTrimmedPath() {
        QTemporaryDir dir;
        ManualClock clock;
        CredentialRig rig(clock);
        QStringList confirmed;
        DownloadLocationViewState state(rig.credentials,
                                        [&](const QString& path) { confirmed.append(path); });
        await(state.loadInitialPath());
        const QString target = dir.filePath(u"x/y/z"_qs);
        state.setPath(u"  "_qs + target + u"  "_qs);
        await(state.runConfirmLocation());
        QCOMPARE(confirmed, QStringList{target});
        QVERIFY(QFileInfo(target).isDir());
        QCOMPARE(await(rig.credentials.getDownloadDirectory()), target);
    }

    void confirmFailureStaysOnTheScreen() {
        QTemporaryDir dir;
        QFile blocker(dir.filePath(u"file"_qs));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        ManualClock clock;
        CredentialRig rig(clock);
        int confirmed = 0;
        DownloadLocationViewState state(rig.credentials, [&](const QString&) { ++confirmed; });
        await(state.loadInitialPath());
        // A folder under a file, made a file only after the path was typed.
        QVERIFY(blocker.rename(dir.filePath(u"later"_qs)));
        state.setPath(dir.filePath(u"file/sub"_qs));
        QVERIFY(state.pathValid());
        QVERIFY(blocker.rename(dir.filePath(u"file"_qs)));
        await(state.runConfirmLocation());
        QCOMPARE(confirmed, 0);
        QVERIFY(!state.pathValid());
        QVERIFY2(state.statusMessage().startsWith(u"Failed to create directory: "_qs),
                 qPrintable(state.statusMessage()));
        QVERIFY(!await(rig.credentials.hasConfiguredDownloadDirectory()));
        // Editing the path again makes it confirmable.
        state.setPath(dir.filePath(u"other"_qs));
        QVERIFY(state.pathValid());
    }

    void pickerAnswers() {
        QTemporaryDir dir;
        ManualClock clock;
        CredentialRig rig(clock);
        DownloadLocationViewState state(rig.credentials, [](const QString&) {});
        await(state.loadInitialPath());
        const QString before = state.path();
        state.folderPicked(QUrl()); // cancelled
        QCOMPARE(state.path(), before);
        state.folderPicked(QUrl::fromLocalFile(dir.path()));
        QCOMPARE(state.path(), QDir::toNativeSeparators(dir.path()));
        QCOMPARE(state.statusMessage(), u"Valid directory. Ready for storage."_qs);
    }
};

namespace {
struct SettingsRig {
    SettingsRig()
        : creds(clock)
        , http(Clock::system())
        , state(
              creds.credentials, http,
              [this]() -> QCoro::Task<void> {
                  ++signOuts;
                  co_return;
              },
              nullptr, ui.services()) {}
    ManualClock clock;
    CredentialRig creds;
    HttpClient http;
    RecordedUi ui;
    int signOuts = 0;
    SettingsViewState state;
};
} // namespace

// A store whose every read and write waits for the event loop, as a file or a
// keyring does.
class SlowStore final : public platform::SecureKeyValueStore {
public:
    QCoro::Task<std::optional<QString>> read(QString key) override {
        co_await QCoro::sleepFor(std::chrono::milliseconds(1));
        co_return co_await _inner.read(key);
    }
    QCoro::Task<void> write(QString key, QString value) override {
        co_await QCoro::sleepFor(std::chrono::milliseconds(1));
        co_await _inner.write(key, value);
    }
    QCoro::Task<void> remove(QString key) override {
        co_await QCoro::sleepFor(std::chrono::milliseconds(1));
        co_await _inner.remove(key);
    }

private:
    platform::MemorySecureStore _inner;
};

class SettingsViewStateTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The tab can go while it still reads the store (or saves the form): the
    // reads go on without touching it (a sanitizer build sees any touch).
    void closedWhileItReads() {
        ManualClock clock;
        auto store = std::make_shared<SlowStore>();
        SecureCredentialManager credentials(store, nullptr, platform::systemFolders(), clock);
        HttpClient http(Clock::system());
        for (int closeAfterTurns = 0; closeAfterTurns < 8; ++closeAfterTurns) {
            auto* state = new SettingsViewState(credentials, http, {}, nullptr, {});
            state->loadSettings();
            state->setHost(u"http://127.0.0.1:9/webdav/"_qs);
            state->setUser(u"u"_qs);
            state->setPassword(u"p"_qs);
            state->saveAndTestWebDav();
            for (int turn = 0; turn < closeAfterTurns; ++turn) {
                QTest::qWait(1);
            }
            delete state;
        }
        QTest::qWait(100); // what was under way ends without the screens
    }
    void accountRow_data() {
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<bool>("serverToServer");
        QTest::addColumn<QString>("clientId");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("subtitle");
        QTest::newRow("server-to-server with id")
            << true << true << u"abc123"_qs << u"Server-to-Server App"_qs
            << u"Client ID: abc123"_qs;
        QTest::newRow("browser without id")
            << true << false << QString() << u"Standard OAuth User"_qs
            << u"Connected to Zoom Cloud"_qs;
        QTest::newRow("not loaded") << false << false << QString() << u"Standard OAuth User"_qs
                                    << u"Connected to Zoom Cloud"_qs;
    }
    void accountRow() {
        QFETCH(bool, signedIn);
        QFETCH(bool, serverToServer);
        QFETCH(QString, clientId);
        SettingsRig rig;
        if (signedIn) {
            await(rig.creds.credentials.saveZoomTokens(u"access"_qs, clientId, u"secret"_qs, 3600,
                                                       serverToServer));
        }
        QCOMPARE(rig.state.folderSubtitle(), u"Loading directory..."_qs);
        await(rig.state.loadSettings());
        QTEST(rig.state.accountTitle(), "title");
        QTEST(rig.state.accountSubtitle(), "subtitle");
        QVERIFY(!rig.state.folderPath().isEmpty());
        QVERIFY(!rig.state.webDavEnabled());
    }

    void signOutIsStartedWithoutConfirmation() {
        SettingsRig rig;
        rig.state.signOut();
        QCOMPARE(rig.signOuts, 1);
    }

    // While transfers run or wait, a sign-out asks first; "Keep Signed In"
    // changes nothing, "Sign Out" goes on. With none it signs out at once.
    void signOutAsksWhileTransfersRun_data() {
        QTest::addColumn<int>("running");
        QTest::addColumn<QString>("question");
        QTest::newRow("none") << 0 << QString();
        QTest::newRow("one") << 1 << u"Sign out and stop 1 transfer?"_qs;
        QTest::newRow("three") << 3 << u"Sign out and stop 3 transfers?"_qs;
    }
    void signOutAsksWhileTransfersRun() {
        QFETCH(int, running);
        QFETCH(QString, question);
        SettingsRig rig;
        rig.state.setRunningTransfers([running]() -> QCoro::Task<int> { co_return running; });
        rig.state.signOut();
        if (question.isEmpty()) {
            QTRY_COMPARE(rig.signOuts, 1);
            QVERIFY(rig.state.signOutQuestion().isEmpty());
            return;
        }
        QTRY_COMPARE(rig.state.signOutQuestion(), question);
        QCOMPARE(rig.signOuts, 0);
        rig.state.signOut(); // asked already: once
        rig.state.answerSignOut(false);
        QVERIFY(rig.state.signOutQuestion().isEmpty());
        QCOMPARE(rig.signOuts, 0);
        rig.state.signOut();
        QTRY_COMPARE(rig.state.signOutQuestion(), question);
        rig.state.answerSignOut(true);
        QCOMPARE(rig.signOuts, 1);
        QVERIFY(rig.state.signOutQuestion().isEmpty());
    }

    void changeFolder() {
        QTemporaryDir dir;
        SettingsRig rig;
        await(rig.state.loadSettings());
        const QString before = rig.state.folderPath();
        QSignalSpy spy(&rig.state, &SettingsViewState::snackBarRequested);
        await(rig.state.runBrowseFolder(QUrl())); // cancelled
        QCOMPARE(rig.state.folderPath(), before);
        QCOMPARE(spy.size(), 0);
        const QString target = dir.filePath(u"new/archive"_qs);
        await(rig.state.runBrowseFolder(QUrl::fromLocalFile(target)));
        QVERIFY(QFileInfo(target).isDir());
        QCOMPARE(rig.state.folderPath(), target);
        QCOMPARE(await(rig.creds.credentials.getDownloadDirectory()), target);
        QCOMPARE(snacks(spy).value(0).text, u"Download folder updated successfully."_qs);
        QCOMPARE(snacks(spy).value(0).duration, 4000);
    }

    void openFolderCreatesAndReveals() {
        QTemporaryDir dir;
        SettingsRig rig;
        const QString target = dir.filePath(u"archive"_qs);
        await(rig.creds.credentials.saveDownloadDirectory(target));
        await(rig.state.loadSettings());
        rig.state.openFolderInFileManager();
        QVERIFY(QFileInfo(target).isDir());
        QCOMPARE(rig.ui.revealed, QStringList{target});
    }

    void webDavNeedsAllThreeFields_data() {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::newRow("blank host") << u"   "_qs << u"u"_qs << u"p"_qs;
        QTest::newRow("no user") << u"http://127.0.0.1:9/webdav/"_qs << QString() << u"p"_qs;
        QTest::newRow("no password") << u"http://127.0.0.1:9/webdav/"_qs << u"u"_qs << u" "_qs;
    }
    void webDavNeedsAllThreeFields() {
        QFETCH(QString, host);
        QFETCH(QString, user);
        QFETCH(QString, password);
        SettingsRig rig;
        rig.state.setHost(host);
        rig.state.setUser(user);
        rig.state.setPassword(password);
        QSignalSpy spy(&rig.state, &SettingsViewState::snackBarRequested);
        await(rig.state.runSaveAndTestWebDav());
        QVERIFY(!rig.state.verifying());
        QCOMPARE(snacks(spy).value(0).text, u"Host, Username, and Password are all required."_qs);
        QVERIFY(!await(rig.creds.credentials.getCredentials(WebDavStorage::kPrimaryId)));
    }

    // What is saved is what the backup engine uses, and the form comes back
    // filled; a server that refuses or cannot be reached is reported.
    void webDavSaveTestAndRestore() {
        WebDavServer server(WebDavServer::Kind::ApacheBasic);
        STOWLINE_REQUIRE_WEBDAV(server);
        const QString host = server.baseUrl().toString();
        {
            SettingsRig rig;
            rig.state.setWebDavEnabled(true);
            rig.state.setHost(u" "_qs + host);
            rig.state.setUser(WebDavServer::kUser);
            rig.state.setPassword(WebDavServer::kPassword);
            QSignalSpy spy(&rig.state, &SettingsViewState::snackBarRequested);
            auto task = rig.state.runSaveAndTestWebDav();
            QVERIFY(rig.state.verifying());
            await(std::move(task), 20000);
            QVERIFY(!rig.state.verifying());
            QCOMPARE(snacks(spy).value(0).text, webDavSavedMessage());
            QCOMPARE(snacks(spy).value(0).kind, int(SnackKind::Success));
            QCOMPARE(await(rig.creds.credentials.readPlain(WebDavStorage::kPrimaryUrlKey)),
                     std::optional<QString>(host));
            // The backup engine's fallback connects with it.
            WebDavStorage fallback(rig.http, QString::fromUtf8(build::fallbackWebDavUrl),
                                   std::chrono::seconds(10));
            await(fallback.connectPrimary(rig.creds.credentials));
            await(fallback.verify());

            // Opened again: the form is filled and switched on.
            SettingsViewState again(rig.creds.credentials, rig.http, {}, nullptr, {});
            await(again.loadSettings());
            QVERIFY(again.webDavEnabled());
            QCOMPARE(again.host(), host);
            QCOMPARE(again.user(), WebDavServer::kUser);
            QCOMPARE(again.password(), WebDavServer::kPassword);

            // Switched off: kept off, and the backup engine leaves the server alone.
            again.setWebDavEnabled(false);
            QTRY_COMPARE(await(rig.creds.credentials.readPlain(WebDavStorage::kEnabledKey)),
                         std::optional<QString>(u"false"_qs));
            SettingsViewState third(rig.creds.credentials, rig.http, {}, nullptr, {});
            await(third.loadSettings());
            QVERIFY(!third.webDavEnabled());
            QVERIFY_THROWS_EXCEPTION(std::exception,
                                     await(fallback.connectPrimary(rig.creds.credentials)));
        }
        {
            SettingsRig rig;
            rig.state.setHost(host);
            rig.state.setUser(WebDavServer::kUser);
            rig.state.setPassword(u"wrong-pass"_qs);
            QSignalSpy spy(&rig.state, &SettingsViewState::snackBarRequested);
            await(rig.state.runSaveAndTestWebDav(), 20000);
            const Snack snack = snacks(spy).value(0);
            QVERIFY2(snack.text.startsWith(u"WebDAV connection failed: "_qs),
                     qPrintable(snack.text));
            QVERIFY(snack.text.contains(u"refused"_qs));
            QVERIFY(!snack.text.contains(u"wrong-pass"_qs));
            QCOMPARE(snack.kind, int(SnackKind::Error));
        }
    }

    // The password travels readable only with Basic over plain http: the
    // form says so until a test shows the server uses Digest.
    void plainHttpWarning_data() {
        QTest::addColumn<QString>("host"); // "server": the test server's own address
        QTest::addColumn<int>("kind");     // -1: no test run
        QTest::addColumn<bool>("warned");
        QTest::newRow("https") << u"https://dav.example.com/"_qs << -1 << false;
        QTest::newRow("http, untested") << u"http://dav.example.com/"_qs << -1 << true;
        QTest::newRow("HTTP, untested") << u" HTTP://dav.example.com/"_qs << -1 << true;
        QTest::newRow("http, server uses Basic")
            << u"server"_qs << int(WebDavServer::Kind::ApacheBasic) << true;
        QTest::newRow("http, server uses Digest")
            << u"server"_qs << int(WebDavServer::Kind::ApacheDigest) << false;
    }
    void plainHttpWarning() {
        QFETCH(QString, host);
        QFETCH(int, kind);
        QFETCH(bool, warned);
        SettingsRig rig;
        std::unique_ptr<WebDavServer> server;
        if (kind >= 0) {
            server = std::make_unique<WebDavServer>(WebDavServer::Kind(kind));
            STOWLINE_REQUIRE_WEBDAV(*server);
            host = server->baseUrl().toString();
        }
        rig.state.setHost(host);
        rig.state.setUser(WebDavServer::kUser);
        rig.state.setPassword(WebDavServer::kPassword);
        if (server) {
            QSignalSpy spy(&rig.state, &SettingsViewState::snackBarRequested);
            await(rig.state.runSaveAndTestWebDav(), 20000);
            QCOMPARE(snacks(spy).value(0).kind, int(SnackKind::Success));
        }
        QCOMPARE(!rig.state.plainHttpWarning().isEmpty(), warned);
        if (warned) {
            QVERIFY(rig.state.plainHttpWarning().contains(u"readable"_qs));
        }
    }

    void unreachableServerIsNotReportedAsVerified() {
        SettingsRig rig;
        rig.state.setHost(u"http://127.0.0.1:9/webdav/"_qs); // the discard port: nothing listens
        rig.state.setUser(u"u"_qs);
        rig.state.setPassword(u"p"_qs);
        QSignalSpy spy(&rig.state, &SettingsViewState::snackBarRequested);
        await(rig.state.runSaveAndTestWebDav(), 20000);
        QVERIFY2(snacks(spy).value(0).text.startsWith(u"WebDAV connection failed: "_qs),
                 qPrintable(snacks(spy).value(0).text));
        // Saved all the same: the server may simply be offline now.
        QVERIFY(await(rig.creds.credentials.getCredentials(WebDavStorage::kPrimaryId)));
    }

    // None and WebDAV are stored as soon as they are chosen; S3 only by its
    // "Save and Test", so a half-filled form is never the tier in use.
    void remoteTierChoiceIsStored() {
        SettingsRig rig;
        await(rig.state.loadSettings());
        QCOMPARE(rig.state.remoteTier(), ui::RemoteTier::NoRemote);
        const auto stored = [&rig](const QString& key) {
            return await(rig.creds.credentials.readPlain(key)).value_or(u"<absent>"_qs);
        };
        rig.state.setRemoteTier(ui::RemoteTier::WebDavRemote);
        QVERIFY(rig.state.webDavEnabled());
        QTRY_COMPARE(stored(WebDavStorage::kEnabledKey), u"true"_qs);
        QCOMPARE(stored(RemoteTierSettings::kKindKey), u"webdav"_qs);
        rig.state.setRemoteTier(ui::RemoteTier::S3Remote);
        QVERIFY(!rig.state.webDavEnabled());
        QVERIFY(rig.state.remoteTierSubtitle().contains(u"S3-compatible bucket if local disk"_qs));
        rig.state.setS3Use(ui::RemoteUse::MirrorUse);
        QVERIFY(rig.state.remoteTierSubtitle().contains(u"off-site copy"_qs));
        QTest::qWait(10);
        QCOMPARE(stored(RemoteTierSettings::kKindKey), u"webdav"_qs);
        QCOMPARE(stored(WebDavStorage::kEnabledKey), u"true"_qs);
        rig.state.setRemoteTier(ui::RemoteTier::NoRemote);
        QTRY_COMPARE(stored(WebDavStorage::kEnabledKey), u"false"_qs);
        QCOMPARE(stored(RemoteTierSettings::kKindKey), u"none"_qs);
        QCOMPARE(rig.state.remoteTierSubtitle(),
                 u"Recordings are kept on the local drive only."_qs);
    }

    // "Save and Test": the form checked, the destination stored with its
    // key under the endpoint's origin (even when the check then fails, as
    // for WebDAV), the check's answer said without either key.
    void s3SaveAndTest_data() {
        QTest::addColumn<QString>("endpoint");
        QTest::addColumn<QString>("bucket");
        QTest::addColumn<QString>("secret");
        QTest::addColumn<QString>("check"); // "pass", "fail", "unset"
        QTest::addColumn<QString>("snack");
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("saved");
        const QString endpoint = u" https://s3.example.com "_qs;
        const int success = int(SnackKind::Success);
        const int error = int(SnackKind::Error);
        const int plain = int(SnackKind::Plain);
        const QString secret = u"wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY"_qs;
        QTest::newRow("checked") << endpoint << u"recordings"_qs << secret << u"pass"_qs
                                 << s3SavedMessage() << success << true;
        QTest::newRow("refused by the server")
            << endpoint << u"recordings"_qs << secret << u"fail"_qs
            << u"S3 connection failed: The server refused the key … (signature …)"_qs << error
            << true;
        QTest::newRow("no check") << endpoint << u"recordings"_qs << secret << u"unset"_qs
                                  << u"S3 connection failed: No S3 check is available"_qs << error
                                  << true;
        QTest::newRow("no secret")
            << endpoint << u"recordings"_qs << u"  "_qs << u"pass"_qs
            << u"Endpoint URL, Bucket, Access Key ID, and Secret Access Key are all required."_qs
            << plain << false;
        QTest::newRow("no bucket")
            << endpoint << QString() << secret << u"pass"_qs
            << u"Endpoint URL, Bucket, Access Key ID, and Secret Access Key are all required."_qs
            << plain << false;
        QTest::newRow("bad bucket")
            << endpoint << u"My_Recordings"_qs << secret << u"pass"_qs
            << u"S3 settings not saved: A bucket name has only lowercase letters, digits, dots "
               "and hyphens."_qs
            << error << false;
        QTest::newRow("a key in the endpoint")
            << u"https://AKIDEXAMPLE:hunter2@s3.example.com"_qs << u"recordings"_qs << secret
            << u"pass"_qs
            << u"S3 settings not saved: The S3 endpoint must not hold a user name or key: give "
               "the access key in its own fields, which keep it in the secure store."_qs
            << error << false;
    }
    void s3SaveAndTest() {
        QFETCH(QString, endpoint);
        QFETCH(QString, bucket);
        QFETCH(QString, secret);
        QFETCH(QString, check);
        QFETCH(bool, saved);
        SettingsRig rig;
        await(rig.state.loadSettings());
        const QString keyId = u"AKIDEXAMPLE"_qs;
        int checks = 0;
        RemoteTierSettings checked;
        S3Keys checkedKeys;
        if (check != u"unset") {
            rig.state.setS3Test([&, check](RemoteTierSettings settings, QString id,
                                           QString key) -> QCoro::Task<void> {
                ++checks;
                checked = settings;
                checkedKeys = S3Keys{id, key};
                if (check == u"fail") {
                    throw AppError(u"The server refused the key "_qs + id + u" (signature "_qs +
                                   key + u")"_qs);
                }
                co_return;
            });
        }
        rig.state.setRemoteTier(ui::RemoteTier::S3Remote);
        rig.state.setS3Endpoint(endpoint);
        rig.state.setS3Region(QString()); // the default
        rig.state.setS3Bucket(bucket);
        rig.state.setS3Prefix(u" team/zoom/ "_qs);
        rig.state.setS3Addressing(ui::BucketAddressing::VirtualHosted);
        rig.state.setS3Use(ui::RemoteUse::MirrorUse);
        rig.state.setS3KeyId(u" "_qs + keyId);
        rig.state.setS3Secret(secret);
        QSignalSpy spy(&rig.state, &SettingsViewState::snackBarRequested);
        bool sawVerifying = false;
        QObject::connect(&rig.state, &SettingsViewState::changed,
                         [&]() { sawVerifying = sawVerifying || rig.state.s3Verifying(); });
        await(rig.state.runSaveAndTestS3());
        QVERIFY(sawVerifying);
        QVERIFY(!rig.state.s3Verifying());
        QCOMPARE(snacks(spy).size(), 1);
        QTEST(snacks(spy).value(0).text, "snack");
        QTEST(snacks(spy).value(0).kind, "kind");
        QVERIFY(!snacks(spy).value(0).text.contains(u"hunter2"_qs));

        const RemoteTierSettings stored = await(RemoteTierSettings::load(rig.creds.credentials));
        const auto keys = await(RemoteTierSettings::loadS3Keys(rig.creds.credentials,
                                                               u"https://s3.example.com:443"_qs));
        if (!saved) {
            QCOMPARE(stored.kind, RemoteTierKind::None);
            QVERIFY(stored.bucket.isEmpty());
            QVERIFY(!keys);
            QCOMPARE(checks, 0);
            return;
        }
        QCOMPARE(checks, check == u"unset" ? 0 : 1);
        RemoteTierSettings expected;
        expected.kind = RemoteTierKind::S3;
        expected.use = RemoteTierUse::Mirror;
        expected.endpoint = u"https://s3.example.com"_qs;
        expected.bucket = u"recordings"_qs;
        expected.prefix = u"team/zoom"_qs;
        expected.addressing = S3Addressing::VirtualHosted;
        QCOMPARE(stored, expected);
        if (checks > 0) {
            QCOMPARE(checked, expected);
            QCOMPARE(checkedKeys, (S3Keys{keyId, secret}));
        }
        QCOMPARE(keys, std::optional<S3Keys>(S3Keys{keyId, secret}));
        // The backup engine's WebDAV tier is off while S3 is chosen.
        QCOMPARE(await(rig.creds.credentials.readPlain(WebDavStorage::kEnabledKey)),
                 std::optional<QString>(u"false"_qs));
        // The form as stored.
        QCOMPARE(rig.state.s3Prefix(), u"team/zoom"_qs);
        QCOMPARE(rig.state.s3Region(), u"us-east-1"_qs);

        // Opened again: S3 chosen, the form filled, its key too.
        SettingsViewState again(rig.creds.credentials, rig.http, {}, nullptr, {});
        await(again.loadSettings());
        QCOMPARE(again.remoteTier(), ui::RemoteTier::S3Remote);
        QCOMPARE(again.s3FormSettings(), expected);
        QCOMPARE(again.s3Use(), ui::RemoteUse::MirrorUse);
        QCOMPARE(again.s3Addressing(), ui::BucketAddressing::VirtualHosted);
        QCOMPARE(again.s3KeyId(), keyId);
        QCOMPARE(again.s3Secret(), secret);
    }

    void s3PlainHttpWarning_data() {
        QTest::addColumn<QString>("endpoint");
        QTest::addColumn<bool>("warned");
        QTest::newRow("https") << u"https://s3.example.com"_qs << false;
        QTest::newRow("http") << u" HTTP://127.0.0.1:7480"_qs << true;
        QTest::newRow("empty") << QString() << false;
    }
    void s3PlainHttpWarning() {
        QFETCH(QString, endpoint);
        QFETCH(bool, warned);
        SettingsRig rig;
        rig.state.setS3Endpoint(endpoint);
        QCOMPARE(!rig.state.s3PlainHttpWarning().isEmpty(), warned);
    }
};

class LegalAndHelpStateTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void opensTheShownTabsPage_data() {
        QTest::addColumn<int>("initial");
        QTest::addColumn<int>("switchTo"); // -1: stay
        QTest::addColumn<QString>("path");
        QTest::newRow("user guide") << 0 << -1 << u"/docs"_qs;
        QTest::newRow("support") << 3 << -1 << u"/support"_qs;
        QTest::newRow("privacy, swiped to terms") << 1 << 2 << u"/terms"_qs;
    }
    void opensTheShownTabsPage() {
        QFETCH(int, initial);
        QFETCH(int, switchTo);
        RecordedUi ui;
        LegalAndHelpState state(LegalTab(initial), ui.services());
        QCOMPARE(int(state.currentTab()), initial);
        if (switchTo >= 0) {
            state.setCurrentTab(LegalTab(switchTo));
        }
        state.openCurrentTabInBrowser();
        QCOMPARE(ui.opened.size(), 1);
        QTEST(ui.opened.first().path(), "path");
        QCOMPARE(ui.opened.first().host(), QUrl(QString::fromUtf8(build::website)).host());
    }

    void pagesHoldTheBuiltInTexts() {
        LegalAndHelpState state(LegalTab::Documentation, {});
        QCOMPARE(state.tabTitles(), (QStringList{u"User Guide"_qs, u"Privacy Policy"_qs,
                                                 u"Terms of Use"_qs, u"Help & Support"_qs}));
        const QList<HelpPage> pages = state.pages();
        QCOMPARE(pages.size(), 4);
        auto headings = [&](int tab) {
            QStringList out;
            for (const HelpBlock& block : pages.at(tab).blocks) {
                if (block.heading) {
                    out.append(block.text);
                }
            }
            return out;
        };
        QCOMPARE(headings(0).size(), 4);
        QCOMPARE(headings(0).first(), u"1. Prerequisites"_qs);
        QCOMPARE(headings(1), QStringList{u"Local-First, Zero-Knowledge Privacy"_qs});
        QCOMPARE(headings(2), QStringList{u"Terms of Use Summary"_qs});
        QCOMPARE(headings(3), QStringList{u"Direct Support & Help Center"_qs});
        const QString support = pages.at(3).blocks.value(1).text;
        QVERIFY(support.contains(QString::fromUtf8(build::supportEmail)));
        QVERIFY(support.contains(u"\"Invalid client_id\""_qs));
        // The redirect address the app sends (and copies), not the web site.
        QVERIFY2(support.contains(u"redirect URL ("_qs +
                                  ZoomEndpoints::current().redirectUri.toString() + u")"_qs),
                 qPrintable(support));
    }

    // The build the user runs: the project's version and the commit it was
    // built from, as --version prints them.
    void showsTheVersionAndCommit() {
        LegalAndHelpState state(LegalTab::Documentation, {});
        const QString text = state.property("versionText").toString();
        const QRegularExpression form(
            u"^Version (.+) \\(commit ([0-9a-f]{12}(-modified)?|unknown)\\)$"_qs);
        const auto match = form.match(text);
        QVERIFY2(match.hasMatch(), qPrintable(text));
        QCOMPARE(match.captured(1), QString::fromUtf8(build::version));
    }
};

STOWLINE_TEST(AuthViewStateTest)
STOWLINE_TEST(DownloadLocationViewStateTest)
STOWLINE_TEST(SettingsViewStateTest)
STOWLINE_TEST(LegalAndHelpStateTest)
#include "test_view_states.moc"
