#pragma once

#include <QObject>
#include <QString>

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
};

} // namespace stowline
