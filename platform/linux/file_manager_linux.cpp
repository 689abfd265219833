/*
 * Shows a path in the desktop's file manager over the session bus, or hands its folder to xdg-open
 * when there is no bus. The bus call is asynchronous, so true means only that the request went
 * out; an error reply starts xdg-open later, when its outcome can no longer reach the caller.
 */
#include "platform/file_manager.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>

namespace stowline::platform {

namespace {
bool openFolder(const QString& folder) {
    // The folder's file: address is one argument of xdg-open; no shell.
    return QProcess::startDetached(
        QStringLiteral("xdg-open"),
        QStringList{QUrl::fromLocalFile(folder).toString(QUrl::FullyEncoded)});
}
} // namespace

bool revealInFileManager(const QString& path) {
    const QFileInfo info(path);
    if (!info.exists()) {
        return false;
    }
    const QString absolute = info.absoluteFilePath();
    const QString folder = info.isDir() ? absolute : info.absolutePath();
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        return openFolder(folder);
    }
    // The freedesktop file-manager interface: a folder is opened, a file is
    // shown selected in its folder.
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"),
        QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"),
        info.isDir() ? QStringLiteral("ShowFolders") : QStringLiteral("ShowItems"));
    call << QStringList{QUrl::fromLocalFile(absolute).toString(QUrl::FullyEncoded)} << QString();
    // Nothing else owns the watcher, so it frees itself in its handler, which needs a running
    // event loop. No reply within 3000 ms also arrives there as an error.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 3000));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [watcher, folder]() {
        if (watcher->isError()) {
            openFolder(folder);
        }
        watcher->deleteLater();
    });
    return true;
}

} // namespace stowline::platform
