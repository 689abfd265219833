/*
 * Writes a whole file through GuardedFolder and turns a thrown PlatformError into the returned
 * error text, so callers need no exception handling for it.
 */
#include "platform/guarded_folder.h"
#include "platform/platform_error.h"
#include "platform/private_files.h"

#include <QFileInfo>

namespace stowline::platform {

std::optional<QString> replaceFile(const QString& path, const QByteArray& bytes,
                                   FileReaders readers) {
    const QFileInfo info(path);
    try {
        // The last argument asks for a durable write, flushed to disk before the rename.
        GuardedFolder::open(info.absolutePath())
            .replace(info.fileName(), bytes, readers == FileReaders::Owner ? 0600 : 0644, true);
    } catch (const PlatformError& e) {
        return e.message();
    }
    return std::nullopt;
}

} // namespace stowline::platform
