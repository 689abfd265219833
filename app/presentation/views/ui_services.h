#pragma once

#include <QString>
#include <QUrl>

#include <functional>

namespace stowline {

// What the screens ask of the desktop. The app fills it with the real
// services; tests record the calls.
struct UiServices {
    std::function<void(const QString& text)> copyToClipboard;
    // Opens a web address in the default browser; the result is not examined.
    std::function<void(const QUrl& url)> openUrl;
    // Shows a folder (or a file inside its folder) in the file manager;
    // false when no file manager could be asked to.
    std::function<bool(const QString& path)> revealInFileManager;
};

// How a snack bar looks.
enum class SnackKind { Plain = 0, Success = 1, Error = 2 };

// The tabs of the legal and help dialog, in tab order.
enum class LegalTab { documentation = 0, privacy = 1, terms = 2, support = 3 };

} // namespace stowline
