/*
 * Picks the proxy for a URL from the environment or else from the desktop's settings. proxyFor()
 * lets the environment's answer stand, even an empty one, once a proxy variable is set. Otherwise
 * it looks in the shared table of remembered choices, and on a miss runs askSystem() on an I/O
 * thread and stores the result. An address found either way goes through choiceOf().
 */
#include "http_proxy.h"

#include "base/io_worker.h"

#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QMutex>
#include <QNetworkProxyFactory>

namespace stowline::detail {

namespace {

// The lower-case variable wins; a blank one counts as unset and falls back to the upper-case one.
QByteArray environment(const char* upper, const char* lower) {
    QByteArray value = qgetenv(lower);
    if (value.trimmed().isEmpty()) {
        value = qgetenv(upper);
    }
    return value.trimmed();
}

// Whether a NO_PROXY list names the host.
bool bypassed(const QString& host, const QByteArray& list) {
    const QString name = host.toLower();
    const QHostAddress address(name);
    for (const QByteArray& raw : list.split(',')) {
        QString entry = QString::fromLatin1(raw.trimmed()).toLower();
        if (entry.isEmpty()) {
            continue;
        }
        if (entry == u"*") {
            return true;
        }
        if (!address.isNull()) {
            if (entry.contains(u'/')) {
                if (address.isInSubnet(QHostAddress::parseSubnet(entry))) {
                    return true;
                }
                continue;
            }
            if (entry.startsWith(u'[') && entry.endsWith(u']')) {
                entry = entry.mid(1, entry.size() - 2);
            }
            if (QHostAddress(entry) == address) {
                return true;
            }
            continue;
        }
        while (entry.startsWith(u'.')) {
            entry.remove(0, 1);
        }
        // The added dot keeps the match on label borders: "example.com" covers "a.example.com" but
        // not "badexample.com".
        if (name == entry || name.endsWith(u'.' + entry)) {
            return true;
        }
    }
    return false;
}

ProxyChoice choiceOf(QByteArray address) {
    if (!address.contains("://")) {
        address.prepend("http://");
    }
    const QUrl url = QUrl::fromEncoded(address, QUrl::TolerantMode);
    ProxyChoice choice;
    if (!url.isValid() || url.host().isEmpty()) {
        return choice;
    }
    choice.curlProxy = address;
    choice.where = url.host() + u':' + QString::number(url.port(1080));
    choice.hasCredentials = !url.userName().isEmpty();
    return choice;
}

struct Remembered {
    ProxyChoice choice;
    QElapsedTimer age;
};

QMutex systemLock; // the remembered choices
QMutex queryLock;  // one system query at a time
QHash<QString, Remembered> systemChoices;
// An older entry is not removed, only asked for again and overwritten.
constexpr qint64 kRememberMs = 60'000;

ProxyChoice askSystem(const QUrl& url) {
    const QList<QNetworkProxy> proxies =
        QNetworkProxyFactory::systemProxyForQuery(QNetworkProxyQuery(url));
    // The first entry of a known kind decides, so a NoProxy ahead of a proxy means a direct
    // connection.
    for (const QNetworkProxy& proxy : proxies) {
        QByteArray scheme;
        switch (proxy.type()) {
        case QNetworkProxy::NoProxy:
            return {};
        case QNetworkProxy::HttpProxy:
            scheme = "http://";
            break;
        case QNetworkProxy::Socks5Proxy:
            scheme = "socks5h://";
            break;
        default:
            continue;
        }
        QByteArray address = scheme;
        if (!proxy.user().isEmpty()) {
            // Encoded so that a '@' or ':' in the login cannot split the address: "a@b" becomes
            // "a%40b".
            address += QUrl::toPercentEncoding(proxy.user()) + ':' +
                       QUrl::toPercentEncoding(proxy.password()) + '@';
        }
        QString host = proxy.hostName();
        // An IPv6 address needs brackets to keep its colons apart from the port, as in [::1]:3128.
        if (host.contains(u':')) {
            host = u'[' + host + u']';
        }
        address += host.toUtf8() + ':' + QByteArray::number(proxy.port());
        return choiceOf(address);
    }
    return {};
}

} // namespace

ProxyChoice proxyFromEnvironment(const QUrl& url, bool* configured) {
    const QByteArray https = environment("HTTPS_PROXY", "https_proxy");
    const QByteArray http = environment("HTTP_PROXY", "http_proxy");
    const QByteArray all = environment("ALL_PROXY", "all_proxy");
    // Set before the NO_PROXY test, so a bypassed host still counts as configured and proxyFor()
    // does not go on to the desktop's proxy.
    if (configured) {
        *configured = !https.isEmpty() || !http.isEmpty() || !all.isEmpty();
    }
    QByteArray address = url.scheme() == u"https" ? https : http;
    if (address.isEmpty()) {
        address = all;
    }
    if (address.isEmpty() || bypassed(url.host(), environment("NO_PROXY", "no_proxy"))) {
        return {};
    }
    return choiceOf(address);
}

QCoro::Task<ProxyChoice> proxyFor(QUrl url) {
    bool configured = false;
    ProxyChoice choice = proxyFromEnvironment(url, &configured);
    if (configured) {
        co_return choice;
    }
    const QString key = url.scheme() + u"://" + url.host() + u':' + QString::number(url.port());
    {
        // Held for the look-up only: it must be released before the co_await below, or other
        // callers would block on it during a slow query.
        QMutexLocker locker(&systemLock);
        const auto found = systemChoices.constFind(key);
        if (found != systemChoices.constEnd() && found->age.elapsed() < kRememberMs) {
            co_return found->choice;
        }
    }
    choice = co_await runOnIoThread([url]() {
        QMutexLocker locker(&queryLock);
        return askSystem(url);
    });
    QMutexLocker locker(&systemLock);
    // Looked up afresh, as the table may have changed during the wait. Empty choices are
    // remembered too; of two callers that missed together, the later one overwrites.
    Remembered& remembered = systemChoices[key];
    remembered.choice = choice;
    remembered.age.start();
    co_return choice;
}

} // namespace stowline::detail
