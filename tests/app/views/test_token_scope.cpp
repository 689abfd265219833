// Zoom's bearer token and its renewal belong to Zoom's API host alone. Checked
// through the app's own wiring (the coordinator's services and the Settings
// tab the shell makes) against the Zoom stand-in and real WebDAV servers.
#include "account/auth_service.h"
#include "account/secure_credential_manager.h"
#include "backup/download_manager.h"
#include "base/clock.h"
#include "catalogue/zoom_api_layer.h"
#include "database/database.h"
#include "engine/engine_context.h"
#include "platform/memory_secure_store.h"
#include "presentation/views/app_shell.h"
#include "presentation/views/settings_view_state.h"
#include "shell/stowline_app.h"
#include "support/await.h"
#include "support/test_registry.h"
#include "support/webdav_server_fixture.h"
#include "support/zoom_sandbox_fixture.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace stowline;
using namespace stowline::test;

namespace {
struct WiredApp {
    QTemporaryDir dir;
    engine::NativeModuleRegistry modules;
    engine::EngineContext context{nullptr, &modules, nullptr};
    std::shared_ptr<platform::SecureKeyValueStore> store =
        std::make_shared<platform::MemorySecureStore>();
    AppDatabase database{std::make_unique<DatabaseConnection>([this]() {
        return DatabaseConnection::Location{dir.filePath(QStringLiteral("db.sqlite")),
                                            QDir::tempPath()};
    })};
    std::unique_ptr<StowlineAppCoordinator> coordinator;
    std::unique_ptr<AppShell> shell;

    WiredApp() {
        modules.add<platform::SecureKeyValueStore>(QStringLiteral("secure_storage"), store);
        coordinator = std::make_unique<StowlineAppCoordinator>(database, context, Clock::system());
        coordinator->start();
        shell = std::make_unique<AppShell>(*coordinator, UiServices{});
    }
};

QJsonArray entriesWhere(const QJsonArray& log, const std::function<bool(const QJsonObject&)>& f) {
    QJsonArray out;
    for (const QJsonValue& entry : log) {
        if (f(entry.toObject())) {
            out.append(entry);
        }
    }
    return out;
}
} // namespace

class TokenScopeTest : public QObject {
    Q_OBJECT
    std::unique_ptr<ZoomSandbox> _sandbox;
    QByteArray _oauthBase, _apiBase;

private Q_SLOTS:
    void initTestCase() {
        _sandbox = std::make_unique<ZoomSandbox>();
        QVERIFY(_sandbox->isReady());
        _oauthBase = qgetenv("STOWLINE_ZOOM_OAUTH_BASE");
        _apiBase = qgetenv("STOWLINE_ZOOM_API_BASE");
        qputenv("STOWLINE_ZOOM_OAUTH_BASE", _sandbox->baseUrl().toString().toUtf8());
        qputenv("STOWLINE_ZOOM_API_BASE", _sandbox->baseUrl().toString().toUtf8());
    }
    void cleanupTestCase() {
        qputenv("STOWLINE_ZOOM_OAUTH_BASE", _oauthBase);
        qputenv("STOWLINE_ZOOM_API_BASE", _apiBase);
    }

    // Which Authorization each origin sees: Zoom's API host the bearer token,
    // the CDN a redirect leads to nothing, the WebDAV server its own
    // Basic/Digest sign-in (a bearer token there would be refused); and a
    // WebDAV refusal renews nothing at Zoom.
    void authorizationByOrigin_data() {
        QTest::addColumn<int>("kind");
        QTest::newRow("WebDAV with Basic") << int(WebDavServer::Kind::ApacheBasic);
        QTest::newRow("WebDAV with Digest") << int(WebDavServer::Kind::ApacheDigest);
    }
    void authorizationByOrigin() {
        QFETCH(int, kind);
        WebDavServer dav{WebDavServer::Kind(kind)};
        STOWLINE_REQUIRE_WEBDAV(dav);
        WiredApp app;
        QTRY_VERIFY(app.coordinator->flowState() != AppFlowState::loading);
        const AuthResult signedIn = await(app.coordinator->authService().authenticateServerToServer(
            _sandbox->accountId(), _sandbox->clientId(), _sandbox->clientSecret()));
        QVERIFY2(signedIn.isSuccess, qPrintable(signedIn.errorMessage.value_or(QString())));
        const auto token = await(app.coordinator->credentialManager().getValidAccessToken());
        QVERIFY(token && !token->isEmpty());
        QVERIFY(_sandbox->reset());

        // Zoom's API host, and a file whose download redirects to the CDN.
        const QList<ZoomMeetingRecord> meetings =
            await(app.coordinator->zoomApi().listRecordings());
        QVERIFY(!meetings.isEmpty());
        const ZoomMeetingRecord* meeting = nullptr;
        for (const ZoomMeetingRecord& m : meetings) {
            if (!m.recordingFiles().isEmpty()) {
                meeting = &m;
                break;
            }
        }
        QVERIFY(meeting);
        const ZoomRecordingFile& file = meeting->recordingFiles().first();
        const QString local = app.dir.filePath(QStringLiteral("archive/file.bin"));
        await(app.coordinator->downloadManager().downloadRecording(
                  {meeting->id(), file.id(), local, file.fileSize(), meeting->uuid()}),
              60000);
        QCOMPARE(QFileInfo(local).size(), file.fileSize());

        const QJsonArray log = _sandbox->requestLog();
        const QJsonArray api = entriesWhere(log, [](const QJsonObject& e) {
            return e.value(u"path").toString().startsWith(u"/v2/");
        });
        QVERIFY(!api.isEmpty());
        for (const QJsonValue& e : api) {
            QCOMPARE(e[u"authorization_scheme"].toString(), u"bearer"_qs);
        }
        const QJsonArray cdn = entriesWhere(
            log, [](const QJsonObject& e) { return e.value(u"port").toString() == u"cdn"; });
        QVERIFY(!cdn.isEmpty());
        for (const QJsonValue& e : cdn) {
            QCOMPARE(e[u"authorization_present"].toBool(), false);
        }

        // The Settings tab as the shell makes it, against the WebDAV server.
        QVERIFY(_sandbox->reset());
        app.shell->selectTab(AppShell::Settings);
        auto* settings = qobject_cast<SettingsViewState*>(app.shell->tabScreen());
        QVERIFY(settings);
        settings->setHost(dav.baseUrl().toString());
        settings->setUser(WebDavServer::kUser);
        settings->setPassword(WebDavServer::kPassword);
        QSignalSpy snacks(settings, &SettingsViewState::snackBarRequested);
        await(settings->runSaveAndTestWebDav(), 20000);
        QCOMPARE(snacks.value(0).value(0).toString(), webDavSavedMessage());

        // A refused password: the WebDAV server's 401 is its own affair.
        settings->setPassword(u"not-the-password"_qs);
        await(settings->runSaveAndTestWebDav(), 20000);
        QVERIFY2(snacks.value(1).value(0).toString().startsWith(u"WebDAV connection failed: "_qs),
                 qPrintable(snacks.value(1).value(0).toString()));
        QVERIFY(_sandbox->requestLog().isEmpty()); // nothing went to Zoom: no renewal
        QCOMPARE(await(app.coordinator->credentialManager().getValidAccessToken()), token);
    }
};

STOWLINE_TEST(TokenScopeTest)
#include "test_token_scope.moc"
