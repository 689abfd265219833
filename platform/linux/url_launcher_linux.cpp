#include "platform/url_launcher.h"

#include <QProcess>
#include <QStringList>

namespace stowline::platform {

namespace {
class XdgUrlLauncher final : public UrlLauncher {
public:
    bool openUrl(const QUrl& url) override {
        if (!isOpenable(url)) {
            return false;
        }
        // The address is one argument of xdg-open; no shell is involved.
        return QProcess::startDetached(QStringLiteral("xdg-open"),
                                       QStringList{url.toString(QUrl::FullyEncoded)});
    }
};
} // namespace

UrlLauncher& systemUrlLauncher() {
    static XdgUrlLauncher launcher;
    return launcher;
}

} // namespace stowline::platform
