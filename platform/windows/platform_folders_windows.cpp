/*
 * Gives callers the Windows folders for data, temporary files and archives through one shared
 * object, which looks the paths up afresh on each call.
 */
#include "platform/platform_folders.h"

#include <QDir>
#include <QStandardPaths>

namespace stowline::platform {

namespace {
class WindowsFolders final : public PlatformFolders {
public:
    QString dataFolder() const override {
        return QDir::toNativeSeparators(
            QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
    }
    QString tempFolder() const override { return QDir::toNativeSeparators(QDir::tempPath()); }
    QString defaultArchiveFolder() const override {
        QString profile = qEnvironmentVariable("USERPROFILE");
        // With USERPROFILE unset or empty the result is C:\Users\Default\Downloads\Stowline, so
        // the path is still absolute.
        if (profile.isEmpty()) {
            profile = QStringLiteral("C:\\Users\\Default");
        }
        return profile + QStringLiteral("\\Downloads\\Stowline");
    }
};
} // namespace

PlatformFolders& systemFolders() {
    static WindowsFolders folders;
    return folders;
}

} // namespace stowline::platform
