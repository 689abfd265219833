/*
 * Checks the desktop host around the app: deep links, tray calls, the single running instance,
 * finding the app module and registering the link scheme. The channel tests put a host object and
 * an app-side MethodChannel on the same name and compare what ask() returns or what FakeWindow
 * recorded. The process tests start the real stowline_system executable and judge it by its exit
 * code, its error output and the signals it causes here. The remaining tests build small file
 * trees or edit the user's desktop files and read the results back.
 */
#include "engine/method_channel.h"
#include "host/host_channels.h"
#include "host/install_layout.h"
#include "host/single_instance.h"
#include "host/url_scheme_registration.h"
#include "support/await.h"
#include "support/test_registry.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace stowline;
using namespace stowline::engine;
using stowline::test::await;

namespace {
// Calls a method and gives back the success value, "<not implemented>" or "<error>".
QString ask(MethodChannel& app, const QString& method) {
    // await() rethrows a refused call as MethodChannelError, so both failures become plain strings
    // that can be compared like any other answer.
    try {
        const EncodableValue value = await(app.invokeMethod(method));
        // Null is tested first, so a success without a value gives "<null>" and stays distinct
        // from an answer of another type, which gives "<other>".
        if (value.isNull()) {
            return QStringLiteral("<null>");
        }
        return value.is<QString>() ? value.get<QString>() : QStringLiteral("<other>");
    } catch (const MethodChannelError& e) {
        return e.kind() == MethodChannelError::Kind::NotImplemented
                   ? QStringLiteral("<not implemented>")
                   : QStringLiteral("<error>");
    }
}

// Writes each call with its text into one list, so a single comparison covers which calls arrived,
// their arguments and their order. A call that the handler refuses leaves no entry.
class FakeWindow final : public host::HostWindow {
public:
    QStringList calls;
    void showWindow() override { calls.append(QStringLiteral("show")); }
    void hideToTray() override { calls.append(QStringLiteral("hide")); }
    void forceQuit() override { calls.append(QStringLiteral("quit")); }
    void setTrayToolTip(const QString& text) override { calls.append(u"tip " + text); }
    void notify(const QString& title, const QString& body) override {
        calls.append(u"notify " + title + u" / " + body);
    }
};
} // namespace

class DeepLinkTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initialUriFromTheCommandLine_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("expected");
        QTest::newRow("no arguments") << QStringList{} << QStringLiteral("<null>");
        QTest::newRow("callback URI") << QStringList{QStringLiteral("stowline://callback?code=abc")}
                                      << QStringLiteral("stowline://callback?code=abc");
        // The scheme and its colon are enough; nothing has to follow them.
        QTest::newRow("bare prefix")
            << QStringList{QStringLiteral("stowline:")} << QStringLiteral("stowline:");
        // Only the first argument is looked at here, unlike SingleInstance::firstCallbackUri,
        // which searches the whole list.
        QTest::newRow("URI only as second argument")
            << QStringList{QStringLiteral("--flag"), QStringLiteral("stowline://callback?code=abc")}
            << QStringLiteral("<null>");
        QTest::newRow("prefix in upper case")
            << QStringList{QStringLiteral("STOWLINE://callback")} << QStringLiteral("<null>");
    }
    void initialUriFromTheCommandLine() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, expected);
        BinaryMessenger messenger;
        MethodChannel hostSide(messenger, QStringLiteral("stowline/deeplink"));
        MethodChannel app(messenger, QStringLiteral("stowline/deeplink"));
        // Constructing the DeepLinkHost is what makes getInitialUri answer; no other call sets up
        // the host side.
        host::DeepLinkHost deepLink(hostSide, arguments);
        QCOMPARE(ask(app, QStringLiteral("getInitialUri")), expected);
        QCOMPARE(ask(app, QStringLiteral("getInitialUri")), expected); // not consumed
        QCOMPARE(ask(app, QStringLiteral("GetInitialUri")), QStringLiteral("<not implemented>"));
    }

    // Uses two setups. With deepLink, both channels share one messenger and the app asks for the
    // URI; with sender, two connected messengers let the host push URIs to a handler on the app
    // side.
    void forwardedUrisArePendingAndSent() {
        BinaryMessenger messenger;
        MethodChannel hostSide(messenger, QStringLiteral("stowline/deeplink"));
        MethodChannel app(messenger, QStringLiteral("stowline/deeplink"));
        host::DeepLinkHost deepLink(hostSide, {QStringLiteral("stowline://first")});
        QStringList received;
        // Host and app each register a handler under the same channel name, on
        // their own side of the engine.
        BinaryMessenger hostEnd;
        BinaryMessenger appEnd;
        // Without this link, messages sent on hostEnd would not reach the handler registered on
        // appEnd.
        BinaryMessenger::connectPeers(hostEnd, appEnd);
        MethodChannel hostToApp(hostEnd, QStringLiteral("stowline/deeplink"));
        MethodChannel appReceiver(appEnd, QStringLiteral("stowline/deeplink"));
        appReceiver.setMethodCallHandler([&received](const MethodCall& call, MethodResult r) {
            received.append(call.method + QLatin1Char(' ') + call.arguments.get<QString>());
            r.success();
        });
        host::DeepLinkHost sender(hostToApp, {});
        sender.onForwardedUri(QStringLiteral("stowline://one"));
        sender.onForwardedUri(QStringLiteral("stowline://two"));
        // Runs the event loop until both messages have arrived. Comparing the whole list also
        // proves that they came in the order sent.
        QTRY_COMPARE(received, (QStringList{QStringLiteral("onUriReceived stowline://one"),
                                            QStringLiteral("onUriReceived stowline://two")}));
        QCOMPARE(sender.pendingUri(), QStringLiteral("stowline://two")); // the last one wins

        deepLink.onForwardedUri(QStringLiteral("stowline://forwarded"));
        QCOMPARE(ask(app, QStringLiteral("getInitialUri")), QStringLiteral("stowline://forwarded"));
        // Collected: back to the command line.
        QCOMPARE(ask(app, QStringLiteral("getInitialUri")), QStringLiteral("stowline://first"));
    }

    void trayMethods() {
        BinaryMessenger messenger;
        MethodChannel hostSide(messenger, QStringLiteral("stowline/tray"));
        MethodChannel app(messenger, QStringLiteral("stowline/tray"));
        FakeWindow window;
        host::registerTrayHandler(hostSide, window);
        // Tray methods return no value, so "<null>" stands for success here.
        QCOMPARE(ask(app, QStringLiteral("hideToTray")), QStringLiteral("<null>"));
        QCOMPARE(ask(app, QStringLiteral("showWindow")), QStringLiteral("<null>"));
        QCOMPARE(ask(app, QStringLiteral("ShowWindow")), QStringLiteral("<not implemented>"));
        QCOMPARE(ask(app, QStringLiteral("forceQuit")), QStringLiteral("<null>"));
        // Called directly because ask() cannot pass an argument. The text has a character outside
        // ASCII, which must reach the window unchanged.
        QCOMPARE(await(app.invokeMethod(u"setToolTip"_qs,
                                        EncodableValue(u"Stowline: 3 downloading · 42%"_qs)))
                     .isNull(),
                 true);
        // A tooltip that is not text is refused; a long one is cut.
        QCOMPARE(ask(app, QStringLiteral("setToolTip")), QStringLiteral("<not implemented>"));
        // 300 characters go in and 256 are expected in the list below. The await makes sure the
        // call is finished before the list is compared.
        await(app.invokeMethod(u"setToolTip"_qs, EncodableValue(QString(300, u'x'))));
        // Title and body travel as one map with string keys, since a method call carries a single
        // argument.
        await(app.invokeMethod(
            u"notify"_qs,
            EncodableValue(EncodableMap{
                {EncodableValue("title"), EncodableValue("Stowline")},
                {EncodableValue("body"), EncodableValue("Backup finished: 2 files, 3.0 KB")}})));
        // The wrongly cased ShowWindow and the setToolTip without text are absent from the list,
        // which shows that neither reached the window.
        QCOMPARE(
            window.calls,
            (QStringList{QStringLiteral("hide"), QStringLiteral("show"), QStringLiteral("quit"),
                         u"tip Stowline: 3 downloading · 42%"_qs, u"tip "_qs + QString(256, u'x'),
                         u"notify Stowline / Backup finished: 2 files, 3.0 KB"_qs}));
    }
};

class HostShellTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void firstCallbackUriAmongArguments() {
        using host::SingleInstance;
        QCOMPARE(SingleInstance::firstCallbackUri({}), QString());
        // The URI may stand at any position: "x" is skipped, stowline:a is returned and stowline:b
        // is ignored.
        QCOMPARE(
            SingleInstance::firstCallbackUri(
                {QStringLiteral("x"), QStringLiteral("stowline:a"), QStringLiteral("stowline:b")}),
            QStringLiteral("stowline:a"));
        // The prefix is compared by exact case, and no match gives an empty string.
        QCOMPARE(SingleInstance::firstCallbackUri({QStringLiteral("Stowline:a")}), QString());
    }

    void secondStartForwardsToTheRunningInstance() {
        // This test process is the running instance; stowline_system is started
        // as a second, real process with the callback URI.
        host::SingleInstance running;
        // Must come before the process is started. With nobody listening, the new process would
        // find no running instance to forward to and would start up as the first one.
        QVERIFY2(running.listen(), qPrintable(running.errorString()));
        // The spies count only signals sent after they are made, so both are connected before any
        // process runs.
        QSignalSpy uris(&running, &host::SingleInstance::uriReceived);
        QSignalSpy activations(&running, &host::SingleInstance::activationRequested);

        QProcess second;
        // The URI follows an unrelated option and is followed by a second URI. Only the first URI
        // may be forwarded, so exactly one uriReceived is expected.
        second.start(QStringLiteral(STOWLINE_SYSTEM_PATH),
                     {QStringLiteral("--other"),
                      QStringLiteral("stowline://callback?code=abc&state=s"),
                      QStringLiteral("stowline://callback?code=second")});
        QVERIFY(second.waitForStarted());
        // The second start waits for our answer, so let the event loop run.
        // Keep the event loop running (our answer must go out) until it ends.
        QTRY_COMPARE_WITH_TIMEOUT(second.state(), QProcess::NotRunning, 10000);
        QCOMPARE(uris.size(), 1);
        // An exit code means something only after a normal exit, so the exit status is compared
        // first.
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        QCOMPARE(uris.first().first().toString(),
                 QStringLiteral("stowline://callback?code=abc&state=s"));

        // Without a URI: only brought to the front.
        QProcess third;
        third.start(QStringLiteral(STOWLINE_SYSTEM_PATH), QStringList{});
        QVERIFY(third.waitForStarted());
        QTRY_COMPARE_WITH_TIMEOUT(third.state(), QProcess::NotRunning, 10000);
        // The count covers both starts: the one that forwarded a URI also asked for the window to
        // be brought to the front, and the one without a URI did so again.
        QCOMPARE(activations.size(), 2);
        QCOMPARE(third.exitCode(), 0);
        // Still the one URI from the earlier start; a start without a URI must not report an empty
        // one.
        QCOMPARE(uris.size(), 1);
    }

    // A first start that cannot make its window or load its app module ends
    // with status 1 and a line saying why.
    void firstStartFailures_data() {
        QTest::addColumn<bool>("display");
        QTest::addColumn<QByteArray>("message");
        QTest::newRow("no app module")
            << true << QByteArray("stowline_system: the app module cannot be loaded");
        QTest::newRow("no display")
            << false << QByteArray("stowline_system: the window cannot be made: no display");
    }
    void firstStartFailures() {
        QFETCH(bool, display);
        QTemporaryDir dir;
        // The program runs from a copy in an otherwise empty folder, so there is no data/libapp.so
        // beside it to load.
        const QString copy = dir.filePath(QStringLiteral("stowline_system"));
        QVERIFY(QFile::copy(QStringLiteral(STOWLINE_SYSTEM_PATH), copy));
        // The copy must be executable by its owner, or it could not be started.
        QVERIFY(QFile::setPermissions(copy, QFile::ReadOwner | QFile::ExeOwner));
        QProcess first;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // All three variables are removed so that the result does not depend on the session the
        // tests run in. Otherwise the "no display" row could find a real display and get past the
        // window.
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        if (display) {
            // The offscreen platform needs no display server, so the window can be made and the
            // start gets as far as loading the module.
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        }
        first.setProcessEnvironment(env);
        first.start(copy, QStringList{});
        QVERIFY(first.waitForStarted());
        QTRY_COMPARE_WITH_TIMEOUT(first.state(), QProcess::NotRunning, 20000);
        QCOMPARE(first.exitStatus(), QProcess::NormalExit);
        QCOMPARE(first.exitCode(), 1);
        const QByteArray err = first.readAllStandardError();
        QFETCH(QByteArray, message);
        // Looks for the message anywhere in the error output, since Qt may print lines of its own
        // there. On failure the full output is shown.
        QVERIFY2(err.contains(message), err.constData());
    }

    // The copy in a build folder loads data/libapp.so and registers the link
    // handler itself; the installed one loads the module from the tree's
    // private folder and leaves registration to the installed desktop entry.
    void appModuleLocation_data() {
        // A name ending in a slash is made as a folder, any other as an empty file.
        QTest::addColumn<QStringList>("files"); // made under a temporary root
        QTest::addColumn<QString>("folder");    // expected, relative to the root
        QTest::addColumn<bool>("installed");
        QTest::newRow("build folder")
            << QStringList{u"bin/data/libapp.so"_qs} << u"bin/data"_qs << false;
        QTest::newRow("installed tree")
            << QStringList{u"lib/stowline/libapp.so"_qs} << u"lib/stowline"_qs << true;
        // When both places hold the module, the one in the build folder wins.
        QTest::newRow("build folder beside an installed tree")
            << QStringList{u"bin/data/libapp.so"_qs, u"lib/stowline/libapp.so"_qs} << u"bin/data"_qs
            << false;
        // The data folder alone is not enough; the module file has to be in it.
        QTest::newRow("empty data folder, installed tree")
            << QStringList{u"bin/data/"_qs, u"lib/stowline/libapp.so"_qs} << u"lib/stowline"_qs
            << true;
        // A folder called libapp.so does not count as the module. The result is then the same as
        // with no module at all: bin/data, not installed.
        QTest::newRow("a folder named like the module")
            << QStringList{u"lib/stowline/libapp.so/"_qs} << u"bin/data"_qs << false;
        QTest::newRow("no module anywhere") << QStringList{} << u"bin/data"_qs << false;
    }
    void appModuleLocation() {
        QFETCH(QStringList, files);
        QTemporaryDir root;
        // The installed rows create nothing under bin, yet the lookup starts from there, so the
        // folder is always made.
        QVERIFY(QDir(root.path()).mkpath(u"bin"_qs));
        for (const QString& file : files) {
            const QString path = root.filePath(file);
            if (file.endsWith(u'/')) {
                QVERIFY(QDir().mkpath(path));
                continue;
            }
            // Opening a file for writing does not create its parent folders.
            QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
            QFile f(path);
            // Opening creates the file and leaves it empty, so the lookup has to decide by the
            // file being there and not by what it contains.
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        // The path is relative to bin, so an installed tree can be moved as a whole and still find
        // its module.
        QCOMPARE(host::installedModuleFolderFromBin(), u"../lib/stowline"_qs);
        const host::AppModuleLocation location =
            host::locateAppModule(root.filePath(u"bin"_qs), host::installedModuleFolderFromBin());
        QFETCH(QString, folder);
        // The folder is expected in its cleaned form: for an installed tree, bin plus
        // ../lib/stowline must come back as lib/stowline under the root, without the "..".
        QCOMPARE(location.folder, QDir::cleanPath(root.filePath(folder)));
        // QTEST compares with the named column directly, so this one needs no QFETCH.
        QTEST(location.installed, "installed");
    }

    void schemeRegistration() {
        const QString config =
            QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
        // The config folder may not exist yet, and opening mimeapps.list below would then fail.
        QDir().mkpath(config);
        QFile mimeapps(config + QStringLiteral("/mimeapps.list"));
        QVERIFY(mimeapps.open(QIODevice::WriteOnly));
        // Starts with an older handler for the scheme, plus a default and a section that have
        // nothing to do with it. Only the handler's value may change; the other lines must keep
        // their content and place.
        mimeapps.write(
            "[Default "
            "Applications]\ntext/html=browser.desktop\nx-scheme-handler/stowline=old.desktop\n"
            "[Added Associations]\nimage/png=viewer.desktop\n");
        mimeapps.close();

        const QString exe = QStringLiteral("/opt/My Apps/stowline $1/stowline_system");
        QVERIFY(host::registerUrlScheme(exe));
        QVERIFY(host::registerUrlScheme(exe)); // again at the next start: same result

        QFile desktop(QStandardPaths::writableLocation(QStandardPaths::ApplicationsLocation) +
                      QStringLiteral("/stowline-handler.desktop"));
        QVERIFY(desktop.open(QIODevice::ReadOnly));
        const QByteArray entry = desktop.readAll();
        // The path contains spaces, so it has to be quoted to stay one program name; %u, where the
        // URI is filled in, stays outside the quotes.
        QVERIFY2(entry.contains("Exec=\"/opt/My Apps/stowline \\$1/stowline_system\" %u\n"),
                 entry.constData());
        QVERIFY(entry.contains("MimeType=x-scheme-handler/stowline;\n"));

        QVERIFY(mimeapps.open(QIODevice::ReadOnly));
        const QByteArray list = mimeapps.readAll();
        // Comparing the whole file shows that old.desktop was replaced in place and that the
        // second registration added no duplicate line.
        QCOMPARE(list, QByteArray("[Default Applications]\ntext/html=browser.desktop\n"
                                  "x-scheme-handler/stowline=stowline-handler.desktop\n"
                                  "[Added Associations]\nimage/png=viewer.desktop\n"));
    }

    // The entry is written once and then left alone while it is right; a
    // path that would add lines to it is refused; a mimeapps.list kept as a
    // link (dotfiles) stays a link and its target is updated.
    void schemeRegistrationLeavesFilesAlone() {
        const QString config =
            QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
        const QString applications =
            QStandardPaths::writableLocation(QStandardPaths::ApplicationsLocation);
        QDir().mkpath(config);
        const QString mimeapps = config + QStringLiteral("/mimeapps.list");
        // Clears what an earlier test may have left, because QFile::link fails when the name is
        // already taken.
        QFile::remove(mimeapps);
        QTemporaryDir dotfiles;
        const QString target = dotfiles.filePath(QStringLiteral("mimeapps.list"));
        QFile original(target);
        QVERIFY(original.open(QIODevice::WriteOnly));
        // This list has no entry for the scheme, so registration has to add one under the existing
        // section instead of replacing a value.
        original.write("[Default Applications]\ntext/html=browser.desktop\n");
        original.close();
        QVERIFY(QFile::link(target, mimeapps));

        const QString exe = QStringLiteral("/opt/stowline/stowline_system");
        QVERIFY(host::registerUrlScheme(exe));
        // Saving by replacing the file at this path would turn the link into a plain file and
        // leave the target without the new entry. The link and the target's content are therefore
        // both checked.
        QVERIFY(QFileInfo(mimeapps).isSymLink());
        QVERIFY(original.open(QIODevice::ReadOnly));
        QCOMPARE(original.readAll(),
                 QByteArray("[Default Applications]\ntext/html=browser.desktop\n"
                            "x-scheme-handler/stowline=stowline-handler.desktop\n"));
        original.close();

        const QString desktop = applications + QStringLiteral("/stowline-handler.desktop");
        // A time far in the past, so that any rewrite of the entry would show as a newer
        // modification time.
        const QDateTime written = QDateTime::fromSecsSinceEpoch(1'000'000'000);
        {
            QFile f(desktop);
            // ReadWrite keeps the content, while WriteOnly would empty the file. The file must be
            // open for setFileTime to work.
            QVERIFY(f.open(QIODevice::ReadWrite));
            QVERIFY(f.setFileTime(written, QFileDevice::FileModificationTime));
        }
        // Same path as before, so the entry is already right and its old time must survive.
        QVERIFY(host::registerUrlScheme(exe));
        QCOMPARE(QFileInfo(desktop).lastModified(), written);

        // Takes the entry's bytes before the refused calls, to compare with them afterwards.
        const QByteArray before = [&] {
            QFile f(desktop);
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        }();
        // A line feed or carriage return could start a new key in the entry. The third path holds
        // a null character, which QStringLiteral keeps because it takes the length from the
        // literal and does not stop at the null.
        for (const QString& bad :
             {QStringLiteral("/opt/x\nExec=/bin/evil"), QStringLiteral("/opt/x\rMimeType=x"),
              QStringLiteral("/opt/x\u0000y")}) {
            QVERIFY(!host::registerUrlScheme(bad));
        }
        QFile f(desktop);
        QVERIFY(f.open(QIODevice::ReadOnly));
        // Returning false is not enough: a refused path must also leave the existing entry byte
        // for byte as it was.
        QCOMPARE(f.readAll(), before);
        // Removes the link itself, not its target. The target goes away with the temporary folder,
        // and the link would otherwise be left pointing at nothing.
        QFile::remove(mimeapps);
    }
};

STOWLINE_TEST(DeepLinkTest)
STOWLINE_TEST(HostShellTest)
#include "test_host_shell.moc"
