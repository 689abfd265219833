/*
 * Checks, creates and stores the folder that recordings are archived in, and holds the state of
 * the screen where the user chooses it. Typed, picked and stored paths all go through
 * _validatePath, which relies on archiveFolderProblem and changes nothing on disk. Only confirming
 * creates the folder: _confirmLocation calls storeArchiveFolder, which makes the chain, saves the
 * path and returns an error text, empty on success. The free functions need no screen, so other
 * code can apply the same rules.
 */
#include "presentation/views/download_location_view_state.h"

#include "account/secure_credential_manager.h"
#include "base/app_error.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QStorageInfo>

namespace stowline {

namespace {

// Mounts that hold no files of the user's: a folder there cannot be made or
// written to, whatever its permission bits say.
bool isPseudoFileSystem(const QByteArray& type) {
    static const QList<QByteArray> kinds = {
        "proc",   "sysfs",     "devpts",     "devtmpfs",    "cgroup",   "cgroup2", "debugfs",
        "bpf",    "tracefs",   "securityfs", "pstore",      "configfs", "fusectl", "mqueue",
        "autofs", "hugetlbfs", "efivarfs",   "binfmt_misc", "nsfs"};
    return kinds.contains(type);
}

// The deepest folder of the path's chain that exists.
QString nearestExisting(const QString& path) {
    // The path is made absolute and cleaned first, so that "." and ".." parts do not disturb the
    // climb. If only /data exists, /data/a/b goes to /data/a and then to /data.
    QString existing = QDir::cleanPath(QDir(path).absolutePath());
    while (!QFileInfo::exists(existing) && existing != QDir::rootPath()) {
        existing = QFileInfo(existing).path();
    }
    return existing;
}

} // namespace

// Returns the first reason why the folder cannot be used, or nullopt. A folder that does not exist
// yet is judged by its nearest existing parent, since that is where it would be created: for
// /data/a/b with only /data present, /data must be a writable folder.
std::optional<QString> archiveFolderProblem(const QString& path) {
    if (QDir::isRelativePath(path)) {
        return QStringLiteral("Enter the full path of a folder, such as %1.")
            .arg(QDir::toNativeSeparators(QDir::homePath() + QStringLiteral("/Stowline")));
    }
    const QString existing = nearestExisting(path);
    const QFileInfo info(existing);
    if (info.exists() && !info.isDir()) {
        return QStringLiteral("\"%1\" is a file, not a folder")
            .arg(QDir::toNativeSeparators(existing));
    }
    // Comes before the permission check, so a read-only disk is reported as such and not as a lack
    // of permission.
    const QStorageInfo volume(existing);
    if (volume.isValid() && (volume.isReadOnly() || isPseudoFileSystem(volume.fileSystemType()))) {
        return QStringLiteral("\"%1\" is not on a volume that can hold files: choose a folder on "
                              "a disk.")
            .arg(QDir::toNativeSeparators(existing));
    }
    if (!info.isWritable()) {
        return QStringLiteral("Permission denied in \"%1\"")
            .arg(QDir::toNativeSeparators(existing));
    }
    return std::nullopt;
}

void createFolderChain(const QString& path) {
    if (const auto problem = archiveFolderProblem(path)) {
        throw AppError(*problem);
    }
    const QFileInfo info(path);
    if (info.isDir()) {
        return;
    }
    // The deepest part of the chain that exists, to say what is in the way.
    const QString existing = nearestExisting(path);
    if (!QDir().mkpath(path) || !QFileInfo(path).isDir()) {
        // archiveFolderProblem passed a moment ago, but the disk may have changed since, so the
        // cause is read afresh for the message.
        const QFileInfo blocking(existing);
        if (blocking.exists() && !blocking.isDir()) {
            throw AppError(QStringLiteral("\"%1\" is a file, not a folder")
                               .arg(QDir::toNativeSeparators(existing)));
        }
        if (blocking.exists() && !blocking.isWritable()) {
            throw AppError(QStringLiteral("Permission denied in \"%1\"")
                               .arg(QDir::toNativeSeparators(existing)));
        }
        throw AppError(QStringLiteral("Cannot create \"%1\"").arg(QDir::toNativeSeparators(path)));
    }
}

// The folder is created before its path is saved, so a path that cannot be created never replaces
// the stored one. Exceptions become the returned text, and callers test it for emptiness.
QCoro::Task<QString> storeArchiveFolder(SecureCredentialManager& credentials, QString path) {
    QString failure;
    try {
        createFolderChain(path);
        co_await credentials.saveDownloadDirectory(path);
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    }
    co_return failure;
}

// A URL that is not a local file is returned as its full text, which then goes through the same
// checks as typed input.
QString pickedFolderPath(const QUrl& folder) {
    return (folder.isLocalFile() ? folder.toLocalFile() : folder.toString()).trimmed();
}

DownloadLocationViewState::DownloadLocationViewState(
    SecureCredentialManager& credentials, std::function<void(const QString&)> onLocationConfirmed,
    QObject* parent)
    : ScreenState(parent)
    , _credentials(credentials)
    , _onLocationConfirmed(std::move(onLocationConfirmed)) {}

QString DownloadLocationViewState::pathHint() const {
#ifdef Q_OS_WIN
    return QStringLiteral("C:\\Users\\...\\Downloads\\Stowline");
#else
    return QStringLiteral("/home/.../Downloads/Stowline");
#endif
}

void DownloadLocationViewState::setPath(const QString& path) {
    if (_path == path) {
        return;
    }
    _path = path;
    _validatePath(path);
}

void DownloadLocationViewState::_validatePath(const QString& text) {
    // Only the checks use the trimmed text; _path keeps what was typed, so the input field does
    // not change under the user's cursor.
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) {
        _pathValid = false;
        _statusMessage = QStringLiteral("Path cannot be empty.");
    } else if (const auto problem = archiveFolderProblem(trimmed)) {
        _pathValid = false;
        _statusMessage = *problem;
    } else if (QFileInfo(trimmed).isDir()) {
        _pathValid = true;
        _statusMessage = QStringLiteral("Valid directory. Ready for storage.");
    } else {
        _pathValid = true;
        _statusMessage = QStringLiteral("Folder will be created automatically on first backup.");
    }
    Q_EMIT changed();
}

QCoro::Task<void> DownloadLocationViewState::_loadInitialPath() {
    QPointer<DownloadLocationViewState> self(this);
    QString folder;
    try {
        folder = co_await _credentials.getDownloadDirectory();
    } catch (const std::exception& e) {
        // The folder stays empty after a failed read, so the screen opens with "Path cannot be
        // empty." and the user can enter one.
        qWarning().noquote() << "Download location: the stored folder cannot be read:" << e.what();
    }
    if (!self) {
        co_return;
    }
    // Assigned directly, because setPath returns early for an unchanged value: an empty stored
    // folder would equal the initial _path and never be validated.
    _path = QDir::toNativeSeparators(folder);
    _loading = false;
    _validatePath(_path);
}

// Gives the dialog an existing folder to open in: the path itself or its nearest existing parent.
// An empty or relative path gives the home folder.
QUrl DownloadLocationViewState::folderDialogStart(const QString& path) {
    QString folder = QDir::cleanPath(path.trimmed());
    if (folder.isEmpty() || !QDir::isAbsolutePath(folder)) {
        return QUrl::fromLocalFile(QDir::homePath());
    }
    while (!QFileInfo(folder).isDir()) {
        const QString up = QFileInfo(folder).path();
        // The parent of a root is the root itself, so an unchanged path means there is nothing
        // left to climb.
        if (up == folder) {
            return QUrl::fromLocalFile(QDir::homePath());
        }
        folder = up;
    }
    return QUrl::fromLocalFile(folder);
}

void DownloadLocationViewState::folderPicked(const QUrl& folder) {
    const QString picked = pickedFolderPath(folder);
    if (picked.isEmpty()) {
        return;
    }
    _path = QDir::toNativeSeparators(picked);
    _validatePath(_path);
}

QCoro::Task<void> DownloadLocationViewState::_confirmLocation() {
    QPointer<DownloadLocationViewState> self(this);
    // This trimmed copy is what gets created, saved and reported, even if the user edits the field
    // while the save is waiting.
    const QString path = _path.trimmed();
    if (path.isEmpty()) {
        co_return;
    }
    const QString failure = co_await storeArchiveFolder(_credentials, path);
    if (!self) {
        co_return;
    }
    if (!failure.isEmpty()) {
        _pathValid = false;
        _statusMessage = QStringLiteral("Failed to create directory: ") + failure;
        Q_EMIT changed();
        co_return;
    }
    // Reached only once the folder exists and its path has been saved, so the receiver can use it
    // at once.
    _onLocationConfirmed(path);
}

} // namespace stowline
