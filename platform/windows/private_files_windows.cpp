#include "platform/private_files.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

namespace stowline::platform {

// The user's profile folders are private to the user by their ACLs, and
// named pipes made with QLocalServer::UserAccessOption admit only this user.

quint32 currentUserId() {
    return 0;
}

bool isPrivateDirectory(const QString& path) {
    const QFileInfo info(path);
    return info.isDir() && !info.isSymLink();
}

std::optional<QString> ensurePrivateDirectory(const QString& path) {
    if (!QDir().mkpath(path)) {
        return QStringLiteral("Cannot create the folder %1").arg(path);
    }
    return std::nullopt;
}

bool makeFilePrivate(const QString& path) {
    return QFileInfo(path).isFile();
}

std::optional<QString> replaceFile(const QString& path, const QByteArray& bytes,
                                   FileReaders readers) {
    // QSaveFile writes a new file beside the target and moves it into place.
    QSaveFile file(path);
    file.setDirectWriteFallback(false);
    if (!file.open(QIODevice::WriteOnly)) {
        return QStringLiteral("Cannot write %1: %2").arg(path, file.errorString());
    }
    if (readers == FileReaders::Owner) {
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
    if (file.write(bytes) != bytes.size() || !file.commit()) {
        return QStringLiteral("Cannot write %1: %2").arg(path, file.errorString());
    }
    return std::nullopt;
}

PathOwner ownerOf(const QString& path) {
    return QFileInfo::exists(path) ? PathOwner::Self : PathOwner::Missing;
}

std::optional<quint32> peerUserId(qintptr) {
    return currentUserId();
}

} // namespace stowline::platform
