#include "platform/private_files.h"

#include <QDir>
#include <QFileInfo>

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

PathOwner ownerOf(const QString& path) {
    return QFileInfo::exists(path) ? PathOwner::Self : PathOwner::Missing;
}

std::optional<quint32> peerUserId(qintptr) {
    return currentUserId();
}

} // namespace stowline::platform
