#pragma once

// Which proxy a request goes through. Not for use outside the HTTP client.

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <QUrl>

namespace stowline::detail {

struct ProxyChoice {
    QByteArray curlProxy; // the proxy's address for curl ("" for none), credentials included
    QString where;        // host:port, for error texts (never the credentials)
    bool hasCredentials = false;
    bool used() const { return !curlProxy.isEmpty(); }
};

// From the environment: HTTPS_PROXY (https) or HTTP_PROXY (http), else
// ALL_PROXY, each also in lower case, unless NO_PROXY names the host (a name
// and its sub-domains, an address or an address range, "*" for all). Empty
// when none of the proxy variables is set; `configured` then says so.
ProxyChoice proxyFromEnvironment(const QUrl& url, bool* configured = nullptr);

// The proxy for `url`: the environment's when it names proxies, else the
// desktop's settings (Qt's system proxy query, asked on the I/O pool because
// it may read files or run a proxy script, and remembered per origin for a
// minute).
QCoro::Task<ProxyChoice> proxyFor(QUrl url);

} // namespace stowline::detail
