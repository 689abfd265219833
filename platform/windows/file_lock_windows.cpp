#include "platform/file_lock.h"

#include <QFile>

namespace stowline::platform {

std::pair<FileLock::State, std::unique_ptr<FileLock>> FileLock::tryLock(const QString&) {
    return {State::unavailable, nullptr};
}

QByteArray FileLock::peekContent(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.read(4096) : QByteArray();
}

} // namespace stowline::platform
