#pragma once

#include "presentation/views/ui_services.h"

#include <QObject>
#include <QString>

#include <functional>

namespace stowline {

// What every screen's state object may ask of the window: a snack bar (with
// or without an action), or the legal and help dialog on one of its tabs. The
// app shell forwards them. Screens derive from it by its qualified name
// (`public stowline::ScreenState`): QML's type registrar finds a base class by
// the name as written.
class ScreenState : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // How long an action snack bar stays: its duration; until the user
    // dismisses it or uses its action; or also only until the transfers
    // running or waiting when it was asked for (and any started after) end.
    enum SnackLasting { Timed = 0, UntilDismissed = 1, WhileTransfersRun = 2 };

    // "Show in Folder": a folder, a file selected in its folder, else the
    // folder it would be in. Says why in a snack bar when neither exists yet or when
    // no file manager answers.
    void showInFileManager(const UiServices& ui, const QString& path);

Q_SIGNALS:
    void snackBarRequested(const QString& text, int durationMs, int kind);
    void legalDialogRequested(int tab); // a LegalTab
    // A snack bar with one action, lasting as `lasting` (a SnackLasting)
    // says. The action runs in the shell, so it may outlive the screen that
    // asked.
    void actionSnackBarRequested(const QString& text, int durationMs, int kind,
                                 const QString& actionLabel, int lasting,
                                 std::function<void()> action);
};

} // namespace stowline
