/*
 * Gives the Linux locations for data, temporary files and archives. Callers share one object
 * through systemFolders, built on first use and kept until the program ends.
 */
#include "platform/platform_folders.h"

#include <QDir>
#include <QStandardPaths>

namespace stowline::platform {

namespace {
class LinuxFolders final : public PlatformFolders {
public:
    QString dataFolder() const override {
        return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
               QStringLiteral("/stowline");
    }
    QString tempFolder() const override { return QDir::tempPath(); }
    QString defaultArchiveFolder() const override {
        QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
        // Without this, an empty answer would put the archive folder directly under the file
        // system's root.
        if (downloads.isEmpty()) {
            downloads = QDir::homePath() + QStringLiteral("/Downloads");
        }
        return downloads + QStringLiteral("/Stowline");
    }
};
} // namespace

PlatformFolders& systemFolders() {
    static LinuxFolders folders;
    return folders;
}

} // namespace stowline::platform
