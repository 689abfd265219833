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

// Whether Zoom's access token may go with a request to `url` (a recording's
// download address comes from Zoom's answer and may name any host): an https
// address on zoom.us or one of its subdomains, or an address on the origin
// (scheme, host and port) of one of the configured hosts, whatever its scheme:
// whoever configured an http host (the sandbox, tests) sends the token there
// anyway. Nothing else, not even http on zoom.us.
bool mayCarryZoomToken(const QUrl& url, const ZoomEndpoints& endpoints);

// `base` with `encodedPath` appended to its own path; `encodedPath` starts
// with "/" and is already percent-encoded where it needs to be.
QUrl zoomUrl(const QUrl& base, const QString& encodedPath);

} // namespace stowline
