/*
 * Finds the app module's folder by looking for the module file on disk; a copy beside the
 * executable wins over the installed one.
 */
#include "install_layout.h"

#include <QDir>
#include <QFileInfo>

namespace stowline::host {

namespace {
bool holdsModule(const QString& folder) {
    const QFileInfo module(folder + QStringLiteral("/libapp.so"));
    return module.isFile();
}
} // namespace

AppModuleLocation locateAppModule(const QString& executableFolder,
                                  const QString& installedRelative) {
    const QString data = executableFolder + QStringLiteral("/data");
    if (holdsModule(data)) {
        return {data, false};
    }
    // An empty or absolute path skips the installed lookup. From /usr/bin, "../lib/stowline" is
    // cleaned to /usr/lib/stowline.
    if (!installedRelative.isEmpty() && QDir::isRelativePath(installedRelative)) {
        const QString installed =
            QDir::cleanPath(executableFolder + QLatin1Char('/') + installedRelative);
        if (holdsModule(installed)) {
            return {installed, true};
        }
    }
    return {data, false};
}

QString installedModuleFolderFromBin() {
    return QStringLiteral(STOWLINE_INSTALLED_MODULE_FROM_BIN);
}

} // namespace stowline::host
