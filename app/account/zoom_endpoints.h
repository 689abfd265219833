#pragma once

#include <QString>
#include <QUrl>

namespace stowline {

// Zoom's two hosts and the OAuth redirect page. The build's settings
// (stowline/build_config.h) name them; the environment variables
// STOWLINE_ZOOM_OAUTH_BASE, STOWLINE_ZOOM_API_BASE and
// STOWLINE_OAUTH_REDIRECT_URI override them at run time (the sandbox, tests,
// the demo). An override that is not an absolute http(s) address is ignored
// with a warning.
struct ZoomEndpoints {
    QUrl oauthBase;
    QUrl apiBase;
    QUrl redirectUri;

    // Read once per call; cheap enough for the few places that make clients.
    static ZoomEndpoints current();
};

// `base` with `encodedPath` appended to its own path; `encodedPath` starts
// with "/" and is already percent-encoded where it needs to be.
QUrl zoomUrl(const QUrl& base, const QString& encodedPath);

} // namespace stowline
