#pragma once

// The C++ types the QML screens see, registered with the "Stowline" module at
// build time (the module's type registrar reads this file). The state objects
// themselves know nothing of QML: they live in the headless views library and
// are named here. The app makes them; QML can only take them as `vm`, or read
// the app's one shell and theme as singletons.
#include "presentation/views/app_shell.h"
#include "presentation/views/auth_view_state.h"
#include "presentation/views/cleanup_report_view_state.h"
#include "presentation/views/download_location_view_state.h"
#include "presentation/views/downloads_view_state.h"
#include "presentation/views/folder_chooser_state.h"
#include "presentation/views/legal_and_help_state.h"
#include "presentation/views/recording_browser_view_state.h"
#include "presentation/views/settings_view_state.h"
#include "presentation/views/view_values.h"
#include "theme/theme_controller.h"

#include <QJSEngine>
#include <QQmlEngine>
#include <QtQml/qqmlregistration.h>

namespace stowline::qml {

// The objects QML reads as singletons: the app (or a driver) sets them before
// its first screen loads, and the engine asks for each only when a screen
// first reads it, so a screen that reads none costs nothing. They stay the
// app's: the engine never deletes them.
struct Singletons {
    inline static AppShell* shell = nullptr;
    inline static ThemeController* theme = nullptr;

    template <typename T> static T* handOver(T* object) {
        Q_ASSERT_X(object, "Stowline", "a QML singleton read before the app set it");
        if (object) {
            QJSEngine::setObjectOwnership(object, QJSEngine::CppOwnership);
        }
        return object;
    }
};

// The window's shell (`AppShell.flowState`, `AppShell.Recordings`).
struct AppShellForeign {
    Q_GADGET
    QML_FOREIGN(stowline::AppShell)
    QML_NAMED_ELEMENT(AppShell)
    QML_SINGLETON
public:
    static AppShell* create(QQmlEngine*, QJSEngine*) {
        return Singletons::handOver(Singletons::shell);
    }
};
// The current palette (`Theme.primary`), following the system's light/dark
// setting.
struct ThemeForeign {
    Q_GADGET
    QML_FOREIGN(stowline::ThemePalette)
    QML_NAMED_ELEMENT(Theme)
    QML_SINGLETON
public:
    static ThemePalette* create(QQmlEngine*, QJSEngine*) {
        return Singletons::handOver(Singletons::theme ? Singletons::theme->palette() : nullptr);
    }
};
// What picks the palette (`ThemeController.dark`).
struct ThemeControllerForeign {
    Q_GADGET
    QML_FOREIGN(stowline::ThemeController)
    QML_NAMED_ELEMENT(ThemeController)
    QML_SINGLETON
public:
    static ThemeController* create(QQmlEngine*, QJSEngine*) {
        return Singletons::handOver(Singletons::theme);
    }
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

// The screens' kinds (`Ui.Success`, `Ui.Failed`, `Ui.Privacy`).
namespace UiForeign {
Q_NAMESPACE
QML_FOREIGN_NAMESPACE(stowline::ui)
QML_NAMED_ELEMENT(Ui)
} // namespace UiForeign

// What every screen's state object is (signals to the window only).
struct ScreenStateForeign {
    Q_GADGET
    QML_FOREIGN(stowline::ScreenState)
    QML_ANONYMOUS
};

// The list models the screens show; QML reads them only as models.
struct MeetingPageModelForeign {
    Q_GADGET
    QML_FOREIGN(stowline::MeetingPageModel)
    QML_ANONYMOUS
};
struct MeetingFilesModelForeign {
    Q_GADGET
    QML_FOREIGN(stowline::MeetingFilesModel)
    QML_ANONYMOUS
};
struct AuditMeetingsFilterForeign {
    Q_GADGET
    QML_FOREIGN(stowline::AuditMeetingsFilter)
    QML_ANONYMOUS
};

// The plain values of the screens' lists.
struct ConfirmationGroupForeign {
    Q_GADGET
    QML_FOREIGN(stowline::ConfirmationGroup)
    QML_VALUE_TYPE(confirmationGroup)
};
struct ConfirmationFileForeign {
    Q_GADGET
    QML_FOREIGN(stowline::ConfirmationFile)
    QML_VALUE_TYPE(confirmationFile)
};
struct AuditFileCardForeign {
    Q_GADGET
    QML_FOREIGN(stowline::AuditFileCard)
    QML_VALUE_TYPE(auditFileCard)
};
struct HelpPageForeign {
    Q_GADGET
    QML_FOREIGN(stowline::HelpPage)
    QML_VALUE_TYPE(helpPage)
};
struct HelpBlockForeign {
    Q_GADGET
    QML_FOREIGN(stowline::HelpBlock)
    QML_VALUE_TYPE(helpBlock)
};

} // namespace stowline::qml
