#include "platform/url_launcher.h"

#include <windows.h>

#include <shellapi.h>

namespace stowline::platform {

namespace {
class ShellUrlLauncher final : public UrlLauncher {
public:
    bool openUrl(const QUrl& url) override {
        if (!isOpenable(url)) {
            return false;
        }
        const std::wstring address = url.toString(QUrl::FullyEncoded).toStdWString();
        // The shell hands the address to the default handler of its scheme.
        const auto result = reinterpret_cast<INT_PTR>(
            ShellExecuteW(nullptr, L"open", address.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
        return result > 32;
    }
};
} // namespace

UrlLauncher& systemUrlLauncher() {
    static ShellUrlLauncher launcher;
    return launcher;
}

} // namespace stowline::platform
