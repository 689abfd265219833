#pragma once

#include <QObject>
#include <QString>

#include <functional>

namespace stowline {

// What every screen's state object may ask of the window: a snack bar (with
// or without an action), or the legal and help dialog on one of its tabs. The
// app shell forwards them.
class ScreenState : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

Q_SIGNALS:
    void snackBarRequested(const QString& text, int durationMs, int kind);
    void legalDialogRequested(int tab);
    // A snack bar with one action; a persistent one stays until it is
    // dismissed or its action is used. The action runs in the shell, so it may
    // outlive the screen that asked.
    void actionSnackBarRequested(const QString& text, int durationMs, int kind,
                                 const QString& actionLabel, bool persistent,
                                 std::function<void()> action);
};

} // namespace stowline
