/*
 * Pins down which download addresses may carry the Zoom token, by calling mayCarryZoomToken() with
 * parsed URLs and a set of endpoints; nothing is sent over the network. A table varies the address
 * and the API base, and a separate test shows that the OAuth base counts in the same way. Two
 * rules come out of the rows: https on zoom.us or a subdomain passes whatever the port, while a
 * configured endpoint has to match in scheme, host and port.
 */
#include "account/zoom_endpoints.h"

#include "support/test_registry.h"

#include <QTest>

using namespace stowline;
using namespace Qt::StringLiterals;

class TestZoomEndpoints : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Which download addresses get Zoom's token: https on Zoom's own hosts,
    // and the configured hosts' own origins (the sandbox is configured as
    // plain http on 127.0.0.1); no other address.
    void tokenGoesToZoomsHostsOnly_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("apiBase");
        QTest::addColumn<bool>("carries");
        const QString zoom = u"https://api.zoom.us"_s;
        const QString sandbox = u"http://127.0.0.1:8123"_s;
        QTest::newRow("zoom.us") << u"https://zoom.us/rec/download/a"_s << zoom << true;
        QTest::newRow("a subdomain")
            << u"https://us02web.zoom.us/rec/download/a?x=1"_s << zoom << true;
        // QUrl turns the scheme and host into lower case when it parses them.
        QTest::newRow("upper case") << u"HTTPS://SSRWEB.Zoom.US/rec/a"_s << zoom << true;
        QTest::newRow("https on another port") << u"https://zoom.us:8443/a"_s << zoom << true;
        QTest::newRow("another host") << u"https://evil.example/rec/download/a"_s << zoom << false;
        QTest::newRow("zoom.us as a first label")
            << u"https://zoom.us.evil.example/a"_s << zoom << false;
        // The host ends in "zoom.us" but has no dot before it, so a bare suffix comparison would
        // let it through.
        QTest::newRow("zoom.us as the end of a label")
            << u"https://evilzoom.us/a"_s << zoom << false;
        // What stands before the "@" is user info; the host is evil.example.
        QTest::newRow("zoom.us as user info")
            << u"https://zoom.us@evil.example/a"_s << zoom << false;
        QTest::newRow("plain http on zoom.us")
            << u"http://zoom.us/rec/download/a"_s << zoom << false;
        QTest::newRow("plain http on a subdomain")
            << u"http://us02web.zoom.us/a"_s << zoom << false;
        QTest::newRow("another scheme") << u"ftp://zoom.us/a"_s << zoom << false;
        QTest::newRow("no address") << QString() << zoom << false;
        QTest::newRow("the configured host")
            << u"http://127.0.0.1:8123/rec/download/a"_s << sandbox << true;
        QTest::newRow("another port of the configured host")
            << u"http://127.0.0.1:8124/file/a"_s << sandbox << false;
        QTest::newRow("https on the configured http host")
            << u"https://127.0.0.1:8123/a"_s << sandbox << false;
        QTest::newRow("loopback without a configured host")
            << u"http://127.0.0.1:8123/a"_s << zoom << false;
        QTest::newRow("zoom.us while a sandbox is configured")
            << u"https://zoom.us/a"_s << sandbox << true;
    }
    void tokenGoesToZoomsHostsOnly() {
        QFETCH(QString, url);
        QFETCH(QString, apiBase);
        QFETCH(bool, carries);
        const ZoomEndpoints endpoints{QUrl(u"https://zoom.us"_s), QUrl(apiBase),
                                      QUrl(u"https://stowline.example.com/oauth/callback"_s)};
        QCOMPARE(mayCarryZoomToken(QUrl(url), endpoints), carries);
    }

    // The OAuth host counts as configured too, with its own port.
    void theConfiguredOAuthHostCounts() {
        const ZoomEndpoints endpoints{QUrl(u"http://127.0.0.1:9001"_s),
                                      QUrl(u"http://127.0.0.1:9002"_s), QUrl()};
        QVERIFY(mayCarryZoomToken(QUrl(u"http://127.0.0.1:9001/a"_s), endpoints));
        QVERIFY(mayCarryZoomToken(QUrl(u"http://127.0.0.1:9002/a"_s), endpoints));
        QVERIFY(!mayCarryZoomToken(QUrl(u"http://127.0.0.1:9003/a"_s), endpoints));
        // Hosts are compared by name, without resolving them, so localhost is not taken for
        // 127.0.0.1.
        QVERIFY(!mayCarryZoomToken(QUrl(u"http://localhost:9001/a"_s), endpoints));
    }
};

STOWLINE_TEST(TestZoomEndpoints)

#include "test_zoom_endpoints.moc"
