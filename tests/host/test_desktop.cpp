// The desktop app end to end, in a real window on the X server of the test
// run (Xvfb with a tray host under CI): sign-in through the browser route
// against the Zoom sandbox, the folder screen, the main screen and its tabs,
// the legal dialog, the Recordings tab backing up files from the stand-in, the
// tray's quit question, hiding to the tray and quitting through the tray. Writes a PNG of every
// screen and state, light and dark, 1280 and 560 pixels wide, into the build tree.
#include "host/engine_window.h"
#include "host/host_runtime.h"
#include "platform/url_launcher.h"
#include "support/test_registry.h"
#include "support/zoom_sandbox_fixture.h"

#include "engine/native_module_registry.h"

#include <QAbstractItemModel>
#include <QAction>
#include <QClipboard>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QMenu>
#include <QMetaProperty>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickItem>
#include <QSequentialIterable>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QTest>
#include <QUrlQuery>
#include <QVariantAnimation>
#include <functional>

#include <sqlite3.h>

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
    // The app's objects that the screens read as singletons of the Stowline module.
    QObject* singleton(const char* name) const {
        return window()->engine()->singletonInstance<QObject*>(qmlTypeId("Stowline", 1, 0, name));
    }
    QObject* shell() const { return singleton("AppShell"); }
    QObject* theme() const { return singleton("ThemeController"); }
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

    // Asks for a frame and waits until one was shown (at most `timeoutMs`).
    // The render thread reports frames: they are counted on this thread
    // (queued), so nothing of a finished wait is touched from there.
    void nextFrame(int timeoutMs) {
        QObject receiver;
        bool swapped = false;
        connect(
            window(), &QQuickWindow::frameSwapped, &receiver, [&swapped]() { swapped = true; },
            Qt::QueuedConnection);
        window()->update();
        QElapsedTimer waited;
        waited.start();
        while (!swapped && waited.elapsed() < timeoutMs) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
    }

    void settle() {
        // A few frames: layouts, loaders and the theme's fade are done.
        for (int i = 0; i < 3; ++i) {
            nextFrame(1000);
        }
        QTest::qWait(50);
        waitForPopups();
    }
    // Open dialogs and menus have finished fading in: a screenshot never
    // shows the page through them.
    void waitForPopups() {
        // (Waiting runs the event loop, which may delete any of them.)
        QList<QPointer<QObject>> popups;
        for (QObject* object : window()->rootObject()->findChildren<QObject*>()) {
            if (object->inherits("QQuickPopup")) {
                popups.append(object);
            }
        }
        for (const QPointer<QObject>& popup : std::as_const(popups)) {
            if (!popup || !popup->property("visible").toBool()) {
                continue;
            }
            // Fully in, or (closing) fully gone.
            const auto settled = [&popup]() {
                return !popup || !popup->property("visible").toBool() ||
                       (popup->property("opened").toBool() &&
                        popup->property("opacity").toReal() == 1.0);
            };
            QTRY_VERIFY(settled());
        }
        nextFrame(1000);
    }
    void setDark(bool dark) {
        theme()->setProperty("dark", dark);
        if (auto* animation = theme()->findChild<QVariantAnimation*>()) {
            animation->setCurrentTime(animation->duration()); // the end of the fade
        }
    }
    // A left click in the middle of a visible item found by its name.
    void clickItem(const QString& name) {
        QQuickItem* item = findItem(window()->rootObject(), name);
        QVERIFY2(item && item->isVisible(), qPrintable(name));
        clickItem(item);
    }

    // The window as it is now, as <name>-<light|dark>-<width>.png.
    void saveShot(const QString& name, bool dark, int width) {
        const QImage image = window()->grabWindow();
        QVERIFY(!image.isNull());
        const QString file = QStringLiteral("%1/%2-%3-%4.png")
                                 .arg(_shots, name, dark ? u"dark"_qs : u"light"_qs)
                                 .arg(width);
        QVERIFY(image.save(file));
    }

    // PNGs of the state on screen in both themes and both widths.
    void shoot(const QString& name) {
        shootTab(name, []() {});
    }

    // Like shoot(), with `prepare` run after each resize to bring the screen
    // to the state to show.
    void shootTab(const QString& name, const std::function<void()>& prepare) {
        for (bool dark : {false, true}) {
            setDark(dark);
            for (int width : {1280, 560}) {
                window()->resize(width, host::EngineWindow::kHeight);
                QTRY_COMPARE(shell()->property("windowWidth").toInt(), width);
                prepare();
                settle();
                saveShot(name, dark, width);
            }
        }
        setDark(false);
        window()->resize(host::EngineWindow::kWidth, host::EngineWindow::kHeight);
        QTRY_COMPARE(shell()->property("windowWidth").toInt(), host::EngineWindow::kWidth);
        prepare();
        settle();
    }

    // ---- the Recordings tab

    QQuickItem* findAnywhere(const QString& name) const {
        return findItem(window()->contentItem(), name);
    }
    // A click at the item's centre once it stays put for a frame (a screen
    // that has just been made may still be laid out).
    void clickItem(QQuickItem* item) {
        QVERIFY2(item && item->isVisible(), "the item to click is not shown");
        QPointer<QQuickItem> guard(item);
        auto centre = [item]() {
            return item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        };
        QPointF at = centre();
        for (int i = 0; i < 20; ++i) {
            nextFrame(200);
            QVERIFY(guard);
            const QPointF now = centre();
            if (now == at) {
                break;
            }
            at = now;
        }
        QTest::mouseClick(window(), Qt::LeftButton, {}, at.toPoint());
    }
    QObject* recordings() const {
        QObject* vm = tabScreen();
        return vm && vm->inherits("stowline::RecordingBrowserViewState") ? vm : nullptr;
    }
    // The Recordings screen once it shows and is not `old`, after its first
    // listing unless `waitForListing` is false.
    QObject* newRecordings(QObject* old, bool waitForListing = true) {
        QPointer<QObject> previous(old);
        if (!QTest::qWaitFor(
                [this, previous]() { return recordings() && recordings() != previous.data(); },
                15000)) {
            return nullptr;
        }
        QObject* vm = recordings();
        // A listing of the demo account is paced like the real service's.
        if (waitForListing && !QTest::qWaitFor(
                                  [vm]() {
                                      return !vm->property("loading").toBool() &&
                                             !vm->property("refreshing").toBool();
                                  },
                                  120000)) {
            qWarning() << "still listing:" << vm->property("loading") << vm->property("refreshing")
                       << vm->property("updatedText") << vm->property("errorText");
            return nullptr;
        }
        return vm;
    }
    static QAbstractItemModel* modelOf(QObject* vm, const char* property) {
        return qobject_cast<QAbstractItemModel*>(vm->property(property).value<QObject*>());
    }
    static QVariant roleOf(QAbstractItemModel* model, int row, const QByteArray& role) {
        return model->data(model->index(row, 0), model->roleNames().key(role));
    }
    // The small files of the open panel (chat, transcripts, timelines, polls).
    static QStringList smallFilesInPanel(QObject* vm) {
        static const QStringList small{u"Chat file"_qs, u"Transcript (VTT)"_qs, u"Timeline"_qs,
                                       u"Poll results"_qs, u"Closed caption"_qs};
        QAbstractItemModel* files = modelOf(vm, "panelModel");
        QStringList ids;
        for (int row = 0; row < files->rowCount(); ++row) {
            if (small.contains(roleOf(files, row, "label").toString())) {
                ids.append(roleOf(files, row, "fileId").toString());
            }
        }
        return ids;
    }
    // Opens the panel of the page's row by a click on its expander.
    bool openPanelOfRow(QObject* vm, int row) {
        QAbstractItemModel* page = modelOf(vm, "pageModel");
        const QString uuid = roleOf(page, row, "uuid").toString();
        QQuickItem* card = findAnywhere(u"card_"_qs + uuid);
        QQuickItem* expander = card ? findItem(card, u"expander"_qs) : nullptr;
        if (!expander) {
            return false;
        }
        clickItem(expander);
        return QTest::qWaitFor([vm, uuid]() { return vm->property("panelUuid") == uuid; }, 3000);
    }
    // The row of the page whose expander sits lowest while still fully shown.
    int lowestShownRow(QObject* vm) {
        QAbstractItemModel* page = modelOf(vm, "pageModel");
        int best = -1;
        qreal bestY = -1;
        for (int row = 0; row < page->rowCount(); ++row) {
            QQuickItem* card = findAnywhere(u"card_"_qs + roleOf(page, row, "uuid").toString());
            QQuickItem* expander = card ? findItem(card, u"expander"_qs) : nullptr;
            if (!expander) {
                continue;
            }
            const QPointF at = expander->mapToScene(QPointF(0, 0));
            if (at.y() + expander->height() < window()->height() - 150 && at.y() > bestY) {
                bestY = at.y();
                best = row;
            }
        }
        return best;
    }
    // Makes the shown tab's screen anew, as a visit of another tab does.
    void remakeTab() {
        const int tab = shell()->property("selectedTab").toInt();
        shell()->setProperty("selectedTab", tab == 1 ? 3 : 1);
        shell()->setProperty("selectedTab", tab);
    }
    // The Recordings tab made anew (another tab and back: the window's width
    // keeps a tab's screen as it is).
    QObject* remakeRecordings(bool waitForListing = true) {
        QPointer<QObject> old = tabScreen();
        shell()->setProperty("selectedTab", 1);
        shell()->setProperty("selectedTab", 0);
        return newRecordings(old, waitForListing);
    }
    // PNGs of one state of the Recordings tab in both themes and widths; the
    // tab is shown anew for each and `prepare` brings it into the state.
    void shootRecordings(const QString& name, const std::function<bool(QObject*)>& prepare,
                         const std::function<void()>& before = {}, bool waitForListing = true) {
        // Each screen's listing ends before the next begins, so a fault set up
        // for the next one is not taken by an earlier screen's listing.
        window()->resize(560, host::EngineWindow::kHeight);
        QTRY_VERIFY2(shell()->property("windowWidth").toInt() == 560,
                     qPrintable(QStringLiteral("window %1x%2 visible %3 root %4")
                                    .arg(window()->width())
                                    .arg(window()->height())
                                    .arg(window()->isVisible())
                                    .arg(window()->rootObject()->width())));
        QVERIFY(remakeRecordings());
        settle();
        for (bool dark : {false, true}) {
            setDark(dark);
            for (int width : {1280, 560}) {
                if (before) {
                    before();
                }
                window()->resize(width, host::EngineWindow::kHeight);
                QTRY_COMPARE(shell()->property("windowWidth").toInt(), width);
                QObject* vm = remakeRecordings(waitForListing);
                QVERIFY2(vm, qPrintable(name));
                settle();
                QVERIFY2(prepare(vm),
                         qPrintable(name + u": "_qs + vm->property("errorText").toString() +
                                    u" / "_qs + vm->property("filteredCount").toString()));
                settle();
                QTest::qWait(250); // the panel's and the cards' fades
                saveShot(name, dark, width);
            }
        }
        setDark(false);
        window()->resize(host::EngineWindow::kWidth, host::EngineWindow::kHeight);
        settle();
    }
    // The app's kept listing removed: the next screen lists as on a first start.
    static void forgetKeptListing() {
        QTest::qWait(200); // the last screen's listing is kept a moment after it shows
        const QString path = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                             u"/stowline/db.sqlite"_qs;
        sqlite3* db = nullptr;
        if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr) ==
            SQLITE_OK) {
            sqlite3_busy_timeout(db, 5000);
            QCOMPARE(sqlite3_exec(db, "DELETE FROM kept_listing", nullptr, nullptr, nullptr),
                     SQLITE_OK);
        }
        sqlite3_close(db);
    }
    // Rows of the app's downloads table: file id -> (status, path).
    QHash<QString, QPair<QString, QString>> downloadRows() const {
        QHash<QString, QPair<QString, QString>> rows;
        const QString path = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                             u"/stowline/db.sqlite"_qs;
        sqlite3* db = nullptr;
        if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) ==
            SQLITE_OK) {
            sqlite3_stmt* statement = nullptr;
            if (sqlite3_prepare_v2(db, "SELECT file_id, status, path FROM downloads", -1,
                                   &statement, nullptr) == SQLITE_OK) {
                while (sqlite3_step(statement) == SQLITE_ROW) {
                    auto text = [statement](int column) {
                        return QString::fromUtf8(
                            reinterpret_cast<const char*>(sqlite3_column_text(statement, column)));
                    };
                    rows.insert(text(0), {text(1), text(2)});
                }
            }
            sqlite3_finalize(statement);
        }
        sqlite3_close(db);
        return rows;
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
                // Every entry works (the transfer entries need the app's channel).
                texts.append(action->isSeparator()
                                 ? u"-"_qs
                                 : action->text() +
                                       (action->isEnabled() ? QString() : u" (disabled)"_qs));
            }
            return texts;
        }();
        QCOMPARE(menu, (QStringList{u"Open Stowline"_qs, u"-"_qs, u"Pause All Transfers"_qs,
                                    u"Resume All Transfers"_qs, u"-"_qs, u"Close / Exit"_qs}));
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
        // "Browse": the app's folder chooser opens at the folder shown; Escape
        // changes nothing.
        const QString empty = QDir::temp().filePath(u"chooser/empty"_qs);
        QVERIFY(QDir().mkpath(empty));
        location->setProperty("path", empty);
        clickItem(u"browseButton"_qs);
        QObject* picker = findObject(window()->rootObject(), u"folderPicker"_qs);
        QVERIFY(picker);
        QTRY_VERIFY(picker->property("opened").toBool());
        QCOMPARE(picker->property("folder").toUrl(), QUrl::fromLocalFile(empty));
        shoot(u"06-folder-chooser-empty"_qs);
        QTest::keyClick(window(), Qt::Key_Escape);
        QTRY_VERIFY(!picker->property("visible").toBool());
        QCOMPARE(location->property("path").toString(), QDir::toNativeSeparators(empty));
        // "New Folder" makes a folder in the folder shown and shows it;
        // "Select Folder" takes the folder shown, empty as it is.
        clickItem(u"browseButton"_qs);
        QTRY_VERIFY(picker->property("opened").toBool());
        clickItem(findAnywhere(u"newFolder"_qs));
        QQuickItem* name = findAnywhere(u"newFolderName"_qs);
        QVERIFY(name);
        auto* nameInput = name->property("input").value<QQuickItem*>();
        QTRY_VERIFY(nameInput && nameInput->hasActiveFocus());
        for (const char c : QByteArrayLiteral("Lectures 2026")) {
            QTest::keyClick(window(), c);
        }
        shoot(u"06b-folder-chooser-naming"_qs);
        QTest::keyClick(window(), Qt::Key_Return);
        const QString made = empty + u"/Lectures 2026"_qs;
        QTRY_COMPARE(picker->property("folder").toUrl(), QUrl::fromLocalFile(made));
        QVERIFY(QFileInfo(made).isDir());
        shoot(u"06c-folder-chooser-made"_qs);
        clickItem(findAnywhere(u"selectFolder"_qs));
        QTRY_VERIFY(!picker->property("visible").toBool());
        QCOMPARE(location->property("path").toString(), QDir::toNativeSeparators(made));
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
            clickItem(item);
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
        // "Change Folder" opens the chooser at the archive folder.
        clickItem(findAnywhere(u"changeFolder"_qs));
        QObject* chooser = findObject(window()->rootObject(), u"settingsFolderPicker"_qs);
        QVERIFY(chooser);
        QTRY_VERIFY(chooser->property("opened").toBool());
        QCOMPARE(chooser->property("folder").toUrl(),
                 QUrl::fromLocalFile(settings->property("folderPath").toString()));
        QTest::keyClick(window(), Qt::Key_Escape);
        QTRY_VERIFY(!chooser->property("visible").toBool());
        settings->setProperty("webDavEnabled", true);
        settings->setProperty("host", u"https://cloud.example.com/remote.php/webdav/"_qs);
        shoot(u"14-settings-webdav"_qs);
        // The S3 form, scrolled into view.
        settings->setProperty("remoteTier", u"S3Remote"_qs);
        settings->setProperty("s3Endpoint", u"https://s3.example.com"_qs);
        settings->setProperty("s3Bucket", u"recordings"_qs);
        settings->setProperty("s3Prefix", u"zoom/archive"_qs);
        settings->setProperty("s3KeyId", u"AKIDEXAMPLE"_qs);
        settings->setProperty("s3Secret", u"example-secret"_qs);
        shootTab(u"14b-settings-s3"_qs, [this]() {
            QQuickItem* flick = findAnywhere(u"settingsFlick"_qs);
            QQuickItem* card = findAnywhere(u"remoteTierCard"_qs);
            QVERIFY(flick && card);
            QQuickItem* content = flick->property("contentItem").value<QQuickItem*>();
            QVERIFY(content);
            settle();
            const qreal top = card->mapToItem(content, QPointF(0, 0)).y() - 8;
            const qreal most = flick->property("contentHeight").toReal() - flick->height();
            flick->setProperty("contentY", std::clamp(top, 0.0, std::max(0.0, most)));
        });
        settings->setProperty("remoteTier", u"WebDavRemote"_qs);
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

    // The Recordings tab end to end: search, grid and list, a file panel,
    // files picked on two pages, the confirmation, and the files in the
    // archive exactly as the stand-in serves them.
    void recordingsBackUpEndToEnd() {
        window()->resize(host::EngineWindow::kWidth, host::EngineWindow::kHeight);
        // The quit question shown earlier was answered from here, not by its
        // buttons: it goes by its own button now.
        if (QQuickItem* keep = findAnywhere(u"keepRunning"_qs)) {
            clickItem(keep);
            QTRY_VERIFY(!findAnywhere(u"keepRunning"_qs));
        }
        if (QQuickItem* earlier = findAnywhere(u"snackBar"_qs)) {
            clickItem(earlier); // an earlier snack bar goes first
            QTRY_VERIFY(!findAnywhere(u"snackBar"_qs));
        }
        QPointer<QObject> old = tabScreen();
        shell()->setProperty("selectedTab", 0);
        QObject* vm = newRecordings(old);
        QVERIFY(vm);
        QVERIFY2(vm->property("errorText").toString().isEmpty(),
                 qPrintable(vm->property("errorText").toString()));
        const int all = vm->property("filteredCount").toInt();
        QVERIFY(all > 15);
        settle();

        // Search by typing (Ctrl+F takes the keys there), then clear it with
        // the field's button. Shortcuts act in the active window.
        window()->requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(window()));
        QTest::keyClick(window(), Qt::Key_F, Qt::ControlModifier);
        QTRY_VERIFY(findAnywhere(u"searchField"_qs)->hasActiveFocus());
        for (char c : {'S', 'Y', 'N', 'C'}) {
            QTest::keyClick(window(), c);
        }
        QTRY_COMPARE(vm->property("query").toString(), u"SYNC"_qs);
        const int found = vm->property("filteredCount").toInt();
        QVERIFY(found > 0 && found < all);
        settle();
        clickItem(findAnywhere(u"clearSearch"_qs));
        QTRY_COMPARE(vm->property("filteredCount").toInt(), all);

        // The grid and back. Between 800 and 900 pixels a card is at its
        // narrowest for three columns: its file chip still lies inside it.
        clickItem(findAnywhere(u"gridModeButton"_qs));
        QTRY_COMPARE(vm->property("viewMode").toInt(), 1);
        settle();
        QVERIFY(findAnywhere(u"meetingGrid"_qs));
        for (int width : {800, 850, 900}) {
            window()->resize(width, host::EngineWindow::kHeight);
            QTRY_COMPARE(shell()->property("windowWidth").toInt(), width);
            settle();
            QAbstractItemModel* cards = modelOf(vm, "pageModel");
            int checked = 0;
            for (int row = 0; row < cards->rowCount(); ++row) {
                QQuickItem* card =
                    findAnywhere(u"card_"_qs + roleOf(cards, row, "uuid").toString());
                QQuickItem* chip = card ? findItem(card, u"expander"_qs) : nullptr;
                if (!chip || !chip->isVisible()) {
                    continue;
                }
                const QPointF bottom = chip->mapToItem(card, QPointF(0, chip->height()));
                QVERIFY2(bottom.y() <= card->height() - 4,
                         qPrintable(QStringLiteral("at %1 px the chip ends at %2 of %3")
                                        .arg(width)
                                        .arg(bottom.y())
                                        .arg(card->height())));
                ++checked;
            }
            QVERIFY(checked > 0);
            if (width == 850) {
                saveShot(u"27b-recordings-grid-850"_qs, false, width);
            }
        }
        window()->resize(host::EngineWindow::kWidth, host::EngineWindow::kHeight);
        QTRY_COMPARE(shell()->property("windowWidth").toInt(), host::EngineWindow::kWidth);
        settle();
        clickItem(findAnywhere(u"listModeButton"_qs));
        QTRY_COMPARE(vm->property("viewMode").toInt(), 0);
        settle();

        // The keyboard in the cards: Space ticks the current meeting (a focus
        // ring shows which), Enter opens its files, Space there ticks the
        // current file, Escape closes them.
        {
            QQuickItem* list = findAnywhere(u"meetingList"_qs);
            QVERIFY(list);
            QAbstractItemModel* cards = modelOf(vm, "pageModel");
            int withFiles = 0;
            while (withFiles < cards->rowCount() &&
                   !roleOf(cards, withFiles, "hasFiles").toBool()) {
                ++withFiles;
            }
            QVERIFY(withFiles < cards->rowCount());
            list->forceActiveFocus();
            list->setProperty("currentIndex", withFiles);
            QTRY_VERIFY(list->hasActiveFocus());
            const int meetings = vm->property("totalSelectedMeetings").toInt();
            QTest::keyClick(window(), Qt::Key_Space);
            QTRY_COMPARE(vm->property("totalSelectedMeetings").toInt(), meetings + 1);
            settle();
            shoot(u"28b-recordings-keyboard-focus"_qs);
            QTest::keyClick(window(), Qt::Key_Space);
            QTRY_COMPARE(vm->property("totalSelectedMeetings").toInt(), meetings);
            QTest::keyClick(window(), Qt::Key_Return);
            QTRY_VERIFY(vm->property("panelOpen").toBool());
            waitForPopups();
            const int files = vm->property("totalSelectedFiles").toInt();
            QTest::keyClick(window(), Qt::Key_Space);
            QTRY_COMPARE(vm->property("totalSelectedFiles").toInt(), files + 1);
            QTest::keyClick(window(), Qt::Key_Space);
            QTRY_COMPARE(vm->property("totalSelectedFiles").toInt(), files);
            QTest::keyClick(window(), Qt::Key_Escape);
            QTRY_VERIFY(!vm->property("panelOpen").toBool());
            settle();
        }

        // Small files of one meeting on each of the first two pages, ticked
        // in their panels; a click outside a panel closes it.
        QStringList picked;
        for (int pageIndex = 0; pageIndex < 2; ++pageIndex) {
            QAbstractItemModel* page = modelOf(vm, "pageModel");
            bool done = false;
            for (int row = 0; row < page->rowCount() && !done; ++row) {
                if (!roleOf(page, row, "hasFiles").toBool()) {
                    continue;
                }
                QVERIFY(openPanelOfRow(vm, row));
                settle();
                const QStringList small = smallFilesInPanel(vm);
                for (const QString& id : small) {
                    clickItem(findAnywhere(u"fileRow_"_qs + id));
                    picked.append(id);
                    done = true;
                }
                settle();
                QTest::mouseClick(window(), Qt::LeftButton, {}, QPoint(400, 28)); // outside
                QTRY_VERIFY(!vm->property("panelOpen").toBool());
                settle();
            }
            QVERIFY2(done, "no meeting with small files on the page");
            if (pageIndex == 0) {
                clickItem(findAnywhere(u"nextPage"_qs));
                QTRY_COMPARE(vm->property("currentPage").toInt(), 1);
                settle();
            }
        }
        QCOMPARE(vm->property("totalSelectedFiles").toInt(), picked.size());
        QVERIFY(findAnywhere(u"downloadBar"_qs));

        // The download bar's button, then Enter for "Start Backup". The
        // first transfer's answer is held back a while, so the "Queued"
        // bar (shown while its transfers run) can be looked at and used.
        QVERIFY(_sandbox->addFault(
            QJsonObject{{u"route"_qs, u"download"_qs}, {u"delay_ms"_qs, 12000}, {u"times"_qs, 1}}));
        clickItem(findAnywhere(u"backupButton"_qs));
        QTRY_VERIFY(vm->property("confirmationOpen").toBool());
        QTRY_VERIFY(findAnywhere(u"startBackup"_qs));
        settle();
        QTest::keyClick(window(), Qt::Key_Return);
        QTRY_VERIFY(!vm->property("confirmationOpen").toBool());
        QCOMPARE(vm->property("totalSelectedFiles").toInt(), 0);
        QQuickItem* snack = findAnywhere(u"snackBar"_qs);
        QVERIFY(snack);
        const QString archive = QDir::temp().filePath(u"archive/Stowline"_qs);
        QCOMPARE(
            snack->property("text").toString(),
            QStringLiteral("Queued %1 file(s) for backup to: %2").arg(picked.size()).arg(archive));
        settle();
        shoot(u"29-recordings-queued-snack-bar"_qs);

        // "View Downloads" in the snack bar opens the Downloads tab.
        clickItem(findAnywhere(u"snackAction"_qs));
        QTRY_COMPARE(shell()->property("selectedTab").toInt(), 1);
        QTRY_VERIFY(!findAnywhere(u"snackBar"_qs));

        // Every picked file arrives, byte for byte, and its row is completed.
        const auto statuses = [&]() {
            QStringList out;
            const auto rows = downloadRows();
            for (const QString& id : picked) {
                out.append(id + u'=' + rows.value(id).first);
            }
            return out.join(u", ");
        };
        QTRY_VERIFY2_WITH_TIMEOUT(
            [&]() {
                const auto rows = downloadRows();
                for (const QString& id : picked) {
                    if (rows.value(id).first != u"completed"_qs) {
                        return false;
                    }
                }
                return true;
            }(),
            qPrintable(statuses()), 60000);
        const auto rows = downloadRows();
        for (const QString& id : picked) {
            const QString path = rows.value(id).second;
            QVERIFY2(path.startsWith(archive + u'/'), qPrintable(path));
            QFile file(path);
            QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(path));
            QCryptographicHash sha(QCryptographicHash::Sha256);
            QVERIFY(sha.addData(&file));
            QCOMPARE(sha.result().toHex(), ZoomSandbox::expectedSha256(id, file.size()));
        }
    }

    // Every state of the Recordings tab, light and dark, 1280 and 560 wide.
    void recordingsScreenshots() {
        auto pageUuid = [](QObject* vm, int row) {
            return roleOf(modelOf(vm, "pageModel"), row, "uuid").toString();
        };
        auto selectSome = [&](QObject* vm) {
            QMetaObject::invokeMethod(vm, "toggleMeeting", Q_ARG(QString, pageUuid(vm, 0)));
            QMetaObject::invokeMethod(vm, "toggleMeeting", Q_ARG(QString, pageUuid(vm, 2)));
            QAbstractItemModel* page = modelOf(vm, "pageModel");
            for (int row = 3; row < page->rowCount(); ++row) {
                if (roleOf(page, row, "fileCountText").toString() != u"1 file"_qs &&
                    roleOf(page, row, "hasFiles").toBool()) {
                    QMetaObject::invokeMethod(vm, "toggleMeeting",
                                              Q_ARG(QString, pageUuid(vm, row)));
                    // One file unticked: partly selected.
                    QVERIFY(QMetaObject::invokeMethod(
                        vm, "showAccordion", Q_ARG(QString, pageUuid(vm, row)), Q_ARG(qreal, 0),
                        Q_ARG(qreal, 0), Q_ARG(qreal, 1), Q_ARG(qreal, 1), Q_ARG(qreal, 2000),
                        Q_ARG(qreal, 2000)));
                    QAbstractItemModel* files = modelOf(vm, "panelModel");
                    QMetaObject::invokeMethod(
                        vm, "toggleFile", Q_ARG(QString, pageUuid(vm, row)),
                        Q_ARG(QString, roleOf(files, 0, "fileId").toString()));
                    QMetaObject::invokeMethod(vm, "closeOverlay");
                    break;
                }
            }
        };
        // A refusal that asking again cannot mend (a 5xx would be asked again with waits).
        shootRecordings(
            u"21-recordings-error-first-load"_qs,
            [](QObject* vm) { return !vm->property("errorText").toString().isEmpty(); },
            [this]() {
                forgetKeptListing();
                QVERIFY(_sandbox->addFault(QJsonObject{
                    {u"route"_qs, u"recordings"_qs}, {u"status"_qs, 403}, {u"times"_qs, 1}}));
            });
        shootRecordings(u"22-recordings-error-over-cards"_qs, [this](QObject* vm) {
            // (The refresh asks the account's listing first; refused, it goes
            // user by user, and that is refused too.)
            _sandbox->addFault(QJsonObject{
                {u"route"_qs, u"account_recordings"_qs}, {u"status"_qs, 403}, {u"times"_qs, 1}});
            _sandbox->addFault(QJsonObject{
                {u"route"_qs, u"recordings"_qs}, {u"status"_qs, 403}, {u"times"_qs, 1}});
            QMetaObject::invokeMethod(vm, "loadRecordings");
            return QTest::qWaitFor(
                [vm]() {
                    return !vm->property("loading").toBool() &&
                           !vm->property("errorText").toString().isEmpty();
                },
                10000);
        });
        shootRecordings(u"23-recordings-no-match"_qs, [](QObject* vm) {
            vm->setProperty("query", u"quarterly board meeting"_qs);
            return vm->property("filteredCount").toInt() == 0;
        });
        shootRecordings(
            u"24-recordings-empty-account"_qs,
            [](QObject* vm) { return vm->property("filteredCount").toInt() == 0; },
            [this]() {
                // (A kept listing would be brought up to date, keeping its
                // older months.)
                forgetKeptListing();
                QVERIFY(_sandbox->setCatalogue(QJsonObject{{u"meetings"_qs, QJsonArray{}}}));
            });
        QVERIFY(_sandbox->setCatalogue(QJsonObject{{u"preset"_qs, u"demo"_qs}}));
        shootRecordings(u"25-recordings-list"_qs,
                        [](QObject* vm) { return vm->property("filteredCount").toInt() > 15; });
        shootRecordings(u"26-recordings-list-selected"_qs, [&](QObject* vm) {
            selectSome(vm);
            return vm->property("totalSelectedFiles").toInt() > 0;
        });
        shootRecordings(u"27-recordings-grid-selected"_qs, [&](QObject* vm) {
            vm->setProperty("viewMode", 1);
            selectSome(vm);
            return vm->property("totalSelectedFiles").toInt() > 0;
        });
        shootRecordings(u"28-recordings-panel-below"_qs, [this](QObject* vm) {
            return openPanelOfRow(vm, 0) && vm->property("panelBelow").toBool();
        });
        shootRecordings(u"28-recordings-panel-above"_qs, [this](QObject* vm) {
            const int row = lowestShownRow(vm);
            return row >= 0 && openPanelOfRow(vm, row) && !vm->property("panelBelow").toBool();
        });
        shootRecordings(u"28-recordings-grid-panel"_qs, [this](QObject* vm) {
            vm->setProperty("viewMode", 1);
            settle();
            const int row = lowestShownRow(vm);
            return row >= 0 && openPanelOfRow(vm, row);
        });
        // The filter row, open while a filter is on.
        shootRecordings(u"28c-recordings-filters"_qs, [](QObject* vm) {
            const int all = vm->property("filteredCount").toInt();
            vm->setProperty("fileChoice", 1); // video
            vm->setProperty("sortOrder", 3);  // topic
            vm->setProperty("notArchivedOnly", true);
            vm->setProperty("fromDate", u"2020-01-01"_qs);
            return vm->property("filtersActive").toBool() &&
                   vm->property("filteredCount").toInt() > 0 &&
                   vm->property("filteredCount").toInt() <= all;
        });
        // "Full Refresh" in the app bar's menu lists every month again.
        shootRecordings(u"28d-recordings-more-menu"_qs, [this](QObject* vm) {
            QObject* menu = findObject(window()->rootObject(), u"moreMenu"_qs);
            return menu && !vm->property("refreshing").toBool() &&
                   QMetaObject::invokeMethod(menu, "open") &&
                   QTest::qWaitFor([menu]() { return menu->property("opened").toBool(); }, 3000);
        });
        // A list that drops down (its surface is drawn apart from the page).
        shootRecordings(u"28e-recordings-sort-list"_qs, [this](QObject* vm) {
            vm->setProperty("fileChoice", 1); // a filter on shows the row
            QObject* sort = findObject(window()->rootObject(), u"sortOrder"_qs);
            auto* list = sort ? sort->property("popup").value<QObject*>() : nullptr;
            return list && vm->property("filteredCount").toInt() > 0 &&
                   QMetaObject::invokeMethod(list, "open") &&
                   QTest::qWaitFor([list]() { return list->property("opened").toBool(); }, 3000);
        });
        {
            QObject* vm = remakeRecordings();
            QVERIFY(vm);
            settle();
            QObject* menu = findObject(window()->rootObject(), u"moreMenu"_qs);
            QVERIFY(menu);
            QVERIFY(QMetaObject::invokeMethod(menu, "open"));
            QTRY_VERIFY(menu->property("opened").toBool());
            settle();
            const int asked = int(_sandbox->requestLog().size());
            clickItem(findAnywhere(u"fullRefresh"_qs));
            QTRY_VERIFY(!vm->property("refreshing").toBool() &&
                        int(_sandbox->requestLog().size()) > asked);
        }
        shootRecordings(u"30-recordings-confirmation"_qs, [&](QObject* vm) {
            selectSome(vm);
            QMetaObject::invokeMethod(vm, "showDownloadConfirmation");
            return QTest::qWaitFor([vm]() { return vm->property("confirmationOpen").toBool(); },
                                   5000);
        });
        // Back on the tab: the kept listing at once while a fresh one runs.
        shootRecordings(
            u"31-recordings-kept-refreshing"_qs,
            [](QObject* vm) {
                return QTest::qWaitFor(
                    [vm]() {
                        return vm->property("refreshing").toBool() &&
                               vm->property("filteredCount").toInt() > 15;
                    },
                    2500);
            },
            [this]() {
                // (A refresh asks only the account's listing of recent months.)
                QVERIFY(_sandbox->addFault(QJsonObject{{u"route"_qs, u"account_recordings"_qs},
                                                       {u"delay_ms"_qs, 3000},
                                                       {u"times"_qs, 1}}));
            },
            false);
        QTest::qWait(3500);
        shootRecordings(
            u"20-recordings-loading"_qs,
            [](QObject* vm) { return vm->property("loading").toBool(); },
            [this]() {
                forgetKeptListing();
                QVERIFY(_sandbox->addFault(QJsonObject{
                    {u"route"_qs, u"users"_qs}, {u"delay_ms"_qs, 3000}, {u"times"_qs, 1}}));
            },
            false);
        // Its listings end before the next test.
        QTest::qWait(3500);
        shell()->setProperty("selectedTab", 0);
    }

    // The Downloads and Audit Report tabs over a small account: transfers
    // registered as failed are retried through the app's download manager
    // (one slowly, to be seen running), cleared when complete; the audit
    // finds the backed-up meetings eligible, exports both formats, copies
    // the ids, shows its progress and is cancelled.
    void downloadsAndAuditTabs() {
        const QDate day = QDate::currentDate().addDays(-2);
        const auto file = [](const QString& id, const QString& type, qint64 size) {
            return QJsonObject{{u"id"_qs, id}, {u"file_type"_qs, type}, {u"file_size"_qs, size}};
        };
        const auto meeting = [&day](qint64 id, const QString& topic, int hour, QJsonArray files) {
            return QJsonObject{
                {u"id"_qs, id},
                {u"uuid"_qs, QStringLiteral("uuid-%1==").arg(id)},
                {u"topic"_qs, topic},
                {u"start_time"_qs, QDateTime(day, QTime(hour, 0), Qt::UTC).toString(Qt::ISODate)},
                {u"recording_files"_qs, files}};
        };
        const qint64 huge = 8LL << 30; // audited from a sparse file, never downloaded
        QVERIFY(_sandbox->setCatalogue(QJsonObject{
            {u"meetings"_qs,
             QJsonArray{
                 meeting(9001, u"Quarterly Planning"_qs, 9,
                         {file(u"plan-video"_qs, u"MP4"_qs, 12'000'000),
                          file(u"plan-audio"_qs, u"M4A"_qs, 700'000)}),
                 meeting(9002, u"Design Review: Q3/Q4"_qs, 11,
                         {file(u"design-video"_qs, u"MP4"_qs, 2'500'000)}),
                 meeting(9003, u"Town Hall"_qs, 13, {file(u"town-video"_qs, u"MP4"_qs, 4'200'000)}),
                 meeting(9004, u"All Hands (full day)"_qs, 15,
                         {file(u"hands-video"_qs, u"MP4"_qs, huge)}),
             }}}));
        QMetaObject::invokeMethod(window()->rootObject(), "dismissSnack", Q_ARG(QVariant, false));

        // The archive as the audit expects it: every file's path, by file id.
        // (A report kept from an earlier visit shows first; Refresh audits
        // this catalogue.)
        shell()->setProperty("selectedTab", 2);
        QTRY_VERIFY_WITH_TIMEOUT(tabScreen() && !tabScreen()->property("auditing").toBool(), 20000);
        QVERIFY(QMetaObject::invokeMethod(tabScreen(), "runAudit"));
        QTRY_VERIFY(tabScreen() && tabScreen()->property("hasReport").toBool());
        QTRY_VERIFY_WITH_TIMEOUT(!tabScreen()->property("auditing").toBool(), 20000);
        QHash<QString, QString> pathOf;
        for (const QVariant& m : tabScreen()->property("meetings").toList()) {
            // The files are value types of the app module: read by their
            // properties' names.
            const QVariant files = m.toMap().value(u"files"_qs);
            for (const QVariant& f : files.value<QSequentialIterable>()) {
                const QMetaObject* type = f.metaType().metaObject();
                QVERIFY(type);
                const auto field = [&](const char* name) {
                    return type->property(type->indexOfProperty(name)).readOnGadget(f.constData());
                };
                const QString name = field("name").toString();
                for (const QString& id : {u"plan-video"_qs, u"plan-audio"_qs, u"design-video"_qs,
                                          u"town-video"_qs, u"hands-video"_qs}) {
                    if (name.contains(u'_' + id + u'.')) {
                        pathOf.insert(id, field("path").toString());
                    }
                }
            }
        }
        QCOMPARE(pathOf.size(), 5);
        QCOMPARE(tabScreen()->property("eligibleText").toString(), u"0 Meetings"_qs);
        // A file the table has waiting for its turn (not in the listing).
        pathOf.insert(u"hands-audio"_qs, QFileInfo(pathOf.value(u"hands-video"_qs)).absolutePath() +
                                             u"/Audio_only_hands-audio.m4a"_qs);

        // The table as the app left it: three transfers that failed, and two
        // that another run of the app still shows as running (one without a
        // known size). Written into the app's database file directly.
        const QString dbPath =
            QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
            u"/stowline/db.sqlite"_qs;
        QVERIFY(QFileInfo::exists(dbPath));
        const auto execSql = [&dbPath](const QByteArray& sql, const QList<QVariant>& values) {
            sqlite3* db = nullptr;
            QCOMPARE(sqlite3_open(dbPath.toUtf8().constData(), &db), SQLITE_OK);
            sqlite3_busy_timeout(db, 5000);
            sqlite3_stmt* stmt = nullptr;
            QCOMPARE(sqlite3_prepare_v2(db, sql.constData(), -1, &stmt, nullptr), SQLITE_OK);
            QList<QByteArray> texts; // alive until the step
            for (int i = 0; i < values.size(); ++i) {
                if (values.at(i).typeId() == QMetaType::LongLong) {
                    sqlite3_bind_int64(stmt, i + 1, values.at(i).toLongLong());
                } else {
                    texts.append(values.at(i).toString().toUtf8());
                    sqlite3_bind_text(stmt, i + 1, texts.last().constData(), -1, SQLITE_STATIC);
                }
            }
            QCOMPARE(sqlite3_step(stmt), SQLITE_DONE);
            sqlite3_finalize(stmt);
            sqlite3_close(db);
        };
        struct Row {
            qint64 meeting;
            QString file;
            QString status;
            qint64 progress;
            qint64 size;
            qint64 age;
        };
        const QList<Row> rows{
            {9001, u"plan-video"_qs, u"failed"_qs, 0, 12'000'000, 40},
            {9001, u"plan-audio"_qs, u"failed"_qs, 0, 700'000, 30},
            {9002, u"design-video"_qs, u"failed"_qs, 0, 2'500'000, 20},
            {9003, u"town-video"_qs, u"downloading"_qs, 1'764'000, 4'200'000, 10},
            {9004, u"hands-video"_qs, u"downloading"_qs, 0, 0, 0},
            {9004, u"hands-audio"_qs, u"queued"_qs, 0, 900'000, 50},
        };
        // The Recordings tab's backup left its rows: this run starts from
        // its own.
        execSql("DELETE FROM downloads", {});
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        for (const Row& row : rows) {
            const QString meetingId = QString::number(row.meeting);
            execSql("INSERT INTO downloads (id, meeting_id, file_id, path, status, progress, "
                    "total_size, created_at, meeting_uuid) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
                    {QString(meetingId + u'_' + row.file), meetingId, row.file,
                     pathOf.value(row.file), row.status, row.progress, row.size, now - row.age,
                     QString(u"uuid-" + meetingId + u"==")});
        }

        // Rows named by topic and file type, as this version makes them; the
        // All Hands rows stay as an earlier version left them (ids).
        for (const auto& [fileId, topic, type] :
             {std::tuple{u"plan-video"_qs, u"Planning"_qs, u"Speaker view"_qs},
              std::tuple{u"plan-audio"_qs, u"Planning"_qs, u"Audio only"_qs},
              std::tuple{u"design-video"_qs, u"Design review"_qs,
                         u"Shared screen with speaker view"_qs},
              std::tuple{u"town-video"_qs, u"Town Hall"_qs,
                         u"Shared screen with speaker view"_qs}}) {
            execSql("UPDATE downloads SET topic = ?, file_type = ? WHERE file_id = ?",
                    {topic, type, fileId});
        }
        // The first failed card says why.
        execSql("UPDATE downloads SET failure_reason = ? WHERE file_id = ?",
                {u"Not enough free space in /home/me/Zoom: 2.4 MB needed, 1.1 MB free"_qs,
                 u"design-video"_qs});
        // Downloads: two running cards (a moving bar and 42.0 %), a queued
        // one, then three failed ones with "Retry", newest first in each.
        shell()->setProperty("selectedTab", 1);
        const auto downloadsShown = [this]() {
            QTRY_VERIFY(tabScreen() && tabScreen()->property("loaded").toBool());
        };
        shootTab(u"30-downloads-running-and-failed"_qs, downloadsShown);
        QCOMPARE(tabScreen()->property("failedCount").toInt(), 3);
        QCOMPARE(tabScreen()->property("downloadingCount").toInt(), 2);
        QCOMPARE(tabScreen()->property("queuedCount").toInt(), 1);
        auto* list =
            qobject_cast<QAbstractItemModel*>(tabScreen()->property("rows").value<QObject*>());
        QVERIFY(list);
        QCOMPARE(list->index(1, 0).data(list->roleNames().key("pill")).toString(), u"42.0%"_qs);
        QVERIFY(list->index(0, 0).data(list->roleNames().key("indeterminate")).toBool());
        // A row named by topic and type tells its ids when the pointer rests
        // on its title.
        {
            QQuickItem* title = findItem(window()->rootObject(), u"title_1"_qs);
            QVERIFY(title);
            QCOMPARE(title->property("text").toString(),
                     u"Town Hall \u00b7 Shared screen with speaker view"_qs);
            QTest::mouseMove(window(),
                             title->mapToScene(QPointF(20, title->height() / 2)).toPoint());
            QObject* tip = findObject(window()->rootObject(), u"rowIdsTip"_qs);
            QVERIFY(tip);
            QTRY_VERIFY(tip->property("visible").toBool());
            QCOMPARE(tip->property("text").toString(), u"Meeting 9003\nFile: town-video"_qs);
            QTest::mouseMove(window(), QPoint(150, 28));
            QTRY_VERIFY(!tip->property("visible").toBool());
        }
        auto clickItem = [this](const QString& name) {
            QQuickItem* item = findItem(window()->rootObject(), name);
            QVERIFY2(item, qPrintable(name));
            const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
            QTest::mouseClick(window(), Qt::LeftButton, {}, centre.toPoint());
            // The pointer rests on the title, where it shows no tooltip.
            QTest::mouseMove(window(), QPoint(150, 28));
        };
        // "Retry" on the first failed card; the two below it are further
        // down the list.
        // (A retried row moves up among the running ones: each is found by
        // its file at the time.)
        const auto rowOf = [&list](const QString& fileId) {
            for (int row = 0; row < list->rowCount(); ++row) {
                if (list->index(row, 0).data(list->roleNames().key("fileId")).toString() ==
                    fileId) {
                    return row;
                }
            }
            return -1;
        };
        QCOMPARE(rowOf(u"design-video"_qs), 3);
        QObject* downloadsList = findItem(window()->rootObject(), u"downloadsList"_qs);
        QVERIFY(downloadsList);
        QVERIFY(QMetaObject::invokeMethod(downloadsList, "positionViewAtIndex", Q_ARG(int, 3),
                                          Q_ARG(int, 2 /* ListView.Contain */)));
        settle();
        clickItem(u"retry_3"_qs);
        for (const QString& fileId : {u"plan-audio"_qs, u"plan-video"_qs}) {
            QVERIFY(
                QMetaObject::invokeMethod(tabScreen(), "retryDownload", Q_ARG(int, rowOf(fileId))));
        }
        const auto states = [&list]() {
            QStringList out;
            for (int row = 0; row < list->rowCount(); ++row) {
                const QModelIndex at = list->index(row, 0);
                out.append(at.data(list->roleNames().key("fileId")).toString() + u'=' +
                           at.data(list->roleNames().key("status")).toString() + u' ' +
                           at.data(list->roleNames().key("reason")).toString());
            }
            return out.join(u", "_qs);
        };
        QTRY_VERIFY2_WITH_TIMEOUT(tabScreen()->property("completedCount").toInt() == 3,
                                  qPrintable(states()), 30000);
        QCOMPARE(tabScreen()->property("failedCount").toInt(), 0);
        QCOMPARE(list->index(3, 0).data(list->roleNames().key("fileId")).toString(),
                 u"design-video"_qs); // in its place among the finished ones
        for (int i = 0; i < 3; ++i) {
            const Row& row = rows.at(i);
            QCOMPARE(QFileInfo(pathOf.value(row.file)).size(), row.size);
        }
        // Off-site copies of two completed files: one stored, one refused.
        for (const auto& [fileId, status, reason] :
             {std::tuple{u"plan-video"_qs, u"mirrored"_qs, QString()},
              std::tuple{u"plan-audio"_qs, u"failed"_qs,
                         u"The object storage refused the access key: check the key ID and "
                         u"secret."_qs}}) {
            execSql("INSERT INTO remote_copies (path, destination, object_key, status, progress, "
                    "total_size, failure_reason, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
                    {QVariant(pathOf.value(fileId)), QVariant(u"s3://recordings/zoom"_qs),
                     QVariant(u"zoom/"_qs + fileId), QVariant(status), QVariant(qint64(0)),
                     QVariant(qint64(1)), QVariant(reason), QVariant(qint64(now * 1000))});
        }
        shell()->setProperty("selectedTab", 0);
        shell()->setProperty("selectedTab", 1);
        downloadsShown();
        shootTab(u"31-downloads-completed"_qs, downloadsShown);
        // The completed cards, each with where its off-site copy stands.
        {
            QObject* completedList = findItem(window()->rootObject(), u"downloadsList"_qs);
            QVERIFY(completedList);
            QVERIFY(QMetaObject::invokeMethod(completedList, "positionViewAtIndex", Q_ARG(int, 4),
                                              Q_ARG(int, 1 /* ListView.Center */)));
            settle();
            QTRY_VERIFY(findAnywhere(u"offsite_4"_qs) &&
                        findAnywhere(u"offsite_4"_qs)->isVisible());
            saveShot(u"31b-downloads-offsite"_qs, false, host::EngineWindow::kWidth);
        }
        // The other run's rows end (failed); "Clear Completed" leaves them.
        execSql("UPDATE downloads SET status = 'failed' WHERE status = 'downloading'", {});
        shell()->setProperty("selectedTab", 0);
        shell()->setProperty("selectedTab", 1);
        downloadsShown();
        clickItem(u"clearCompleted"_qs);
        QTRY_COMPARE(tabScreen()->property("completedCount").toInt(), 0);
        QCOMPARE(tabScreen()->property("failedCount").toInt(), 2);
        shootTab(u"32-downloads-cleared"_qs, downloadsShown);
        // A paused row: its pill and chip, Resume and Cancel, and "Resume
        // All" in the header. Cancel asks once, then the partial file and
        // the row go.
        const QString townPath = pathOf.value(u"town-video"_qs);
        QVERIFY(QDir().mkpath(QFileInfo(townPath).absolutePath()));
        {
            QFile partial(townPath);
            QVERIFY(partial.open(QIODevice::WriteOnly));
            partial.write(QByteArray(1'764'000, 'x'));
        }
        execSql("UPDATE downloads SET status = 'paused' WHERE file_id = ?", {u"town-video"_qs});
        const auto pausedShown = [this]() {
            QTRY_VERIFY(tabScreen() && tabScreen()->property("loaded").toBool() &&
                        tabScreen()->property("pausedCount").toInt() == 1);
        };
        shell()->setProperty("selectedTab", 0);
        shell()->setProperty("selectedTab", 1);
        pausedShown();
        shootTab(u"33-downloads-paused"_qs, pausedShown);
        QVERIFY(tabScreen()->property("canResumeAll").toBool());
        QCOMPARE(tabScreen()->property("retryFailedText").toString(), u"Retry Failed (1)"_qs);
        clickItem(u"cancel_1"_qs);
        QQuickItem* confirm = nullptr;
        QTRY_VERIFY((confirm = findAnywhere(u"confirmCancelTransfer"_qs)) && confirm->isVisible());
        settle();
        saveShot(u"33-downloads-cancel-question"_qs, false, host::EngineWindow::kWidth);
        this->clickItem(confirm);
        QTRY_COMPARE(tabScreen()->property("pausedCount").toInt(), 0);
        QCOMPARE(tabScreen()->property("failedCount").toInt(), 1);
        QVERIFY(!QFileInfo::exists(townPath));
        execSql("DELETE FROM downloads", {});
        shell()->setProperty("selectedTab", 0);
        shell()->setProperty("selectedTab", 1);
        downloadsShown();
        QTRY_VERIFY(tabScreen()->property("empty").toBool());
        QVERIFY(findItem(window()->rootObject(), u"downloadsEmpty"_qs));
        // "Audit Report" in the title bar switches tabs.
        clickItem(u"downloadsAuditReport"_qs);
        QTRY_COMPARE(shell()->property("selectedTab").toInt(), 2);

        // Audit: the report kept from before the backup shows at once and
        // offers a re-audit (files came since); after it the two backed-up
        // meetings are eligible. A resize keeps the screen.
        const auto auditDone = [this]() {
            QTRY_VERIFY_WITH_TIMEOUT(tabScreen() && tabScreen()->property("hasReport").toBool() &&
                                         !tabScreen()->property("auditing").toBool(),
                                     20000);
        };
        auditDone();
        QVERIFY(tabScreen()->property("newFilesSinceReport").toBool());
        QCOMPARE(tabScreen()->property("eligibleText").toString(), u"0 Meetings"_qs);
        shootTab(u"34-audit-new-files"_qs, auditDone);
        clickItem(u"reaudit"_qs);
        QTRY_VERIFY(tabScreen()->property("auditing").toBool() ||
                    !tabScreen()->property("newFilesSinceReport").toBool());
        auditDone();
        QTRY_VERIFY(!tabScreen()->property("newFilesSinceReport").toBool());
        shootTab(u"34-audit-report"_qs, auditDone);
        QCOMPARE(tabScreen()->property("eligibleText").toString(), u"2 Meetings"_qs);
        QCOMPARE(tabScreen()->property("retainText").toString(), u"2 Incomplete"_qs);
        QCOMPARE(tabScreen()->property("reclaimableText").toString(), u"14.50 MB"_qs);
        QVERIFY(findItem(window()->rootObject(), u"auditedAt"_qs)
                    ->property("text")
                    .toString()
                    .startsWith(u"Audited "_qs));
        shootTab(u"35-audit-expanded"_qs, [&]() {
            auditDone();
            // Expanded once: the tab keeps its cards across widths.
            if (QObject* top = findItem(window()->rootObject(), u"auditMeetings"_qs)) {
                QMetaObject::invokeMethod(top, "positionViewAtBeginning");
                settle();
            }
            if (!findItem(window()->rootObject(), u"fileCard_3_1"_qs)) {
                clickItem(u"meetingHeader_3"_qs); // the planning meeting: two files
            }
            QTRY_VERIFY(findItem(window()->rootObject(), u"fileCard_3_1"_qs));
            if (!findItem(window()->rootObject(), u"fileCard_1_0"_qs)) {
                clickItem(u"meetingHeader_1"_qs); // the town hall: missing
            }
            QTRY_VERIFY(findItem(window()->rootObject(), u"fileCard_1_0"_qs));
            QObject* list = findItem(window()->rootObject(), u"auditMeetings"_qs);
            QVERIFY(list && QMetaObject::invokeMethod(list, "positionViewAtEnd"));
            settle(); // the delegates now made tell the list its true length
            QVERIFY(QMetaObject::invokeMethod(list, "positionViewAtEnd"));
        });
        shootTab(u"36-audit-no-match"_qs, [&]() {
            auditDone();
            tabScreen()->setProperty("filter", 2);
            tabScreen()->setProperty("searchText", u"planning"_qs);
            auto* shown = qobject_cast<QAbstractItemModel*>(
                tabScreen()->property("meetingModel").value<QObject*>());
            QVERIFY(shown);
            QTRY_COMPARE(shown->rowCount(), 0);
        });
        tabScreen()->setProperty("filter", 0);
        tabScreen()->setProperty("searchText", QString());

        // Copy Eligible IDs: the desktop's clipboard.
        clickItem(u"copyEligible"_qs);
        QTRY_COMPARE(QGuiApplication::clipboard()->text(), u"9002\n9001"_qs); // report order
        QMetaObject::invokeMethod(window()->rootObject(), "dismissSnack", Q_ARG(QVariant, false));

        // Export, both formats, through the menu.
        shootTab(u"37-audit-export-menu"_qs, [&]() {
            auditDone();
            QObject* menu = findObject(window()->rootObject(), u"exportMenu"_qs);
            if (!menu || !menu->property("opened").toBool()) { // still open after a resize
                clickItem(u"exportAudit"_qs);
                menu = findObject(window()->rootObject(), u"exportMenu"_qs);
            }
            QVERIFY(menu);
            QTRY_VERIFY(menu->property("opened").toBool());
        });
        QObject* menu = findObject(window()->rootObject(), u"exportMenu"_qs);
        QVERIFY(QMetaObject::invokeMethod(menu, "close"));
        QTRY_VERIFY(!menu->property("visible").toBool());
        const QString archive =
            QFileInfo(QFileInfo(pathOf.value(u"town-video"_qs)).absolutePath()).absolutePath();
        const QStringList pattern{u"Zoom_Archival_Audit_Report_*"_qs};
        QVERIFY(QMetaObject::invokeMethod(tabScreen(), "exportReport", Q_ARG(QString, u"md"_qs)));
        QTRY_COMPARE(QDir(archive).entryList(pattern).size(), 1);
        QTest::qWait(5); // another millisecond, another name
        QVERIFY(QMetaObject::invokeMethod(tabScreen(), "exportReport", Q_ARG(QString, u"csv"_qs)));
        QTRY_COMPARE(QDir(archive).entryList(pattern).size(), 2);
        QCOMPARE(QDir(archive).entryList({u"*.md"_qs}).size(), 1);
        QCOMPARE(QDir(archive).entryList({u"*.csv"_qs}).size(), 1);
        QQuickItem* snack = findItem(window()->rootObject(), u"snackBar"_qs);
        QVERIFY(snack);
        QTRY_VERIFY2(snack->property("text").toString().startsWith(u"Audit report saved to: "_qs),
                     qPrintable(snack->property("text").toString()));
        QVERIFY(findItem(window()->rootObject(), u"snackAction"_qs));
        shootTab(u"38-audit-exported"_qs, auditDone);
        // A new screen (the tab visited again) shows the kept report at once,
        // and says when transfers completed since it was made.
        {
            QPointer<QObject> before = tabScreen();
            execSql("UPDATE kept_audit SET completed_since = 2", {});
            remakeTab();
            QTRY_VERIFY(tabScreen() && tabScreen() != before.data());
            QTRY_VERIFY(tabScreen()->property("hasReport").toBool() &&
                        !tabScreen()->property("auditing").toBool());
            QVERIFY(tabScreen()->property("newFilesSinceReport").toBool());
            QCOMPARE(tabScreen()->property("eligibleText").toString(), u"2 Meetings"_qs);
            execSql("UPDATE kept_audit SET completed_since = 0", {});
        }
        // It stays until dismissed, or until the next message takes its
        // place (the second export's), instead of holding that one back.
        QTRY_VERIFY2(snack->property("text").toString().endsWith(u".csv"_qs),
                     qPrintable(snack->property("text").toString()));
        QMetaObject::invokeMethod(window()->rootObject(), "dismissSnack", Q_ARG(QVariant, false));
        QTRY_VERIFY(!snack->isVisible());

        // A large recording on disk: the rerun shows its progress, and
        // "Cancel" brings the last report back.
        {
            const QString big = pathOf.value(u"hands-video"_qs);
            QVERIFY(QDir().mkpath(QFileInfo(big).absolutePath()));
            QFile f(big);
            QVERIFY(f.open(QIODevice::WriteOnly));
            QVERIFY(f.resize(huge));
        }
        clickItem(u"rerunAudit"_qs);
        QTRY_VERIFY(tabScreen()->property("bytesHashed").toLongLong() > 0);
        QVERIFY(tabScreen()->property("auditing").toBool());
        clickItem(u"cancelAudit"_qs);
        QTRY_VERIFY(!tabScreen()->property("auditing").toBool());
        QCOMPARE(tabScreen()->property("eligibleText").toString(), u"2 Meetings"_qs);
        shootTab(u"39-audit-progress"_qs, [this]() {
            QTRY_VERIFY(tabScreen());
            if (!tabScreen()->property("auditing").toBool()) {
                QVERIFY(QMetaObject::invokeMethod(tabScreen(), "runAudit")); // "Rerun"
            }
            QTRY_VERIFY(tabScreen()->property("auditing").toBool() &&
                        tabScreen()->property("bytesHashed").toLongLong() > 0);
        });

        // The first audit of a new screen (no report kept), cancelled:
        // nothing to show yet.
        QVERIFY(QMetaObject::invokeMethod(tabScreen(), "cancelAudit"));
        QTRY_VERIFY(!tabScreen()->property("auditing").toBool());
        QTest::qWait(200); // the last report is kept a moment after it shows
        execSql("UPDATE kept_audit SET body = NULL", {});
        remakeTab();
        QTRY_VERIFY(tabScreen() && tabScreen()->property("filesTotal").toInt() > 0);
        QVERIFY(QMetaObject::invokeMethod(tabScreen(), "cancelAudit"));
        shootTab(u"40-audit-no-data"_qs, [this]() {
            QTRY_VERIFY(!tabScreen()->property("auditing").toBool());
            QVERIFY(!tabScreen()->property("hasReport").toBool());
        });

        // The listing fails: the error, and "Retry Audit".
        QVERIFY(QFile::remove(pathOf.value(u"hands-video"_qs)));
        QVERIFY(_sandbox->addFault(QJsonObject{
            {u"route"_qs, u"recordings"_qs},
            {u"status"_qs, 400},
            {u"body"_qs, u"{\"code\":300,\"message\":\"The request was refused.\"}"_qs}}));
        shootTab(u"41-audit-error"_qs, [this]() {
            QTRY_VERIFY(tabScreen());
            if (!tabScreen()->property("auditing").toBool() &&
                tabScreen()->property("errorText").toString().isEmpty()) {
                QVERIFY(QMetaObject::invokeMethod(tabScreen(), "runAudit")); // "Rerun"
            }
            QTRY_VERIFY_WITH_TIMEOUT(
                tabScreen() && !tabScreen()->property("errorText").toString().isEmpty(), 20000);
        });
        QVERIFY(_sandbox->reset());
        clickItem(u"retryAudit"_qs);
        auditDone();
        QCOMPARE(tabScreen()->property("eligibleText").toString(), u"2 Meetings"_qs);

        QVERIFY(_sandbox->setCatalogue(QJsonObject{{u"preset"_qs, u"demo"_qs}}));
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
