// Tests of AuthService against the Zoom sandbox on 127.0.0.1: every sign-in
// route and its messages, PKCE and state, pasted input, renewal with rotating
// refresh tokens, and the error texts.

#include "support/zoom_test_support.h"

#include "account/auth_service.h"
#include "account/secure_credential_manager.h"
#include "base/app_error.h"
#include "engine/binary_messenger.h"
#include "engine/method_channel.h"
#include "host/host_channels.h"
#include "platform/platform_folders.h"
#include "support/await.h"
#include "support/test_registry.h"
#include "support/zoom_sandbox_fixture.h"

#include <QCryptographicHash>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QTest>
#include <QTimer>
#include <QUrlQuery>

using namespace std::chrono_literals;
using namespace stowline;
using stowline::test::await;
using stowline::test::MemoryStore;
using stowline::test::RecordingLauncher;
using stowline::test::SteppedClock;
using stowline::test::ZoomSandbox;

namespace {

// Given to AuthService in its settings and also written into the authorisation URL that
// signInWithCode builds, so that both sides name the same redirect address.
const QString kRedirect = QStringLiteral("https://stowline.example.com/oauth/callback");

// What the redirect page does with Zoom's answer: the same query on the app's scheme.

// Opens the authorisation page the way a browser would, without following
// the redirect, and hands the resulting callback URI to `deliver`.
class ClickingLauncher final : public platform::UrlLauncher {
public:
    // The sandbox runs on this machine, so a proxy configured for the user must not come between
    // it and the launcher.
    ClickingLauncher() { _network.setProxy(QNetworkProxy::NoProxy); }

    // Records the address, then fetches it only if deliver is set. Without deliver the test takes
    // the address from opened and clicks it itself. Either way the method returns true at once,
    // before any callback exists, so the sign-in has to wait for its answer.
    bool openUrl(const QUrl& url) override {
        opened.append(url);
        if (!deliver) {
            return true;
        }
        QNetworkRequest request(url);
        // The callback is built from the Location header of the first answer. If the redirect were
        // followed, the request would go on to the redirect page's host and that header would be
        // lost.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                             QNetworkRequest::ManualRedirectPolicy);
        QNetworkReply* reply = _network.get(request);
        // Replies are children of _network, so none outlives the launcher captured here. The reply
        // is released with deleteLater because it is still emitting finished while the lambda
        // runs.
        QObject::connect(reply, &QNetworkReply::finished, reply, [this, reply] {
            reply->deleteLater();
            const QUrl location = QUrl::fromEncoded(reply->rawHeader("Location"));
            // The answer arrives later than the request was sent, so deliver is tested again. An
            // answer without a usable Location header delivers nothing, and the sign-in then
            // simply goes on waiting.
            if (deliver && location.isValid()) {
                deliver(ZoomSandbox::callbackFor(location));
            }
        });
        return true;
    }

    QList<QUrl> opened;
    std::function<void(const QString&)> deliver;

private:
    QNetworkAccessManager _network;
};

// Percent escapes are turned back into characters. A missing item gives an empty string, the same
// as an item with an empty value.
QString queryItem(const QUrl& url, const QString& name) {
    return QUrlQuery(url).queryItemValue(name, QUrl::FullyDecoded);
}

// Everything one test needs around an AuthService, with the host's side of
// "stowline/deeplink" on the other end of the messenger.
struct Rig {
    // The order of the steps matters: the two messengers are joined and the host's end exists
    // before AuthService is built on appMessenger, so the channel has a partner whenever the
    // service first uses it. The sandbox's address takes the place of Zoom's base address.
    explicit Rig(const ZoomSandbox& sandbox, QStringList hostArguments = {})
        : store(std::make_shared<MemoryStore>())
        , credentials(store, nullptr, platform::systemFolders(), clock)
        , hostChannel(hostMessenger, QStringLiteral("stowline/deeplink"))
        , launcher(std::make_shared<ClickingLauncher>()) {
        engine::BinaryMessenger::connectPeers(hostMessenger, appMessenger);
        startHost(std::move(hostArguments));
        auth = std::make_unique<AuthService>(credentials, &appMessenger, launcher, clock, &fallback,
                                             AuthService::Settings{sandbox.baseUrl(), kRedirect});
    }

    // (Re)starts the host's side as a process started with these arguments
    // (after the program's path).
    void startHost(QStringList arguments) {
        // The channel and the messengers stay as they are and just the DeepLinkHost is exchanged,
        // so a test can do this while a sign-in is waiting. The new host is constructed before the
        // old one is destroyed.
        deepLinkHost = std::make_unique<host::DeepLinkHost>(hostChannel, arguments);
    }

    // A missing key gives an empty string, just like a key stored with an empty value. A test that
    // must tell the two apart asks values().contains instead.
    QString stored(const QString& key) const { return store->values().value(key); }
    // A URI forwarded by a second start of the host: kept pending for
    // "getInitialUri" and pushed as "onUriReceived".
    void forward(const QString& uri) { deepLinkHost->onForwardedUri(uri); }
    // Any call from the host to the app on the channel.
    void push(const engine::EncodableValue& argument,
              const QString& method = QStringLiteral("onUriReceived")) {
        hostChannel.invokeMethodNoReply(method, argument);
    }
    // Moves the clock on by the poll interval every few milliseconds while a test waits.
    void tickWhileWaiting() {
        QObject::connect(&ticker, &QTimer::timeout, &ticker,
                         [this] { clock.advance(AuthService::kPollInterval); });
        // Each 5 ms of real time counts as one kPollInterval on the stepped clock. The timer fires
        // while an event loop runs, so the clock moves inside await, qWait and QTRY_VERIFY and
        // stands still between them. The same steps also count towards kCallbackWait.
        ticker.start(5);
    }

    // Members are destroyed in reverse order, so auth must stay last: it is given the clock, the
    // credentials, appMessenger and fallback by reference or pointer, and they have to outlive it.
    // The ticker's slot uses the clock, so the clock comes before the ticker for the same reason.
    SteppedClock clock;
    std::shared_ptr<MemoryStore> store;
    SecureCredentialManager credentials;
    engine::BinaryMessenger hostMessenger;
    engine::BinaryMessenger appMessenger;
    engine::MethodChannel hostChannel;
    std::unique_ptr<host::DeepLinkHost> deepLinkHost;
    // Receives the addresses that the main launcher could not open. It stays empty in a sign-in
    // whose launcher returns true, which the tests check.
    RecordingLauncher fallback;
    std::shared_ptr<ClickingLauncher> launcher;
    QTimer ticker;
    std::unique_ptr<AuthService> auth;
};

// Collects every debug line written while it lives.
class LogCapture {
public:
    // The list outlives each capture, so lines of an earlier one are dropped first. While the
    // capture lives, messages go to the list and are not passed on to the previous handler.
    LogCapture() {
        _lines().clear();
        _previous = qInstallMessageHandler(
            [](QtMsgType, const QMessageLogContext&, const QString& m) { _lines().append(m); });
    }
    // Done in the destructor because a failing QVERIFY returns from the test early, and the
    // previous handler has to come back then too.
    ~LogCapture() { qInstallMessageHandler(_previous); }
    QString text() const { return _lines().join(u'\n'); }

private:
    // qInstallMessageHandler takes a plain function pointer, so the lambda cannot capture this and
    // needs a static place for its lines. Two captures alive together would share this one list.
    static QStringList& _lines() {
        static QStringList lines;
        return lines;
    }
    QtMessageHandler _previous;
};

// Counts the log entries for the token path, and with a grant just those whose form has that
// grant_type. After a sign-in by code and two renewals, refresh_token gives 2 where the default
// gives 3.
int tokenRequests(const QJsonArray& log, const QString& grant = {}) {
    int count = 0;
    for (const QJsonValue& entry : log) {
        if (entry[QStringLiteral("path")].toString() == u"/oauth/token" &&
            (grant.isEmpty() ||
             entry[QStringLiteral("form")][QStringLiteral("grant_type")].toString() == grant)) {
            ++count;
        }
    }
    return count;
}

// Without a match the result is an empty object. Lookups chained onto it give empty values, so the
// test's own comparison reports the failure.
QJsonObject firstEntry(const QJsonArray& log, const QString& path) {
    for (const QJsonValue& entry : log) {
        if (entry[QStringLiteral("path")].toString() == path) {
            return entry.toObject();
        }
    }
    return {};
}

} // namespace

// One sandbox serves the whole class, while the store, the clock and the channel are made anew
// inside each test. What a test finds in the request log is therefore its own doing, as long as
// init has reset the sandbox first.
class TestAuthService : public QObject {
    Q_OBJECT

    std::unique_ptr<ZoomSandbox> _sandbox;

    QString clientId() const { return _sandbox->clientId(); }
    QString secret() const { return _sandbox->clientSecret(); }

    // Signs in with a pasted code (no browser sign-in waiting), so that a
    // refresh token is stored.
    void signInWithCode(Rig& rig) {
        // The address is put together by hand without a code_challenge, so the exchange that
        // follows has no verifier to match. The state s belongs to no sign-in, and the pasted
        // route takes the code all the same.
        QUrl url = _sandbox->baseUrl();
        url.setPath(QStringLiteral("/oauth/authorize"));
        url.setQuery(QStringLiteral("response_type=code&client_id=") + clientId() +
                     QStringLiteral("&redirect_uri=") +
                     QString::fromLatin1(QUrl::toPercentEncoding(kRedirect)) +
                     QStringLiteral("&state=s"));
        const QString callback = ZoomSandbox::clickSynchronously(url);
        // A failed check returns from this helper and not from the calling test, which runs on
        // although it is already marked as failed. Later failures in the same test may therefore
        // have their cause here.
        QVERIFY(!callback.isEmpty());
        const AuthResult result =
            await(rig.auth->exchangeManualCode(callback, clientId(), secret()));
        QVERIFY2(result.isSuccess, qPrintable(result.errorMessage.value_or(QString())));
    }

private slots:
    void initTestCase() {
        _sandbox = std::make_unique<ZoomSandbox>(ZoomSandbox::Options{QStringLiteral("empty"), {}});
        // A failure in initTestCase keeps Qt Test from running the test functions, so a sandbox
        // that did not start is reported once and not by every test.
        QVERIFY(_sandbox->isReady());
    }

    // Qt Test calls this before each test function and again before each data row, so request
    // counts start from zero in every row.
    void init() { QVERIFY(_sandbox->reset()); }

    void browserSignInByPush() {
        Rig rig(*_sandbox);
        // The clock stands still in this test, so no further poll falls due and the pushed URI has
        // to complete the sign-in.
        rig.launcher->deliver = [&rig](const QString& uri) { rig.forward(uri); };
        // The blanks before the ID and after the secret have to be trimmed before use: the sandbox
        // accepts the pair, and the stored client ID is compared with the bare one below.
        const AuthResult result = await(rig.auth->authenticateStandardUser(
            QStringLiteral("  ") + clientId(), secret() + QStringLiteral(" ")));
        QVERIFY2(result.isSuccess, qPrintable(result.errorMessage.value_or(QString())));
        QVERIFY(!result.errorMessage);
        QVERIFY(!rig.stored(SecureCredentialManager::kAccessToken).isEmpty());
        QVERIFY(!rig.stored(SecureCredentialManager::kRefreshToken).isEmpty());
        // The flag is stored as text, so it is compared with the word false and not with a bool.
        QCOMPARE(rig.stored(SecureCredentialManager::kIsS2S), u"false");
        QCOMPARE(rig.stored(SecureCredentialManager::kClientId), clientId());
        QCOMPARE(rig.fallback.opened.size(), 0);

        // PKCE: a challenge on the way out, the verifier with the exchange.
        const QJsonArray log = _sandbox->requestLog();
        const QJsonObject authorize = firstEntry(log, QStringLiteral("/oauth/authorize"));
        QCOMPARE(
            authorize[QStringLiteral("query")][QStringLiteral("code_challenge_method")].toString(),
            u"S256");
        // A SHA-256 digest has 32 bytes, or 256 bits. At 6 bits a character, base64url without
        // padding needs 43 characters.
        QCOMPARE(
            authorize[QStringLiteral("query")][QStringLiteral("code_challenge")].toString().size(),
            43);
        QVERIFY(!authorize[QStringLiteral("query")][QStringLiteral("state")].toString().isEmpty());
        const QJsonObject token = firstEntry(log, QStringLiteral("/oauth/token"));
        QCOMPARE(token[QStringLiteral("form")][QStringLiteral("grant_type")].toString(),
                 u"authorization_code");
        QVERIFY(token[QStringLiteral("form")].toObject().contains(u"code_verifier"));
        QVERIFY(token[QStringLiteral("form")].toObject().contains(u"code"));
        // Nothing of the exchange in the address, which servers and proxies log.
        QVERIFY(token[QStringLiteral("query")].toObject().isEmpty());
        // With the basic scheme the client ID and secret travel in the Authorization header, so
        // neither the address nor the form has to carry them.
        QCOMPARE(token[QStringLiteral("authorization_scheme")].toString(), u"basic");
        QCOMPARE(tokenRequests(log), 1);
    }

    void callbackByPushAndPollIsUsedOnce() {
        Rig rig(*_sandbox);
        // The same URI arrives by two ways: forward pushes it at once and also leaves it pending,
        // where the polls driven by the ticker find it. Whichever comes first must start the
        // exchange, and the other must not start a second one.
        rig.launcher->deliver = [&rig](const QString& uri) { rig.forward(uri); };
        rig.tickWhileWaiting();
        QVERIFY(await(rig.auth->authenticateStandardUser(clientId(), secret())).isSuccess);
        // At one tick every 5 ms, 100 ms gives room for up to about 20 more poll intervals.
        QTest::qWait(100); // later polls find the pending URI again
        QCOMPARE(tokenRequests(_sandbox->requestLog()), 1);
    }

    void callbackByPollAlone() {
        // The browser starts the host with the callback as its argument, and
        // the push is lost: the poll finds it.
        Rig rig(*_sandbox);
        // startHost passes the URI as a start argument and does not call onForwardedUri. Without
        // the ticks switched on below, the sign-in would have no occasion to ask for it.
        rig.launcher->deliver = [&rig](const QString& uri) { rig.startHost({uri}); };
        rig.tickWhileWaiting();
        const AuthResult result = await(rig.auth->authenticateStandardUser(clientId(), secret()));
        QVERIFY2(result.isSuccess, qPrintable(result.errorMessage.value_or(QString())));
        QCOMPARE(tokenRequests(_sandbox->requestLog()), 1);
    }

    void staleCallbackOfAnEarlierStartIsIgnored() {
        // The host still answers the callback it was started with long ago.
        Rig rig(*_sandbox, {QStringLiteral("stowline://callback?code=old&state=old")});
        rig.tickWhileWaiting();
        int ticks = 0; // each one a poll that gets the stale URI
        // Slots run in the order they were connected, so this one counts after tickWhileWaiting's
        // slot has moved the clock.
        QObject::connect(&rig.ticker, &QTimer::timeout, &rig.ticker, [&ticks] { ++ticks; });
        auto task = rig.auth->authenticateStandardUser(clientId(), secret());
        // More than ten poll intervals have to pass with the stale URI on offer before the absence
        // of a token request means anything. Its state, old, matches no sign-in of this service.
        QTRY_VERIFY(ticks > 10);
        QCOMPARE(tokenRequests(_sandbox->requestLog()), 0);
        // The launcher has no deliver here, so the test clicks the recorded address itself. The
        // sign-in must still be waiting after all the stale answers and accept this one.
        rig.forward(ZoomSandbox::clickSynchronously(rig.launcher->opened.value(0)));
        QVERIFY(await(std::move(task)).isSuccess);
        const QJsonArray log = _sandbox->requestLog();
        QCOMPARE(tokenRequests(log), 1);
    }

    void authorizationUrlCarriesEverythingEncoded() {
        Rig rig(*_sandbox);
        // The blank and the ampersand in the client ID are there to test the encoding: a bare
        // ampersand would end the client_id value early and begin another parameter.
        const QUrl url = rig.auth->authorizationUrl(QStringLiteral("id with&"),
                                                    QStringLiteral("st"), QStringLiteral("ch"));
        // The checks compare the encoded text and not parsed items, so they see the escapes
        // themselves. The first and last also fix which parameters open and close the query.
        const QString text = url.toString(QUrl::FullyEncoded);
        QVERIFY(text.startsWith(_sandbox->baseUrl().toString() +
                                u"/oauth/authorize?response_type=code"));
        QVERIFY(text.contains(u"&client_id=id%20with%26&"));
        QVERIFY(
            text.contains(u"&redirect_uri=https%3A%2F%2Fstowline.example.com%2Foauth%2Fcallback&"));
        QVERIFY(
            text.contains(u"&scope=recording%3Aread%3Aadmin%20recording%3Aread%20cloud_recording"));
        QVERIFY(text.endsWith(u"&state=st&code_challenge=ch&code_challenge_method=S256"));
    }

    void pkceChallengeOfTheReferenceVerifier() {
        // The pair is the S256 example of RFC 7636, so the calculation is checked against a known
        // answer and not just against the sandbox.
        QCOMPARE(AuthService::pkceChallenge(
                     QStringLiteral("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk")),
                 u"E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
    }

    void eachSignInHasItsOwnStateAndVerifier() {
        Rig rig(*_sandbox);
        // A QCoro task starts running when the function is called, not when it is awaited. Both
        // addresses are therefore open before the next line, and the second sign-in has already
        // taken the first one's place.
        auto first = rig.auth->authenticateStandardUser(clientId(), secret());
        auto second = rig.auth->authenticateStandardUser(clientId(), secret());
        QCOMPARE(rig.launcher->opened.size(), 2);
        const QUrl a = rig.launcher->opened[0];
        const QUrl b = rig.launcher->opened[1];
        QVERIFY(queryItem(a, QStringLiteral("state")) != queryItem(b, QStringLiteral("state")));
        QVERIFY(queryItem(a, QStringLiteral("code_challenge")) !=
                queryItem(b, QStringLiteral("code_challenge")));
        // The first attempt's callback no longer belongs to the pending sign-in.
        rig.auth->handleIncomingDeepLink(ZoomSandbox::clickSynchronously(a));
        // The second callback follows directly on the first, so the refused one must leave the
        // pending sign-in untouched.
        rig.auth->handleIncomingDeepLink(ZoomSandbox::clickSynchronously(b));
        const AuthResult result = await(std::move(second));
        QVERIFY2(result.isSuccess, qPrintable(result.errorMessage.value_or(QString())));
        // The replaced attempt is not cancelled: it goes on waiting, and the clock alone ends it.
        // The second sign-in has to be awaited before this step, or it would reach its own
        // time-out here as well.
        rig.clock.advance(AuthService::kCallbackWait);
        QCOMPARE(await(std::move(first)).errorMessage.value_or(QString()),
                 AuthService::kTimeoutMessage);
        // One token request for two sign-ins and two callbacks: the first callback's code was
        // never sent.
        QCOMPARE(tokenRequests(_sandbox->requestLog()), 1);
    }

    void callbackWithoutMatchingStateIsIgnored() {
        Rig rig(*_sandbox);
        auto task = rig.auth->authenticateStandardUser(clientId(), secret());
        const QString callback = ZoomSandbox::clickSynchronously(rig.launcher->opened.value(0));
        QUrl forged(callback);
        QUrlQuery query(forged);
        const QString code = query.queryItemValue(QStringLiteral("code"));
        // A genuine code is offered first without a state and then with a wrong one, so the state
        // alone can be the reason for refusing it. The true callback is accepted afterwards, which
        // shows that the refusals neither ended the sign-in nor used up the code.
        rig.auth->handleIncomingDeepLink(QStringLiteral("stowline://callback?code=") + code);
        rig.auth->handleIncomingDeepLink(QStringLiteral("stowline://callback?code=") + code +
                                         QStringLiteral("&state=other"));
        QCOMPARE(tokenRequests(_sandbox->requestLog()), 0);
        rig.auth->handleIncomingDeepLink(callback);
        const AuthResult result = await(std::move(task));
        QVERIFY(result.isSuccess);
    }

    void deepLinkHandlerTakesOnlyCallbackUris() {
        Rig rig(*_sandbox);
        auto task = rig.auth->authenticateStandardUser(clientId(), secret());
        const QString callback = ZoomSandbox::clickSynchronously(rig.launcher->opened.value(0));
        // A null, a number, another scheme, another method name and an upper-cased URI go through
        // the channel one after the other. Each must be passed over without disturbing the
        // handler, because the proper push at the end still has to get through.
        rig.push(engine::EncodableValue());
        rig.push(engine::EncodableValue(qint32(5)));
        rig.push(QString(callback).replace(QStringLiteral("stowline:"), QStringLiteral("https:")));
        // The argument is the genuine callback here, so the method name is the one thing wrong
        // with it.
        rig.push(callback, QStringLiteral("getInitialUri"));
        rig.push(callback.toUpper());
        // Runs the event loop for a while, so that an exchange begun by mistake has time to reach
        // the sandbox's log before the count.
        QTest::qWait(50);
        QCOMPARE(tokenRequests(_sandbox->requestLog()), 0);
        rig.push(callback);
        QVERIFY(await(std::move(task)).isSuccess);
    }

    void blankCredentialsOpenNoBrowser() {
        Rig rig(*_sandbox);
        // Three blanks trim to an empty client ID. The refusal has to come before the launcher,
        // the fallback or the store is touched, which the checks below go through one by one.
        const AuthResult result =
            await(rig.auth->authenticateStandardUser(QStringLiteral("   "), secret()));
        QVERIFY(!result.isSuccess);
        QCOMPARE(result.errorMessage.value_or(QString()),
                 u"Client ID and Client Secret are required.");
        QCOMPARE(rig.launcher->opened.size(), 0);
        QCOMPARE(rig.fallback.opened.size(), 0);
        QVERIFY(rig.store->values().isEmpty());
    }

    void callbackWithoutCode() {
        Rig rig(*_sandbox);
        auto task = rig.auth->authenticateStandardUser(clientId(), secret());
        // The state is the genuine one, so the callback counts as the answer to this sign-in. Its
        // empty code then ends the wait with an error, unlike a callback with a wrong state, which
        // is ignored.
        const QString state = queryItem(rig.launcher->opened.value(0), QStringLiteral("state"));
        rig.auth->handleIncomingDeepLink(QStringLiteral("stowline://callback?code=&state=") +
                                         state);
        const AuthResult result = await(std::move(task));
        QCOMPARE(result.errorMessage.value_or(QString()),
                 u"Authorization code was not returned by Zoom.");
    }

    void signInTimesOut() {
        Rig rig(*_sandbox);
        LogCapture capture;
        auto task = rig.auth->authenticateStandardUser(clientId(), secret());
        // The two steps add up to exactly kCallbackWait, so the time-out has to fire when the
        // limit is reached and not some time after it.
        rig.clock.advance(AuthService::kCallbackWait - 1ms);
        rig.clock.advance(1ms);
        const AuthResult result = await(std::move(task));
        QCOMPARE(result.errorMessage.value_or(QString()),
                 u"TimeoutException: Sign-in timed out. Please try again.");
        // The log line has a prefix of its own before the error's text, so it is checked apart
        // from the message in the result.
        QVERIFY(capture.text().contains(u"Standard Auth Error: TimeoutException"));
        // The attempt is over: its callback is not taken any more.
        rig.auth->handleIncomingDeepLink(
            ZoomSandbox::clickSynchronously(rig.launcher->opened.value(0)));
        QTest::qWait(20);
        QCOMPARE(tokenRequests(_sandbox->requestLog()), 0);
    }

    void failingLauncherFallsBackToTheSystem_data() {
        QTest::addColumn<bool>("throws");
        QTest::newRow("reports failure") << false;
        QTest::newRow("throws") << true;
    }
    void failingLauncherFallsBackToTheSystem() {
        QFETCH(bool, throws);
        Rig rig(*_sandbox);
        auto failing = std::make_shared<RecordingLauncher>();
        // One row returns false and the other throws. AuthService has to treat both as a browser
        // that did not open and must not let the exception end the sign-in.
        failing->onOpen = [throws](const QUrl&) -> bool {
            if (throws) {
                throw AppError(QStringLiteral("no browser"));
            }
            return false;
        };
        // A second service on the rig's credentials and clock, with the failing launcher in place
        // of the clicking one. It has no messenger, so the test hands it the callback directly.
        AuthService auth(rig.credentials, nullptr, failing, rig.clock, &rig.fallback,
                         AuthService::Settings{_sandbox->baseUrl(), kRedirect});
        auto task = auth.authenticateStandardUser(clientId(), secret());
        QCOMPARE(failing->opened.size(), 1);
        // The fallback must get the very same address. A newly built one would carry another state
        // and challenge than the sign-in that is waiting.
        QCOMPARE(rig.fallback.opened, failing->opened);
        auth.handleIncomingDeepLink(ZoomSandbox::clickSynchronously(rig.fallback.opened.value(0)));
        QVERIFY(await(std::move(task)).isSuccess);
    }

    void pastedCodeCompletesTheWaitingSignIn() {
        Rig rig(*_sandbox);
        auto browser = rig.auth->authenticateStandardUser(clientId(), secret());
        const QString callback = ZoomSandbox::clickSynchronously(rig.launcher->opened.value(0));
        const QString code = QUrlQuery(QUrl(callback)).queryItemValue(QStringLiteral("code"));
        // Pasted twice, as a bare code and as the full URL: one exchange.
        auto pasted = rig.auth->exchangeManualCode(code, clientId(), secret());
        auto again = rig.auth->exchangeManualCode(callback, clientId(), secret());
        QVERIFY(await(std::move(pasted)).isSuccess);
        QVERIFY(await(std::move(again)).isSuccess);
        // The browser's task ends as well, although no callback was delivered to it: the result of
        // the pasted code is its result too.
        QVERIFY(await(std::move(browser)).isSuccess);
        const QJsonArray log = _sandbox->requestLog();
        QCOMPARE(tokenRequests(log), 1);
        // The verifier in the form shows that the pasted code was exchanged as part of the waiting
        // sign-in, whose challenge went out with the address.
        QVERIFY(firstEntry(log, QStringLiteral("/oauth/token"))[QStringLiteral("form")]
                    .toObject()
                    .contains(u"code_verifier"));
    }

    void pastedCodeAfterTheSignInEndedUsesItsVerifier() {
        Rig rig(*_sandbox);
        auto browser = rig.auth->authenticateStandardUser(clientId(), secret());
        const QString callback = ZoomSandbox::clickSynchronously(rig.launcher->opened.value(0));
        // Ends the wait before the callback is used, so the exchange below starts with no sign-in
        // pending.
        rig.clock.advance(AuthService::kCallbackWait);
        QVERIFY(!await(std::move(browser)).isSuccess);
        // The code was issued for the ended attempt's challenge, so under PKCE its exchange needs
        // the matching verifier. AuthService therefore has to keep the verifier beyond the
        // time-out.
        const AuthResult result =
            await(rig.auth->exchangeManualCode(callback, clientId(), secret()));
        QVERIFY2(result.isSuccess, qPrintable(result.errorMessage.value_or(QString())));
    }

    void pastedInput_data() {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("code");
        QTest::newRow("callback URL")
            << "https://stowline.example.com/oauth/callback?code=abc&state=x"
            << "abc";
        // Input that is a URI has its code decoded: %2B becomes a plus sign and %20 a blank.
        QTest::newRow("app URI, decoded") << "stowline://callback?code=a%2Bb%20c"
                                          << "a+b c";
        QTest::newRow("query text") << "code=abc&state=x"
                                    << "abc";
        // Query text without an address is taken as typed, so abc%2B keeps its escape here, where
        // a full URI would give abc+.
        QTest::newRow("query text, not decoded") << "code=abc%2B"
                                                 << "abc%2B";
        QTest::newRow("relative with query") << "?state=1&code=xyz"
                                             << "xyz";
        QTest::newRow("bare code") << "abc"
                                   << "abc";
        QTest::newRow("blanks around") << "  abc \n"
                                       << "abc";
        // With nothing after the equals sign the text does not count as a query, and the whole
        // input is returned as a bare code. The URL in the next row, with an equally empty code,
        // gives an empty string.
        QTest::newRow("nothing after code=") << "code="
                                             << "code=";
        QTest::newRow("URL with an empty code") << "https://x.example/?code="
                                                << "";
        QTest::newRow("empty") << ""
                               << "";
        // Trimming comes before the input is judged, so blanks alone are the same as no input, and
        // exchangeManualCode can refuse both with one message.
        QTest::newRow("only blanks") << "   "
                                     << "";
    }
    void pastedInput() {
        QFETCH(QString, input);
        QFETCH(QString, code);
        QCOMPARE(AuthService::codeFromPastedInput(input), code);
    }

    void emptyPastedCode() {
        Rig rig(*_sandbox);
        const AuthResult result =
            await(rig.auth->exchangeManualCode(QStringLiteral("  "), clientId(), secret()));
        QCOMPARE(result.errorMessage.value_or(QString()),
                 u"Please enter a valid authorization code or callback URL.");
        // The whole log is counted here and not just the token requests, so a request on any route
        // would fail the test.
        QCOMPARE(_sandbox->requestLog().size(), 0);
    }

    void refusedCodeShowsZoomsReason() {
        Rig rig(*_sandbox);
        LogCapture capture;
        // No sign-in is waiting and the sandbox never issued this code, so the error has to come
        // from the server's answer. Its text must reach both the result and the log unchanged,
        // while the code itself stays out of the log.
        const AuthResult result =
            await(rig.auth->exchangeManualCode(QStringLiteral("not-a-code"), clientId(), secret()));
        QCOMPARE(result.errorMessage.value_or(QString()), u"Invalid authorization code");
        QVERIFY(capture.text().contains(u"Exchange Code Error: Invalid authorization code"));
        QVERIFY(!capture.text().contains(u"not-a-code"));
    }

    void serverToServer() {
        Rig rig(*_sandbox);
        // The blank before the account ID has to be trimmed: the stored value is compared with the
        // bare ID below.
        const AuthResult result = await(rig.auth->authenticateServerToServer(
            QStringLiteral(" ") + _sandbox->accountId(), clientId(), secret()));
        QVERIFY(result.isSuccess);
        QCOMPARE(rig.stored(SecureCredentialManager::kIsS2S), u"true");
        QCOMPARE(rig.stored(SecureCredentialManager::kAccountId), _sandbox->accountId());
        // This route stores no refresh token. Renewal signs in again from the stored account ID,
        // client ID and secret, which is why the account ID has to be kept. contains is used
        // because stored could not tell a missing key from an empty one.
        QVERIFY(!rig.store->values().contains(SecureCredentialManager::kRefreshToken));
        QCOMPARE(tokenRequests(_sandbox->requestLog(), QStringLiteral("account_credentials")), 1);
    }

    void serverToServerFailures_data() {
        QTest::addColumn<QString>("account");
        QTest::addColumn<QString>("secretSuffix");
        QTest::addColumn<QString>("message");
        // The account here is a single blank, because an empty column stands for the sandbox's own
        // account. That default lets the wrong-secret row change nothing but the secret.
        QTest::newRow("no account") << " "
                                    << ""
                                    << "Account ID, Client ID, and Client Secret are all required.";
        QTest::newRow("wrong secret") << ""
                                      << "x"
                                      << "Invalid client_id or client_secret";
        QTest::newRow("wrong account") << "other"
                                       << ""
                                       << "Invalid account_id";
    }
    void serverToServerFailures() {
        QFETCH(QString, account);
        QFETCH(QString, secretSuffix);
        QFETCH(QString, message);
        Rig rig(*_sandbox);
        LogCapture capture;
        const AuthResult result = await(rig.auth->authenticateServerToServer(
            account.isEmpty() ? _sandbox->accountId() : account, clientId(),
            secret() + secretSuffix));
        QVERIFY(!result.isSuccess);
        QCOMPARE(result.errorMessage.value_or(QString()), message);
        // A failed sign-in must not leave even the client ID behind, so the store as a whole has
        // to be empty.
        QVERIFY(rig.store->values().isEmpty());
        // The wrong-secret row sends the secret with an x added, so a search for the bare secret
        // would find that one too.
        QVERIFY(!capture.text().contains(secret()));
    }

    void serverToServerTimesOut() {
        // The answer is held back for 3 s of real time, so the request is still open when the
        // manual clock ends the time-out's wait at once.
        QVERIFY(_sandbox->addFault(QJsonObject{{QStringLiteral("route"), QStringLiteral("token")},
                                               {QStringLiteral("delay_ms"), 3000},
                                               {QStringLiteral("times"), 1}}));
        ManualClock clock; // every wait ends at once: the 15 s time-out fires first
        auto store = std::make_shared<MemoryStore>();
        SecureCredentialManager credentials(store, nullptr, platform::systemFolders(), clock);
        // This route needs neither a browser nor the deep-link channel, so the messenger and both
        // launchers are null.
        AuthService auth(credentials, nullptr, nullptr, clock, nullptr,
                         AuthService::Settings{_sandbox->baseUrl(), kRedirect});
        const AuthResult result =
            await(auth.authenticateServerToServer(_sandbox->accountId(), clientId(), secret()));
        QCOMPARE(result.errorMessage.value_or(QString()),
                 u"Connection timed out. Please check your network connection.");
        // No real 15 s pass, so the recorded sleeps are the evidence that the wait was asked for
        // with this length.
        QVERIFY(clock.sleeps().contains(15s));
    }

    void otherSuccessfulStatus_data() {
        QTest::addColumn<bool>("serverToServer");
        QTest::addColumn<QString>("message");
        QTest::newRow("code exchange") << false << "Token exchange failed with status: 201";
        QTest::newRow("server-to-server") << true << "Failed with status code: 201";
    }
    void otherSuccessfulStatus() {
        QFETCH(bool, serverToServer);
        QFETCH(QString, message);
        // The body holds a usable access token, so the status is the one reason to refuse the
        // answer. Although 201 counts as success in HTTP, neither route may store a token from it.
        QVERIFY(_sandbox->addFault(
            QJsonObject{{QStringLiteral("route"), QStringLiteral("token")},
                        {QStringLiteral("status"), 201},
                        {QStringLiteral("body"), QStringLiteral("{\"access_token\":\"t\"}")}}));
        Rig rig(*_sandbox);
        const AuthResult result =
            serverToServer
                ? await(rig.auth->authenticateServerToServer(_sandbox->accountId(), clientId(),
                                                             secret()))
                : await(rig.auth->exchangeManualCode(QStringLiteral("c"), clientId(), secret()));
        QCOMPARE(result.errorMessage.value_or(QString()), message);
        QVERIFY(rig.store->values().isEmpty());
    }

    void tokenAnswer_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("error");
        // In seconds. Rows with an error leave it at 0, and tokenAnswer returns before reading it.
        QTest::addColumn<qint64>("lifetime");
        // A lifetime that is missing or null falls back to 3600 s. One of the wrong type is an
        // error instead, even when the text would read as a number, as the row with 60 in quotes
        // shows.
        QTest::newRow("no lifetime") << QByteArray(R"({"access_token":"a"})") << "" << qint64(3600);
        QTest::newRow("null lifetime")
            << QByteArray(R"({"access_token":"a","expires_in":null})") << "" << qint64(3600);
        QTest::newRow("lifetime") << QByteArray(R"({"access_token":"a","expires_in":60})") << ""
                                  << qint64(60);
        QTest::newRow("lifetime as text")
            << QByteArray(R"({"access_token":"a","expires_in":"60"})")
            << "Zoom's token answer has a lifetime that is not a number" << qint64(0);
        QTest::newRow("no token") << QByteArray(R"({"expires_in":60})")
                                  << "Zoom's token answer has no access token" << qint64(0);
        QTest::newRow("token not text") << QByteArray(R"({"access_token":5})")
                                        << "Zoom's token answer has no access token" << qint64(0);
        // A refresh token may be missing, as the rows above show, but one that is present and not
        // text makes the whole answer fail.
        QTest::newRow("refresh not text")
            << QByteArray(R"({"access_token":"a","refresh_token":[]})")
            << "Zoom's token answer has a refresh token that is not text" << qint64(0);
        QTest::newRow("not JSON") << QByteArray("<html>")
                                  << "Zoom's token answer is not a JSON object" << qint64(0);
    }
    void tokenAnswer() {
        QFETCH(QByteArray, body);
        QFETCH(QString, error);
        QFETCH(qint64, lifetime);
        QVERIFY(_sandbox->addFault(QJsonObject{{QStringLiteral("route"), QStringLiteral("token")},
                                               {QStringLiteral("status"), 200},
                                               {QStringLiteral("body"), QString::fromUtf8(body)}}));
        Rig rig(*_sandbox);
        const AuthResult result = await(
            rig.auth->authenticateServerToServer(_sandbox->accountId(), clientId(), secret()));
        if (!error.isEmpty()) {
            QCOMPARE(result.errorMessage.value_or(QString()), error);
            return;
        }
        QVERIFY(result.isSuccess);
        // The expiry is stored as text in milliseconds. The clock stands still during the test, so
        // the sum is exact: a lifetime of 60 gives the present time plus 60000.
        QCOMPARE(rig.stored(SecureCredentialManager::kTokenExpiry),
                 QString::number(rig.clock.nowMs() + lifetime * 1000));
    }

    void renewalRotatesTheRefreshToken() {
        Rig rig(*_sandbox);
        signInWithCode(rig);
        const QString firstAccess = rig.stored(SecureCredentialManager::kAccessToken);
        const QString firstRefresh = rig.stored(SecureCredentialManager::kRefreshToken);
        // Read before the renewal, because one successful renewal has to raise it by exactly one.
        const quint64 generation = rig.auth->tokenGeneration();
        QVERIFY(await(rig.auth->refreshTokens()));
        QVERIFY(rig.stored(SecureCredentialManager::kAccessToken) != firstAccess);
        QVERIFY(rig.stored(SecureCredentialManager::kRefreshToken) != firstRefresh);
        QCOMPARE(rig.auth->tokenGeneration(), generation + 1);
        // Goes through the credentials and not the store, so the renewed token must also count as
        // still valid.
        QCOMPARE(await(rig.credentials.getValidAccessToken()).value_or(QString()),
                 rig.stored(SecureCredentialManager::kAccessToken));
        // The rotated token works once more; the first one would be refused.
        QVERIFY(await(rig.auth->refreshTokens()));
        QCOMPARE(tokenRequests(_sandbox->requestLog(), QStringLiteral("refresh_token")), 2);
    }

    void concurrentRenewalsShareOneRequest() {
        Rig rig(*_sandbox);
        signInWithCode(rig);
        // Clears the sign-in's own token request from the log, so that the count at the end covers
        // the renewals alone.
        QVERIFY(_sandbox->reset());
        std::vector<QCoro::Task<bool>> calls;
        for (int i = 0; i < 5; ++i) {
            // Each call starts running here, before any is awaited, so the later four find the
            // first renewal under way. They must share its result: the refresh token rotates, so
            // five requests of their own would all send the same token, and it is good for one
            // use.
            calls.push_back(rig.auth->refreshTokens());
        }
        for (auto& call : calls) {
            QVERIFY(await(std::move(call)));
        }
        QCOMPARE(tokenRequests(_sandbox->requestLog()), 1);
    }

    void renewalWithoutRefreshTokenInTheAnswerKeepsTheStoredOne() {
        Rig rig(*_sandbox);
        signInWithCode(rig);
        const QString refresh = rig.stored(SecureCredentialManager::kRefreshToken);
        // The answer is valid but has no refresh_token. The fault applies once, so it meets the
        // renewal below.
        QVERIFY(_sandbox->addFault(
            QJsonObject{{QStringLiteral("route"), QStringLiteral("token")},
                        {QStringLiteral("status"), 200},
                        {QStringLiteral("body"), QStringLiteral("{\"access_token\":\"new\"}")},
                        {QStringLiteral("times"), 1}}));
        QVERIFY(await(rig.auth->refreshTokens()));
        QCOMPARE(rig.stored(SecureCredentialManager::kAccessToken), u"new");
        // Storing an empty value in its place would leave nothing to renew with the next time.
        QCOMPARE(rig.stored(SecureCredentialManager::kRefreshToken), refresh);
    }

    void refusedRenewalChangesNothing() {
        Rig rig(*_sandbox);
        signInWithCode(rig);
        // Replaces the stored refresh token with one the sandbox never issued, while the rest of
        // the sign-in stays valid.
        await(rig.store->write(SecureCredentialManager::kRefreshToken, QStringLiteral("used-up")));
        // Taken after the token was replaced. Comparing the complete store finds any value that a
        // refused renewal clears or writes, not just the tokens.
        const auto before = rig.store->values();
        LogCapture capture;
        QVERIFY(!await(rig.auth->refreshTokens()));
        QCOMPARE(rig.store->values(), before);
        QVERIFY(capture.text().contains(u"Refresh Token Error: "));
        QVERIFY(!capture.text().contains(u"used-up"));
    }

    void renewalThatCannotStart_data() {
        QTest::addColumn<QString>("setup");
        QTest::newRow("nothing stored") << "none";
        QTest::newRow("no refresh token") << "no-refresh";
        QTest::newRow("server-to-server without account") << "s2s-empty-account";
    }
    void renewalThatCannotStart() {
        QFETCH(QString, setup);
        Rig rig(*_sandbox);
        // The setup none has no branch of its own: it leaves the store as empty as the rig made
        // it.
        if (setup == u"no-refresh") {
            await(rig.credentials.saveZoomTokens(QStringLiteral("a"), clientId(), secret(), 3600,
                                                 false));
        } else if (setup == u"s2s-empty-account") {
            // Saved as server-to-server with an account ID that is present but empty, which has to
            // count as missing.
            await(rig.credentials.saveZoomTokens(QStringLiteral("a"), clientId(), secret(), 3600,
                                                 true, std::nullopt, QString()));
        }
        const auto before = rig.store->values();
        QVERIFY(!await(rig.auth->refreshTokens()));
        QCOMPARE(rig.store->values(), before);
        // Each of these cases has to be recognised from the stored values alone, before anything
        // is sent.
        QCOMPARE(tokenRequests(_sandbox->requestLog()), 0);
    }

    void serverToServerRenewalSignsInAgain() {
        Rig rig(*_sandbox);
        QVERIFY(
            await(rig.auth->authenticateServerToServer(_sandbox->accountId(), clientId(), secret()))
                .isSuccess);
        const QString first = rig.stored(SecureCredentialManager::kAccessToken);
        QVERIFY(await(rig.auth->refreshTokens()));
        QVERIFY(rig.stored(SecureCredentialManager::kAccessToken) != first);
        // Two requests with the same grant: the sign-in and its renewal. The stored flag makes
        // refreshTokens repeat the sign-in instead of asking for a refresh token.
        QCOMPARE(tokenRequests(_sandbox->requestLog(), QStringLiteral("account_credentials")), 2);
    }

    void errorText_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("expected");
        // The kind travels through the int column and is cast back to HttpErrorKind in errorText.
        const int bad = int(HttpErrorKind::BadResponse);
        // The rows with two fields fix which one wins: reason before message, message before
        // error, and error_description before error.
        QTest::newRow("reason before message")
            << bad << 400 << QByteArray(R"({"message":"M","reason":"R"})") << "d"
            << "R";
        QTest::newRow("message") << bad << 400 << QByteArray(R"({"message":"M","error":"E"})")
                                 << "d"
                                 << "M";
        QTest::newRow("error_description")
            << bad << 400 << QByteArray(R"({"error":"E","error_description":"D"})") << "d"
            << "D";
        QTest::newRow("error") << bad << 400 << QByteArray(R"({"error":"E"})") << "d"
                               << "E";
        // A null field counts as missing, so the search goes on to the next one and does not end
        // with an empty text.
        QTest::newRow("null skipped")
            << bad << 400 << QByteArray(R"({"reason":null,"message":"M"})") << "d"
            << "M";
        QTest::newRow("number as text") << bad << 400 << QByteArray(R"({"reason":42})") << "d"
                                        << "42";
        // A body that is not JSON is shown as it is, with the blanks and the line break around it
        // removed.
        QTest::newRow("text body") << bad << 502 << QByteArray("  Bad gateway \n") << "d"
                                   << "Bad gateway";
        // An object without a known field is not shown raw. The text is made from the status and
        // the error's description instead, as for an empty body.
        QTest::newRow("object without the fields")
            << bad << 401 << QByteArray(R"({"code":124})") << "Refused"
            << "Zoom returned HTTP 401: Refused";
        QTest::newRow("status, no body") << bad << 404 << QByteArray() << "Refused"
                                         << "Zoom returned HTTP 404: Refused";
        QTest::newRow("connection time-out")
            << int(HttpErrorKind::ConnectionTimeout) << 0 << QByteArray() << "d"
            << "Connection timed out. Please check your network connection.";
        QTest::newRow("receive time-out")
            << int(HttpErrorKind::ReceiveTimeout) << 0 << QByteArray() << "d"
            << "Connection timed out. Please check your network connection.";
        // Unlike the connection and receive time-outs, this kind has no fixed text and shows the
        // error's own description.
        QTest::newRow("send time-out")
            << int(HttpErrorKind::SendTimeout) << 0 << QByteArray() << "Sending timed out"
            << "Sending timed out";
        QTest::newRow("no connection")
            << int(HttpErrorKind::ConnectionError) << 0 << QByteArray() << "d"
            << "Network connection error. Please verify your internet connection.";
        // The status had arrived before the connection broke. The kind decides here, so 200 must
        // not lead to a text about an HTTP status.
        QTest::newRow("cut short, with a status")
            << int(HttpErrorKind::ConnectionError) << 200 << QByteArray() << "d"
            << "Network connection error. Please verify your internet connection.";
        QTest::newRow("own description")
            << int(HttpErrorKind::Cancelled) << 0 << QByteArray() << "Cancelled"
            << "Cancelled";
        // With no status, body or description left to show, a fixed text keeps the message from
        // being empty.
        QTest::newRow("nothing at all") << int(HttpErrorKind::Unknown) << 0 << QByteArray() << ""
                                        << "Unknown network error";
    }
    void errorText() {
        QFETCH(int, kind);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, message);
        QFETCH(QString, expected);
        const HttpError error(HttpErrorKind(kind), message, status, {}, body);
        QCOMPARE(AuthService::_extractErrorMessage(error), expected);
    }

    void errorTextOfOtherErrors() {
        // Errors other than HttpError are shown by their own text, whether they are the program's
        // AppError or a standard exception.
        QCOMPARE(AuthService::_extractErrorMessage(AppError(QStringLiteral("plain"))), u"plain");
        QCOMPARE(AuthService::_extractErrorMessage(std::runtime_error("runtime")), u"runtime");
    }

    void redirectPageScriptMatchesItsPolicy() {
        QFile file(QStringLiteral(STOWLINE_SOURCE_DIR "/docs/oauth-redirect/index.html"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray page = file.readAll();
        // The 8 is the length of the opening tag, so start points at the script's first byte. With
        // the tag missing, indexOf gives -1 and start becomes 7, which the check start > 8
        // refuses.
        const qsizetype start = page.indexOf("<script>") + 8;
        const qsizetype end = page.indexOf("</script>");
        QVERIFY(start > 8 && end > start);
        // A browser hashes the exact bytes between the tags, blanks and line breaks included. Even
        // a change of layout in the script therefore needs a new hash in the page's policy.
        const QByteArray hash =
            QCryptographicHash::hash(page.mid(start, end - start), QCryptographicHash::Sha256)
                .toBase64();
        // The message on failure is the hash just calculated, which is the value the policy has to
        // contain.
        QVERIFY2(page.contains(QByteArray("script-src 'sha256-" + hash + "'")), hash.constData());
        QVERIFY(page.contains("stowline://callback?code="));
        QVERIFY(page.contains("Open Stowline System"));
    }

    void nothingSecretIsLogged() {
        Rig rig(*_sandbox);
        // Installed before the first sign-in, so that one capture covers a successful sign-in and
        // the three failures after it.
        LogCapture capture;
        rig.launcher->deliver = [&rig](const QString& uri) { rig.forward(uri); };
        QVERIFY(await(rig.auth->authenticateStandardUser(clientId(), secret())).isSuccess);
        // The wrong secret is the real one with a letter added, here and in the next call, so the
        // search for secret() below covers the failed attempts too.
        await(rig.auth->exchangeManualCode(QStringLiteral("bad-code"), clientId(),
                                           secret() + QStringLiteral("x")));
        await(rig.auth->authenticateServerToServer(QStringLiteral("acc"), clientId(),
                                                   secret() + QStringLiteral("y")));
        await(rig.store->write(SecureCredentialManager::kRefreshToken,
                               QStringLiteral("stale-refresh")));
        QVERIFY(!await(rig.auth->refreshTokens()));
        const QString text = capture.text();
        // An empty log would pass all the searches below without showing anything.
        QVERIFY(!text.isEmpty());
        // The access token is the one from the browser sign-in, since the failed calls store
        // nothing. The word Basic with its blank begins an Authorization header, so a logged
        // header is found although its credentials are base64. An empty entry would match any text
        // and fail the test.
        for (const QString& secretText :
             {secret(), rig.stored(SecureCredentialManager::kAccessToken),
              QStringLiteral("bad-code"), QStringLiteral("stale-refresh"),
              QStringLiteral("Basic ")}) {
            QVERIFY2(!text.contains(secretText), qPrintable(secretText));
        }
    }
};

STOWLINE_TEST(TestAuthService)

#include "test_auth_service.moc"
