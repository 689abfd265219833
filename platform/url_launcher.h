#pragma once

#include <QUrl>

namespace stowline::platform {

// Opens an address in the user's default browser (or mail program).
class UrlLauncher {
public:
    virtual ~UrlLauncher() = default;
    // False when the address could not be handed on. Only http, https and
    // mailto addresses are opened.
    virtual bool openUrl(const QUrl& url) = 0;

    static bool isOpenable(const QUrl& url) {
        const QString scheme = url.scheme().toLower();
        return url.isValid() &&
               (scheme == QLatin1String("http") || scheme == QLatin1String("https") ||
                scheme == QLatin1String("mailto"));
    }
};

// The operating system's own launcher (Linux: xdg-open; Windows: the shell),
// started with the address as one argument that no command interpreter parses.
UrlLauncher& systemUrlLauncher();

} // namespace stowline::platform
