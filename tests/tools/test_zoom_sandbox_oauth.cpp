// Tests of tools/zoom_sandbox: token grants, bearer checks and the request log.

#include "sandbox_http.h"
#include "support/test_registry.h"

#include <QTest>

using namespace stowline::test::sandbox_http;
using stowline::test::ZoomSandbox;

class TestZoomSandboxOAuth : public QObject {
    Q_OBJECT

    Http _http;

private slots:
    // Column names and types must match the QFETCH calls in authorizationCodeGrant. The error
    // column is read only when status is not 200, so rows that succeed leave it empty.
    void authorizationCodeGrant_data() {
        QTest::addColumn<bool>("pkce");
        QTest::addColumn<QString>("verifier");
        QTest::addColumn<QString>("redirect");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");
        // Must stay equal to the verifier in authorizationCodeGrant, which makes the challenge
        // from its own copy. If the two differ, the matching row is refused.
        const QString good = QStringLiteral("verifier-0123456789-0123456789-0123456789-abc");
        QTest::newRow("pkce, matching verifier") << true << good << kRedirect << 200 << QString();
        QTest::newRow("pkce, wrong verifier")
            << true << QStringLiteral("another-verifier-0123456789-0123456789-012") << kRedirect
            << 400 << QStringLiteral("invalid_grant");
        QTest::newRow("pkce, no verifier")
            << true << QString() << kRedirect << 400 << QStringLiteral("invalid_grant");
        // Runs without PKCE so that the changed address is the one thing left to cause the
        // refusal.
        QTest::newRow("other redirect_uri")
            << false << QString() << QStringLiteral("https://elsewhere.example.com/") << 400
            << QStringLiteral("invalid_grant");
        QTest::newRow("no pkce") << false << QString() << kRedirect << 200 << QString();
    }

    void authorizationCodeGrant() {
        QFETCH(bool, pkce);
        QFETCH(QString, verifier);
        QFETCH(QString, redirect);
        QFETCH(int, status);
        QFETCH(QString, error);
        ZoomSandbox sandbox;
        QVERIFY(sandbox.isReady());
        const QByteArray good = "verifier-0123456789-0123456789-0123456789-abc";
        // The challenge comes from the good verifier even in the rows that send another one or
        // none; that mismatch is what they test. An empty string stands for no challenge.
        const QString code =
            authorize(_http, sandbox, pkce ? QString::fromLatin1(s256(good)) : QString());
        QVERIFY(!code.isEmpty());

        QUrlQuery fields = queryOf({{"grant_type", QStringLiteral("authorization_code")},
                                    {"code", code},
                                    {"redirect_uri", redirect}});
        // An empty verifier leaves the parameter out altogether instead of sending it blank, so
        // "pkce, no verifier" tests a missing field.
        if (!verifier.isEmpty()) {
            fields.addQueryItem(QStringLiteral("code_verifier"), verifier);
        }
        const Answer answer = tokenRequest(_http, sandbox, fields, basic(sandbox));
        QCOMPARE(answer.status, status);
        if (status == 200) {
            QCOMPARE(answer.json()[QStringLiteral("token_type")].toString(), u"bearer");
            QCOMPARE(answer.json()[QStringLiteral("expires_in")].toInt(), 3600);
            QVERIFY(!answer.json()[QStringLiteral("access_token")].toString().isEmpty());
            QVERIFY(!answer.json()[QStringLiteral("refresh_token")].toString().isEmpty());
        } else {
            QCOMPARE(answer.json()[QStringLiteral("error")].toString(), error);
            QVERIFY(!answer.json()[QStringLiteral("reason")].toString().isEmpty());
        }
        // A code works once, whatever the first try gave.
        const Answer again = tokenRequest(_http, sandbox, fields, basic(sandbox));
        QCOMPARE(again.status, 400);
        QCOMPARE(again.json()[QStringLiteral("error")].toString(), u"invalid_grant");
    }

    // Marker values keep the rows short: an empty account becomes the sandbox's own id, and a
    // secret of "-" replaces the basic value with an empty one. An empty secret goes to basic
    // unchanged, and the last row expects 200 with it.
    void tokenRefusals_data() {
        QTest::addColumn<QString>("grant");
        QTest::addColumn<QString>("secret");
        QTest::addColumn<QString>("account");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");
        const QString s2s = QStringLiteral("account_credentials");
        QTest::newRow("wrong secret") << s2s << QStringLiteral("nope") << QString() << 401
                                      << QStringLiteral("invalid_client");
        QTest::newRow("no basic header")
            << s2s << QStringLiteral("-") << QString() << 401 << QStringLiteral("invalid_client");
        QTest::newRow("wrong account") << s2s << QString() << QStringLiteral("other") << 400
                                       << QStringLiteral("invalid_grant");
        QTest::newRow("unknown grant") << QStringLiteral("password") << QString() << QString()
                                       << 400 << QStringLiteral("unsupported_grant_type");
        QTest::newRow("account credentials") << s2s << QString() << QString() << 200 << QString();
    }

    void tokenRefusals() {
        QFETCH(QString, grant);
        QFETCH(QString, secret);
        QFETCH(QString, account);
        QFETCH(int, status);
        QFETCH(QString, error);
        ZoomSandbox sandbox;
        QVERIFY(sandbox.isReady());
        const QUrlQuery fields =
            queryOf({{"grant_type", grant},
                     {"account_id", account.isEmpty() ? sandbox.accountId() : account}});
        const Answer answer = tokenRequest(_http, sandbox, fields,
                                           secret == u"-" ? QByteArray() : basic(sandbox, secret));
        QCOMPARE(answer.status, status);
        if (status == 200) {
            QVERIFY(!answer.json()[QStringLiteral("access_token")].toString().isEmpty());
            // Account credentials yield an access token alone, unlike the code grant, which must
            // also return a refresh token.
            QVERIFY(!answer.json().contains(QStringLiteral("refresh_token")));
        } else {
            QCOMPARE(answer.json()[QStringLiteral("error")].toString(), error);
        }
    }

    // Follows a chain of refresh tokens: the code gives r1, r1 gives r2, r1 is then refused, and
    // r2 still works.
    void refreshTokensRotate() {
        ZoomSandbox sandbox;
        QVERIFY(sandbox.isReady());
        const QString code = authorize(_http, sandbox, {});
        // Fields in a form body are accepted as well as in the query.
        const Answer first = _http.send("POST", at(sandbox, QStringLiteral("/oauth/token")),
                                        {{"Authorization", basic(sandbox)},
                                         {"Content-Type", "application/x-www-form-urlencoded"}},
                                        "grant_type=authorization_code&code=" + code.toLatin1() +
                                            "&redirect_uri=" + QUrl::toPercentEncoding(kRedirect));
        QCOMPARE(first.status, 200);
        const QString r1 = first.json()[QStringLiteral("refresh_token")].toString();

        // Returns the answer unchecked, as a failing QCOMPARE does a plain return by default,
        // which does not fit a lambda that returns a value.
        const auto refresh = [&](const QString& token) {
            return tokenRequest(_http, sandbox,
                                queryOf({{"grant_type", QStringLiteral("refresh_token")},
                                         {"refresh_token", token}}),
                                basic(sandbox));
        };
        const Answer second = refresh(r1);
        QCOMPARE(second.status, 200);
        const QString r2 = second.json()[QStringLiteral("refresh_token")].toString();
        QVERIFY(!r2.isEmpty() && r2 != r1);

        const Answer reused = refresh(r1);
        QCOMPARE(reused.status, 400);
        // Compares the whole object, so an extra field fails too. A spent refresh token gives
        // invalid_request, whereas a spent authorization code gives invalid_grant.
        QCOMPARE(reused.json(),
                 (QJsonObject{{QStringLiteral("reason"), QStringLiteral("Invalid Token!")},
                              {QStringLiteral("error"), QStringLiteral("invalid_request")}}));
        // Comes after the refused reuse of r1 on purpose: it shows that the refusal does not
        // revoke the token that replaced it.
        QCOMPARE(refresh(r2).status, 200);

        // This access token was issued along with r2, which has been exchanged since, so a 200
        // shows that a later refresh leaves earlier access tokens valid.
        const QString access = second.json()[QStringLiteral("access_token")].toString();
        QCOMPARE(
            _http.get(at(sandbox, QStringLiteral("/v2/users")), {{"Authorization", bearer(access)}})
                .status,
            200);
    }

    void restChecksTheBearerToken() {
        ZoomSandbox sandbox;
        QVERIFY(sandbox.isReady());
        const QUrl users = at(sandbox, QStringLiteral("/v2/users"));
        const QString token = sandbox.issueAccessToken();
        QCOMPARE(_http.get(users, {{"Authorization", bearer(token)}}).status, 200);
        const QJsonObject invalid{
            {QStringLiteral("code"), 124},
            {QStringLiteral("message"), QStringLiteral("Invalid access token.")}};
        QCOMPARE(_http.get(users).status, 401);
        QCOMPARE(_http.get(users).json(), invalid);
        QCOMPARE(_http.get(users, {{"Authorization", "Bearer made-up"}}).status, 401);
        // The same token got 200 above, so only the expiry can explain the refusal. Its body must
        // equal the one for a request with no token.
        QVERIFY(sandbox.expireAllTokens());
        QCOMPARE(_http.get(users, {{"Authorization", bearer(token)}}).json(), invalid);

        // With a lifetime of 0 a token has expired as soon as it is issued. The first sandbox is
        // still alive here, so the address must be built from shortLived.
        ZoomSandbox shortLived(
            {QStringLiteral("empty"), {QStringLiteral("--token-lifetime"), QStringLiteral("0")}});
        QVERIFY(shortLived.isReady());
        const QString expired = shortLived.issueAccessToken();
        QCOMPARE(_http
                     .get(at(shortLived, QStringLiteral("/v2/users")),
                          {{"Authorization", bearer(expired)}})
                     .status,
                 401);
    }

    // Sends secrets by several routes, then searches the whole log for their values. The sandbox
    // belongs to setup, which must outlive the reference to it.
    void logHoldsNoTokenValues() {
        const FileSetup setup = fileSetup(_http);
        QVERIFY(setup.cdnUrl.isValid());
        ZoomSandbox& sandbox = *setup.sandbox;
        const QByteArray verifier = "log-verifier-0123456789-0123456789-0123456789";
        const QString code = authorize(_http, sandbox, QString::fromLatin1(s256(verifier)));
        const Answer tokens =
            tokenRequest(_http, sandbox,
                         queryOf({{"grant_type", QStringLiteral("authorization_code")},
                                  {"code", code},
                                  {"redirect_uri", kRedirect},
                                  {"code_verifier", QString::fromLatin1(verifier)}}),
                         basic(sandbox));
        QCOMPARE(tokens.status, 200);
        const QString access = tokens.json()[QStringLiteral("access_token")].toString();
        const QString refresh = tokens.json()[QStringLiteral("refresh_token")].toString();
        QCOMPARE(tokenRequest(_http, sandbox,
                              queryOf({{"grant_type", QStringLiteral("refresh_token")},
                                       {"refresh_token", refresh}}),
                              basic(sandbox))
                     .status,
                 200);
        // Puts the access token in the query instead of a header, so the log must keep it out of
        // recorded addresses as well.
        QUrl download = at(sandbox, QStringLiteral("/rec/download/file-a"));
        download.setQuery(queryOf({{"access_token", access}}));
        QCOMPARE(_http.get(download).status, 302);
        QCOMPARE(
            _http.get(at(sandbox, QStringLiteral("/v2/users")), {{"Authorization", bearer(access)}})
                .status,
            200);

        const QJsonArray log = sandbox.requestLog();
        // Counting authorize as one request, this method sends five, so six also takes in at least
        // one from fileSetup. A nearly empty log would make the search below prove little.
        QVERIFY(log.size() >= 6);
        const QByteArray text = QJsonDocument(log).toJson();
        // mid(6) drops the "Basic " prefix, leaving the encoded credentials, which would reveal
        // the client secret just as the plain text would. An empty value in this list fails the
        // check, since every text contains the empty string.
        for (const QString& secret :
             {setup.token, access, refresh, code, QString::fromLatin1(verifier),
              sandbox.clientSecret(), QString::fromLatin1(basic(sandbox).mid(6))}) {
            QVERIFY2(!text.contains(secret.toUtf8()), qPrintable(secret));
        }
        // Starting from 0 means the first seq must be at least 1. Numbers may skip but not repeat,
        // and a missing seq reads as 0 and fails.
        qint64 previous = 0;
        for (const QJsonValue& entry : log) {
            QVERIFY(entry[QStringLiteral("seq")].toInteger() > previous); // arrival order
            previous = entry[QStringLiteral("seq")].toInteger();
        }
        // Relies on the users call being the last request before the log is read. The entry notes
        // that an Authorization header came, while the search above shows its token was not kept.
        const QJsonObject last = log.last().toObject();
        QCOMPARE(last[QStringLiteral("path")].toString(), u"/v2/users");
        QVERIFY(last[QStringLiteral("authorization_present")].toBool());
    }
};

// The .moc include is needed because the Q_OBJECT class is declared in this source file; QTest
// finds the slots through the meta-object it defines.
STOWLINE_TEST(TestZoomSandboxOAuth)
#include "test_zoom_sandbox_oauth.moc"
