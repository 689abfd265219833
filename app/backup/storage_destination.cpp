/*
 * Places a local file relative to the archive folder by comparing cleaned path text, without
 * looking at the disk.
 */
#include "backup/storage_destination.h"

#include <QDir>
#include <QStringList>

namespace stowline {

QString pathUnderArchive(const QString& localPath, const QString& archiveFolder) {
    const QString path = QDir::cleanPath(QDir::fromNativeSeparators(localPath));
    QString root = QDir::cleanPath(QDir::fromNativeSeparators(archiveFolder));
    if (root.isEmpty() || root == u".") {
        return {};
    }
    // The slash keeps "/data/rec" from matching "/data/recordings/a.mp4".
    if (!root.endsWith(u'/')) {
        root += u'/';
    }
    return path.startsWith(root) ? path.mid(root.size()) : QString();
}

QString remoteTierPath(const QString& localPath, const QString& archiveFolder) {
    const QString relative = pathUnderArchive(localPath, archiveFolder);
    if (!relative.isEmpty()) {
        return relative;
    }
    const QStringList parts = QDir::fromNativeSeparators(localPath).split(u'/', Qt::SkipEmptyParts);
    // "/old/meeting/a.mp4" gives "meeting/a.mp4"; a bare "a.mp4" stays as it is.
    return parts.mid(qMax(0, parts.size() - 2)).join(u'/');
}

} // namespace stowline
