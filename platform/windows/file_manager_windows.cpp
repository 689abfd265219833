#include "platform/file_manager.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>

namespace stowline::platform {

bool revealInFileManager(const QString& path) {
    const QFileInfo info(path);
    if (!info.exists()) {
        return false;
    }
    const QString native = QDir::toNativeSeparators(info.absoluteFilePath());
    // Explorer takes the path as its own argument; no command interpreter.
    return info.isDir() ? QProcess::startDetached(QStringLiteral("explorer.exe"), {native})
                        : QProcess::startDetached(QStringLiteral("explorer.exe"),
                                                  {QStringLiteral("/select,") + native});
}

} // namespace stowline::platform
