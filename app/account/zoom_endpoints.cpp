/*
 * Picks Zoom's addresses, each from an environment variable or else from the build's setting,
 * joins request paths to them and decides which URLs may carry the access token. That decision
 * uses the same configured bases, so overriding the API or OAuth base also changes which origins
 * receive the token.
 */
#include "zoom_endpoints.h"

#include "net/http_client.h"
#include "stowline/build_config.h"

#include <QDebug>

namespace stowline {

namespace {
QUrl baseFrom(const char* variable, const char* builtIn) {
    const QByteArray value = qgetenv(variable).trimmed();
    if (!value.isEmpty()) {
        const QUrl url = QUrl::fromUserInput(QString::fromUtf8(value));
        const QString scheme = url.scheme();
        if (url.isValid() && !url.host().isEmpty() &&
            (scheme == QLatin1String("http") || scheme == QLatin1String("https"))) {
            return url;
        }
        qWarning() << "Ignoring" << variable << ": not an http(s) address";
    }
    return QUrl(QString::fromUtf8(builtIn));
}
} // namespace

bool mayCarryZoomToken(const QUrl& url, const ZoomEndpoints& endpoints) {
    if (!url.isValid() || url.host().isEmpty()) {
        return false;
    }
    if (sameOrigin(url, endpoints.apiBase) || sameOrigin(url, endpoints.oauthBase)) {
        return true;
    }
    // QUrl keeps host names in lower case.
    const QString host = url.host();
    // The leading dot makes the suffix match whole labels: "eu.zoom.us" passes, while "notzoom.us"
    // does not.
    return url.scheme() == QLatin1String("https") &&
           (host == QLatin1String("zoom.us") || host.endsWith(QLatin1String(".zoom.us")));
}

ZoomEndpoints ZoomEndpoints::current() {
    return {baseFrom("STOWLINE_ZOOM_OAUTH_BASE", build::zoomOAuthBase),
            baseFrom("STOWLINE_ZOOM_API_BASE", build::zoomApiBase),
            baseFrom("STOWLINE_OAUTH_REDIRECT_URI", build::oauthRedirectUri)};
}

QUrl zoomUrl(const QUrl& base, const QString& encodedPath) {
    QUrl url = base;
    QString path = base.path(QUrl::FullyEncoded);
    while (path.endsWith(u'/')) {
        path.chop(1);
    }
    // With a base path of "/v2/" the loop leaves "/v2", so "/users/me" gives "/v2/users/me"
    // without a doubled slash.
    url.setPath(path + encodedPath, QUrl::TolerantMode);
    url.setQuery(QString());
    url.setFragment(QString());
    return url;
}

} // namespace stowline
