#pragma once

#include <QObject>
#include <QString>

#include <functional>

namespace stowline {

// What every screen's state object may ask of the window: a snack bar, or the
// legal and help dialog on one of its tabs. The app shell forwards both.
class ScreenState : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

Q_SIGNALS:
    void snackBarRequested(const QString& text, int durationMs, int kind);
    void legalDialogRequested(int tab);
    // A snack bar with one action button; it stays until the user dismisses
    // it or uses the action, which runs `action` (also after the screen went).
    void actionSnackBarRequested(const QString& text, int durationMs, int kind,
                                 const QString& actionText, std::function<void()> action);
};

} // namespace stowline
