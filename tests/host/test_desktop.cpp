// The desktop app end to end, in a real window on the X server of the test
// run (Xvfb with a tray host under CI): sign-in through the browser route
// against the Zoom sandbox, the folder screen, the main screen and its tabs,
// the legal dialog, the tray's quit question, hiding to the tray and quitting
// through the tray. Writes a PNG of every screen and state, light and dark,
// 1280 and 560 pixels wide, into the build tree.
#include "host/engine_window.h"
#include "host/host_runtime.h"
#include "platform/url_launcher.h"
#include "support/test_registry.h"
#include "support/zoom_sandbox_fixture.h"

#include "engine/native_module_registry.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QMenu>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QQmlContext>
#include <QQuickItem>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTest>
#include <QUrlQuery>
#include <QVariantAnimation>

using namespace stowline;
using namespace stowline::test;

namespace {
// The browser: follows the sandbox's authorize page to the redirect URI and
// hands the callback to the running instance, as the redirect page and a
// second start of the app would.
class BrowserStandIn final : public platform::UrlLauncher {
public:
    std::function<void(const QString&)> deliver;
    QList<QUrl> opened;
    bool openUrl(const QUrl& url) override {
        opened.append(url);
        QNetworkRequest request(url);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                             QNetworkRequest::ManualRedirectPolicy);
        QNetworkReply* reply = _network.get(request);
        QObject::connect(reply, &QNetworkReply::finished, reply, [this, reply]() {
            reply->deleteLater();
            const QUrl location = QUrl::fromEncoded(reply->rawHeader("Location"));
            if (deliver && location.isValid()) {
                deliver(ZoomSandbox::callbackFor(location));
            }
        });
        return true;
    }

private:
    QNetworkAccessManager _network;
};
} // namespace

class DesktopTest : public QObject {
    Q_OBJECT
    std::unique_ptr<ZoomSandbox> _sandbox;
    std::unique_ptr<host::HostRuntime> _runtime;
    std::shared_ptr<BrowserStandIn> _browser;
    QString _shots;

    host::EngineWindow* window() const { return _runtime->window(); }
    QObject* shell() const {
        return window()->rootContext()->contextProperty(QStringLiteral("shell")).value<QObject*>();
    }
    QObject* theme() const {
        return window()
            ->rootContext()
            ->contextProperty(QStringLiteral("themeController"))
            .value<QObject*>();
    }
    QObject* screen() const { return shell()->property("screen").value<QObject*>(); }
    QObject* tabScreen() const { return shell()->property("tabScreen").value<QObject*>(); }
    int flow() const { return shell()->property("flowState").toInt(); }

    // Items made by loaders and repeaters are found through the visual tree.
    static QQuickItem* findItem(QQuickItem* root, const QString& name) {
        if (!root) {
            return nullptr;
        }
        if (root->objectName() == name && root->isVisible()) {
            return root;
        }
        for (QQuickItem* child : root->childItems()) {
            if (QQuickItem* found = findItem(child, name)) {
                return found;
            }
        }
        return nullptr;
    }

    // Any object by name below an item, through the visual tree and the
    // objects each item holds (dialogs are not items).
    static QObject* findObject(QQuickItem* root, const QString& name) {
        if (!root) {
            return nullptr;
        }
        if (QObject* direct = root->findChild<QObject*>(name, Qt::FindDirectChildrenOnly)) {
            return direct;
        }
        for (QQuickItem* child : root->childItems()) {
            if (QObject* found = findObject(child, name)) {
                return found;
            }
        }
        return nullptr;
    }

    void settle() {
        // A few frames: layouts, loaders and the theme's fade are done.
        for (int i = 0; i < 3; ++i) {
            QSignalSpy frame(window(), &QQuickWindow::frameSwapped);
            window()->update();
            frame.wait(1000);
        }
        QTest::qWait(50);
    }
    void setDark(bool dark) {
        theme()->setProperty("dark", dark);
        if (auto* animation = theme()->findChild<QVariantAnimation*>()) {
            animation->setCurrentTime(animation->duration()); // the end of the fade
        }
    }
    // PNGs of the state on screen in both themes and both widths.
    // A left click in the middle of a visible item found by its name.
    void clickItem(const QString& name) {
        QQuickItem* item = findItem(window()->rootObject(), name);
        QVERIFY2(item && item->isVisible(), qPrintable(name));
        const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        QTest::mouseClick(window(), Qt::LeftButton, {}, centre.toPoint());
    }

    void shoot(const QString& name) {
        for (bool dark : {false, true}) {
            setDark(dark);
            for (int width : {1280, 560}) {
                window()->resize(width, host::EngineWindow::kHeight);
                QTRY_COMPARE(shell()->property("windowWidth").toInt(), width);
                settle();
                const QImage image = window()->grabWindow();
                QVERIFY(!image.isNull());
                const QString file = QStringLiteral("%1/%2-%3-%4.png")
                                         .arg(_shots, name, dark ? u"dark"_qs : u"light"_qs)
                                         .arg(width);
                QVERIFY(image.save(file));
            }
        }
        setDark(false);
        window()->resize(host::EngineWindow::kWidth, host::EngineWindow::kHeight);
        settle();
    }

private Q_SLOTS:
    void initTestCase() {
        if (qEnvironmentVariableIsEmpty("DISPLAY") &&
            qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
            if (qEnvironmentVariableIsEmpty("CI")) {
                QSKIP("no display (run under Xvfb)");
            }
            QFAIL("no display: the test script starts Xvfb");
        }
        _shots = QStringLiteral(STOWLINE_SCREENSHOT_DIR);
        QDir(_shots).removeRecursively();
        QVERIFY(QDir().mkpath(_shots));
        _sandbox = std::make_unique<ZoomSandbox>();
        QVERIFY(_sandbox->isReady());
        qputenv("STOWLINE_ZOOM_OAUTH_BASE", _sandbox->baseUrl().toString().toUtf8());
        qputenv("STOWLINE_ZOOM_API_BASE", _sandbox->baseUrl().toString().toUtf8());
        _runtime = std::make_unique<host::HostRuntime>(QStringList{});
        _browser = std::make_shared<BrowserStandIn>();
        host::HostRuntime* runtime = _runtime.get();
        _browser->deliver = [runtime](const QString& uri) { runtime->onForwardedUri(uri); };
        _runtime->modules().add<platform::UrlLauncher>(QStringLiteral("url_launcher"), _browser);
    }

    void windowAppearsWithTheTrayIcon() {
        QVERIFY(_runtime->start(QStringLiteral(STOWLINE_APP_MODULE_DIR)));
        QCOMPARE(window()->title(), u"Stowline"_qs);
        QCOMPARE(window()->size(), QSize(1280, 720));
        QTRY_VERIFY(window()->trayIconPresent());
        QVERIFY(window()->isVisible());
        if (!qEnvironmentVariableIsEmpty("CI")) {
            // The test script runs a tray host: the icon really shows.
            QTRY_VERIFY(QSystemTrayIcon::isSystemTrayAvailable());
            QVERIFY(window()->trayIcon()->isVisible());
        }
        const QStringList menu = [this]() {
            QStringList texts;
            for (QAction* action : window()->trayMenu()->actions()) {
                texts.append(action->isSeparator() ? u"-"_qs : action->text());
            }
            return texts;
        }();
        QCOMPARE(menu, (QStringList{u"Open Stowline"_qs, u"-"_qs, u"Close / Exit"_qs}));
        QTRY_COMPARE(flow(), 1); // the sign-in screen
    }

    void signInScreens() {
        QObject* auth = screen();
        QVERIFY(auth);
        QTRY_VERIFY(!auth->property("clientId").toString().isEmpty());
        shoot(u"01-sign-in"_qs);
        auth->setProperty("serverToServerOpen", true);
        QVERIFY(QMetaObject::invokeMethod(auth, "loginServerToServer"));
        QTRY_VERIFY(!auth->property("errorMessage").toString().isEmpty());
        shoot(u"02-sign-in-error-server-to-server"_qs);
        auth->setProperty("serverToServerOpen", false);
        // The browser route: the stand-in browser brings the callback back.
        auth->setProperty("clientId", _sandbox->clientId());
        auth->setProperty("clientSecret", _sandbox->clientSecret());
        _browser->deliver = nullptr; // first, stay on the waiting panel
        QVERIFY(QMetaObject::invokeMethod(auth, "loginWithBrowser"));
        QTRY_VERIFY2(auth->property("waitingForBrowser").toBool(),
                     qPrintable(auth->property("errorMessage").toString()));
        shoot(u"03-sign-in-waiting-for-browser"_qs);
        QCOMPARE(_browser->opened.size(), 1);
        // The browser never hands the code back: the user pastes it while the
        // sign-in still waits.
        settle();
        clickItem(u"troubleHeader"_qs);
        settle();
        QQuickItem* complete = findItem(window()->rootObject(), u"completeWithCode"_qs);
        QVERIFY(complete);
        QVERIFY(!complete->isEnabled()); // nothing pasted yet
        QQuickItem* field = findItem(window()->rootObject(), u"codeField"_qs);
        QVERIFY(field);
        auto* input = field->property("input").value<QQuickItem*>();
        QVERIFY(input);
        input->forceActiveFocus();
        const QString callback = ZoomSandbox::clickSynchronously(_browser->opened.first());
        QVERIFY(!callback.isEmpty());
        for (const char c : callback.toLatin1()) {
            QTest::keyClick(window(), c);
        }
        QTRY_COMPARE(auth->property("code").toString(), callback);
        QTRY_VERIFY(complete->isEnabled());
        QVERIFY(auth->property("waitingForBrowser").toBool());
        shoot(u"03b-sign-in-pasted-code"_qs);
        clickItem(u"completeWithCode"_qs);
        QTRY_COMPARE(flow(), 2); // the folder screen
    }

    void folderScreen() {
        QObject* location = screen();
        QTRY_VERIFY(!location->property("loading").toBool());
        shoot(u"04-download-location"_qs);
        location->setProperty("path", u"   "_qs);
        shoot(u"05-download-location-empty"_qs);
        // "Browse": the folder dialog opens (the desktop's own, or Qt's when
        // the desktop offers none) and a cancel changes nothing.
        QObject* picker = findObject(window()->rootObject(), u"folderPicker"_qs);
        QVERIFY(picker);
        QVERIFY(QMetaObject::invokeMethod(picker, "open"));
        QTRY_VERIFY(picker->property("visible").toBool());
        shoot(u"06-folder-picker"_qs);
        QVERIFY(QMetaObject::invokeMethod(picker, "reject"));
        QTRY_VERIFY(!picker->property("visible").toBool());
        QCOMPARE(location->property("path").toString(), u"   "_qs);
        const QString archive = QDir::temp().filePath(u"archive/Stowline"_qs);
        location->setProperty("path", archive);
        QVERIFY(QMetaObject::invokeMethod(location, "confirmLocation"));
        QTRY_COMPARE(flow(), 3);
        QVERIFY(QFileInfo(archive).isDir());
    }

    // The rail (wide) and the bottom bar (narrow) switch tabs when clicked.
    void navigationByClicks() {
        auto click = [this](const QString& name) {
            QQuickItem* item = findItem(window()->rootObject(), name);
            QVERIFY2(item && item->isVisible(), qPrintable(name));
            const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
            QTest::mouseClick(window(), Qt::LeftButton, {}, centre.toPoint());
        };
        settle();
        click(u"rail_1"_qs);
        QTRY_COMPARE(shell()->property("selectedTab").toInt(), 1);
        window()->resize(560, host::EngineWindow::kHeight);
        QTRY_VERIFY(!shell()->property("wide").toBool());
        settle();
        click(u"bottom_2"_qs);
        QTRY_COMPARE(shell()->property("selectedTab").toInt(), 2);
        window()->resize(host::EngineWindow::kWidth, host::EngineWindow::kHeight);
        QTRY_VERIFY(shell()->property("wide").toBool());
    }

    void mainScreenTabs() {
        const QStringList names{u"recordings"_qs, u"downloads"_qs, u"audit-report"_qs,
                                u"settings"_qs};
        for (int tab = 0; tab < 4; ++tab) {
            shell()->setProperty("selectedTab", tab);
            QTRY_COMPARE(shell()->property("selectedTab").toInt(), tab);
            shoot(QStringLiteral("1%1-tab-%2").arg(tab).arg(names[tab]));
        }
        QObject* settings = tabScreen();
        settings->setProperty("webDavEnabled", true);
        settings->setProperty("host", u"https://cloud.example.com/remote.php/webdav/"_qs);
        shoot(u"14-settings-webdav"_qs);
        QMetaObject::invokeMethod(shell(), "legalDialogRequested", Q_ARG(int, 1));
        shoot(u"15-legal-and-help"_qs);
        // Its close button.
        QObject* legal = window()->rootObject()->findChild<QObject*>(u"legalDialog"_qs);
        QVERIFY(legal);
        QVERIFY(QMetaObject::invokeMethod(legal, "close"));
        QTRY_VERIFY(!window()->rootObject()->findChild<QObject*>(u"legalDialog"_qs));
        QMetaObject::invokeMethod(shell(), "quitConfirmationRequested", Q_ARG(int, 999),
                                  Q_ARG(int, 3));
        shoot(u"16-tray-quit-question"_qs);
        QMetaObject::invokeMethod(shell(), "answerQuit", Q_ARG(int, 999), Q_ARG(int, 0));
        QMetaObject::invokeMethod(shell(), "showSnackBar",
                                  Q_ARG(QString, u"Download folder updated successfully."_qs),
                                  Q_ARG(int, 60000), Q_ARG(int, 0));
        shoot(u"17-snack-bar"_qs);
    }

    void closeHidesAndTheTrayBringsBack() {
        window()->close();
        QTRY_VERIFY(!window()->isVisible());
        QVERIFY(window()->trayIconPresent());
        window()->openFromTray();
        QTRY_VERIFY(window()->isVisible());
        // "Minimize to Tray Now" on the Settings tab.
        shell()->setProperty("selectedTab", 3);
        QTRY_VERIFY(tabScreen());
        QVERIFY(QMetaObject::invokeMethod(tabScreen(), "minimizeToTray"));
        QTRY_VERIFY(!window()->isVisible());
        QVERIFY(window()->trayIconPresent());
    }

    // "Close / Exit" with nothing running: the app quits without asking.
    void quitThroughTheTray() {
        QSignalSpy quitting(window(), &host::EngineWindow::quitting);
        window()->exitFromTray();
        QTRY_COMPARE(quitting.size(), 1);
        QVERIFY(!window()->trayIconPresent());
        QVERIFY(!window()->isVisible());
    }

    void cleanupTestCase() { _runtime.reset(); }
};

STOWLINE_TEST(DesktopTest)
#include "test_desktop.moc"
