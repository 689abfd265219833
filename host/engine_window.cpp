/*
 * Runs the application's window and its tray icon, and chooses how scenes are drawn.
 * showWhenReady() shows the window, and the first swapped frame then sets the icon and builds the
 * tray. From there, closing hides the window and the tray brings it back. Quitting from the tray
 * is left to the app when a tray channel is set; otherwise, and when the app calls forceQuit(),
 * the tray icon is removed and the event loop is ended.
 */
#include "engine_window.h"

#include "platform/scene_renderer.h"
#include "theme/stowline_logo_painter.h"

#include <QAction>
#include <QCoreApplication>
#include <QEvent>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QSGRendererInterface>
#include <QSystemTrayIcon>

#include <cstdio>
#include <utility>

namespace stowline::host {

QIcon applicationIcon() {
    QIcon icon;
    // Title bars and trays use up to 64 pixels; larger sizes cost start-up time
    // (the tile's blurred shadow) for nothing.
    for (int size : {16, 24, 32, 48, 64}) {
        QPixmap pixmap(size, size);
        // A new pixmap has undefined content, so it is cleared before the logo is painted over it.
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing, true);
        paintStowlineLogo(painter, size);
        // The painter must let go of the pixmap before the pixmap is copied into the icon.
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

void applySceneRenderer() {
    const platform::SceneRendererChoice choice =
        platform::chooseSceneRenderer(platform::currentSceneRendererInputs());
    if (choice.renderer != platform::SceneRenderer::Software) {
        return; // Qt's own choice
    }
    // Qt reads this setting when a window's scene graph starts, so it has no effect on a window
    // already drawing.
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    static bool said = false;
    if (!std::exchange(said, true)) {
        std::fprintf(
            stderr,
            "stowline_system: drawing with the software renderer (%s; STOWLINE_RENDERER=gpu "
            "uses OpenGL)\n",
            qPrintable(choice.reason));
    }
}

EngineWindow::EngineWindow() {
    setTitle(QStringLiteral("Stowline"));
    setPosition(10, 10);
    resize(kWidth, kHeight);
    setResizeMode(QQuickView::SizeRootObjectToView);
    setColor(QColor(0xF5, 0xF5, 0xF5));
}

EngineWindow::~EngineWindow() {
    removeTrayIcon();
}

void EngineWindow::showWhenReady() {
    // frameSwapped comes after every frame and the connection stays in place, so the flag limits
    // this work to the first one.
    connect(this, &QQuickWindow::frameSwapped, this, [this]() {
        if (_firstFrameSeen) {
            return;
        }
        _firstFrameSeen = true;
        if (qEnvironmentVariableIsSet("STOWLINE_REPORT_FIRST_FRAME")) {
            std::fprintf(stdout, "first frame\n");
            // Flushed at once, because output to a pipe is buffered and a waiting reader would
            // otherwise see the line late.
            std::fflush(stdout);
        }
        // Drawn once the window is up: the logo is not needed for the first frame.
        setIcon(applicationIcon());
        addTrayIcon();
        Q_EMIT firstFrameShown();
    });
    show();
}

void EngineWindow::showWindow() {
    if (windowStates() & Qt::WindowMinimized) {
        // Clears only the minimized bit, so a window that was also maximized comes back maximized.
        setWindowStates(windowStates() & ~Qt::WindowMinimized);
    }
    show();
    raise();
    requestActivate();
}

void EngineWindow::hideToTray() {
    hide();
}

void EngineWindow::setTrayToolTip(const QString& text) {
    // Kept even when there is no tray icon yet; addTrayIcon() applies it later. An empty text
    // brings back the default.
    _toolTip = text.isEmpty() ? QStringLiteral("Stowline") : text;
    if (_trayIcon) {
        _trayIcon->setToolTip(_toolTip);
    }
}

void EngineWindow::notify(const QString& title, const QString& body) {
    // Nothing is shown while the window is visible, before the tray exists or where the system has
    // no tray messages. The text is then dropped, not queued.
    if (isVisible() || !_trayIcon || !QSystemTrayIcon::supportsMessages()) {
        return;
    }
    _trayIcon->showMessage(title, body, QSystemTrayIcon::Information, 10'000);
}

void EngineWindow::forceQuit() {
    removeTrayIcon();
    hide();
    // Emitted before exit(), so directly connected slots run while the event loop is still going.
    Q_EMIT quitting();
    QCoreApplication::exit(0);
}

void EngineWindow::exitFromTray() {
    if (_trayChannel) {
        // The app decides (it may ask first); nothing else happens here.
        sendTrayQuitRequested(*_trayChannel);
        return;
    }
    forceQuit();
}

void EngineWindow::addTrayIcon() {
    if (_trayIcon) {
        return;
    }
    _menu = std::make_unique<QMenu>();
    QAction* open = _menu->addAction(QStringLiteral("Open Stowline"));
    _menu->addSeparator();
    // Every transfer at once; the app decides what that means for each row.
    QAction* pauseAll = _menu->addAction(QStringLiteral("Pause All Transfers"));
    QAction* resumeAll = _menu->addAction(QStringLiteral("Resume All Transfers"));
    // Decided once, when the menu is built at the first frame: setTrayChannel() has to come before
    // that, or both entries stay disabled. The slots test the pointer again because it can be
    // cleared later.
    pauseAll->setEnabled(_trayChannel != nullptr);
    resumeAll->setEnabled(_trayChannel != nullptr);
    connect(pauseAll, &QAction::triggered, this, [this]() {
        if (_trayChannel) {
            sendTrayPauseAllRequested(*_trayChannel);
        }
    });
    connect(resumeAll, &QAction::triggered, this, [this]() {
        if (_trayChannel) {
            sendTrayResumeAllRequested(*_trayChannel);
        }
    });
    _menu->addSeparator();
    QAction* exit = _menu->addAction(QStringLiteral("Close / Exit"));
    connect(open, &QAction::triggered, this, &EngineWindow::openFromTray);
    connect(exit, &QAction::triggered, this, &EngineWindow::exitFromTray);
    // Takes the window's icon, so setIcon() has to run before this method.
    _trayIcon = std::make_unique<QSystemTrayIcon>(icon());
    _trayIcon->setToolTip(_toolTip);
    // The tray icon does not take ownership of the menu, which is why _menu holds it.
    _trayIcon->setContextMenu(_menu.get());
    connect(_trayIcon.get(), &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                // A right click arrives with another reason and is left to the context menu.
                if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) {
                    showWindow();
                }
            });
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        std::fprintf(stderr, "stowline_system: no system tray is running; the window stays the "
                             "only way back to the app\n");
    }
    _trayIcon->show();
}

// The icon goes before the menu it points to. Calling this again is harmless, which matters
// because forceQuit() and the destructor both do.
void EngineWindow::removeTrayIcon() {
    if (_trayIcon) {
        _trayIcon->hide();
        _trayIcon.reset();
    }
    _menu.reset();
}

bool EngineWindow::event(QEvent* event) {
    if (event->type() == QEvent::Close) {
        // The close button, Alt+F4 and the taskbar's close only hide the
        // window; transfers go on and the tray icon stays.
        event->ignore();
        hide();
        return true;
    }
    // Everything but a close goes to the base class, which needs these events to draw and handle
    // input.
    return QQuickView::event(event);
}

} // namespace stowline::host
