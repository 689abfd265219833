#pragma once

#include "account/auth_service.h"
#include "account/secure_credential_manager.h"
#include "base/clock.h"
#include "platform/memory_secure_store.h"
#include "platform/platform_folders.h"
#include "platform/url_launcher.h"
#include "presentation/views/ui_services.h"
#include "support/zoom_test_support.h"

#include <QList>
#include <QSignalSpy>
#include <QString>
#include <QUrl>

#include <memory>

namespace stowline::test {

// The snack bars a screen asked for (a spy on snackBarRequested).
struct Snack {
    QString text;
    int duration = 0;
    int kind = 0;
};
inline QList<Snack> snacks(const QSignalSpy& spy) {
    QList<Snack> out;
    for (const auto& args : spy) {
        out.append({args.at(0).toString(), args.at(1).toInt(), args.at(2).toInt()});
    }
    return out;
}

// What the screens asked of the desktop.
struct RecordedUi {
    QStringList clipboard;
    bool fileManagerAnswers = true; // what revealInFileManager returns
    QList<QUrl> opened;
    QStringList revealed;

    UiServices services() {
        UiServices ui;
        ui.copyToClipboard = [this](const QString& text) { clipboard.append(text); };
        ui.openUrl = [this](const QUrl& url) { opened.append(url); };
        ui.revealInFileManager = [this](const QString& path) {
            revealed.append(path);
            return fileManagerAnswers;
        };
        return ui;
    }
};

// A credential store in memory with the given clock.
struct CredentialRig {
    explicit CredentialRig(Clock& clock)
        : store(std::make_shared<platform::MemorySecureStore>())
        , credentials(store, nullptr, platform::systemFolders(), clock) {}
    std::shared_ptr<platform::MemorySecureStore> store;
    SecureCredentialManager credentials;
};

} // namespace stowline::test
