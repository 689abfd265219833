#pragma once

// The C++ types the QML screens see, registered with the "Stowline" module at
// build time (the module's type registrar reads this file). The state objects
// themselves know nothing of QML: they live in the headless views library and
// are named here. The app makes them; QML can only take them as `vm`.
#include "presentation/views/app_shell.h"
#include "presentation/views/auth_view_state.h"
#include "presentation/views/cleanup_report_view_state.h"
#include "presentation/views/download_location_view_state.h"
#include "presentation/views/downloads_view_state.h"
#include "presentation/views/folder_chooser_state.h"
#include "presentation/views/legal_and_help_state.h"
#include "presentation/views/recording_browser_view_state.h"
#include "presentation/views/settings_view_state.h"
#include "theme/theme_controller.h"

#include <QtQml/qqmlregistration.h>

namespace stowline::qml {

struct AppShellForeign {
    Q_GADGET
    QML_FOREIGN(stowline::AppShell)
    QML_NAMED_ELEMENT(AppShell)
    QML_UNCREATABLE("made by the app")
};
struct AuthViewStateForeign {
    Q_GADGET
    QML_FOREIGN(stowline::AuthViewState)
    QML_NAMED_ELEMENT(AuthViewState)
    QML_UNCREATABLE("made by the app")
};
struct DownloadLocationViewStateForeign {
    Q_GADGET
    QML_FOREIGN(stowline::DownloadLocationViewState)
    QML_NAMED_ELEMENT(DownloadLocationViewState)
    QML_UNCREATABLE("made by the app")
};
struct FolderChooserStateForeign {
    Q_GADGET
    QML_FOREIGN(stowline::FolderChooserState)
    QML_NAMED_ELEMENT(FolderChooserState)
    QML_UNCREATABLE("made by the app")
};
struct SettingsViewStateForeign {
    Q_GADGET
    QML_FOREIGN(stowline::SettingsViewState)
    QML_NAMED_ELEMENT(SettingsViewState)
    QML_UNCREATABLE("made by the app")
};
struct LegalAndHelpStateForeign {
    Q_GADGET
    QML_FOREIGN(stowline::LegalAndHelpState)
    QML_NAMED_ELEMENT(LegalAndHelpState)
    QML_UNCREATABLE("made by the app")
};
struct DownloadsViewStateForeign {
    Q_GADGET
    QML_FOREIGN(stowline::DownloadsViewState)
    QML_NAMED_ELEMENT(DownloadsViewState)
    QML_UNCREATABLE("made by the app")
};
struct DownloadsListModelForeign {
    Q_GADGET
    QML_FOREIGN(stowline::DownloadsListModel)
    QML_NAMED_ELEMENT(DownloadsListModel)
    QML_UNCREATABLE("made by the app")
};
struct CleanupReportViewStateForeign {
    Q_GADGET
    QML_FOREIGN(stowline::CleanupReportViewState)
    QML_NAMED_ELEMENT(CleanupReportViewState)
    QML_UNCREATABLE("made by the app")
};
struct RecordingBrowserViewStateForeign {
    Q_GADGET
    QML_FOREIGN(stowline::RecordingBrowserViewState)
    QML_NAMED_ELEMENT(RecordingBrowserViewState)
    QML_UNCREATABLE("made by the app")
};
struct ThemePaletteForeign {
    Q_GADGET
    QML_FOREIGN(stowline::ThemePalette)
    QML_NAMED_ELEMENT(ThemePalette)
    QML_UNCREATABLE("made by the app")
};

} // namespace stowline::qml
