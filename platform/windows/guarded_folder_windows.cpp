/*
 * Gives access to files in one folder by bare name, with the folder kept as a checked path.
 * Opening the folder walks down from a root and refuses links below it; the file methods then join
 * a name to that path. Reading, appending and truncating go through a shared check for links and
 * non-regular files, while replacing and removing check only the name, as they act on the entry
 * itself. Most failures are thrown as PlatformError.
 */
#include "platform/guarded_folder.h"

#include "platform/platform_error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <io.h>
#include <string>

// windows.h must come first.
#include <windows.h>

// Windows keeps the folder by path: a user's folders are private by their
// access lists, and links (symbolic links, junctions) are refused by name
// before each use.

namespace stowline::platform {

namespace {

QString native(const QString& path) {
    return QDir::toNativeSeparators(path);
}

// Keeps a name from leading out of the folder: "a.log" passes, while "", "..", "x/y" and "x\y"
// throw.
void checkName(const QString& folder, const QString& name) {
    if (name.isEmpty() || name == u"." || name == u".." || name.contains(QLatin1Char('/')) ||
        name.contains(QLatin1Char('\\')) || name.contains(QChar(0))) {
        throw PlatformError(
            QStringLiteral("\"%1\" is not a name of a file in %2").arg(name, native(folder)));
    }
}

// Covers symbolic links, junctions and shell shortcuts, as QFileInfo reports each kind separately.
bool isLink(const QFileInfo& info) {
    return info.isSymLink() || info.isJunction() || info.isShortcut();
}

} // namespace

struct GuardedFolder::State {
    QString path;

    // Returns the full path once the name is known to be a regular file. With mayBeMissing, an
    // absent file passes too, so that the caller can create it.
    QString regularFile(const QString& name, bool mayBeMissing) const {
        checkName(path, name);
        const QString full = path + QLatin1Char('/') + name;
        const QFileInfo info(full);
        // Tested before exists(), which follows links and calls one with a lost target missing; an
        // append would then go through the link.
        if (isLink(info)) {
            throw PlatformError(
                QStringLiteral("%1 is a link, not a file; it was left alone").arg(native(full)));
        }
        if (!info.exists()) {
            if (mayBeMissing) {
                return full;
            }
            throw PlatformError(QStringLiteral("%1 does not exist").arg(native(full)));
        }
        if (!info.isFile()) {
            throw PlatformError(
                QStringLiteral("%1 is not a regular file; it was left alone").arg(native(full)));
        }
        return full;
    }

    std::unique_ptr<QFile> open(const QString& full, QIODevice::OpenMode mode) const {
        auto file = std::make_unique<QFile>(full);
        // Without Qt's buffer, each write goes straight to the system and needs no flush.
        if (!file->open(mode | QIODevice::Unbuffered)) {
            throw PlatformError(
                QStringLiteral("Cannot open %1: %2").arg(native(full), file->errorString()));
        }
        return file;
    }
};

GuardedFolder::GuardedFolder(std::unique_ptr<State> state)
    : _state(std::move(state)) {}
// A moved-from folder holds no state, so its path and file methods must not be called.
GuardedFolder::GuardedFolder(GuardedFolder&&) noexcept = default;
GuardedFolder& GuardedFolder::operator=(GuardedFolder&&) noexcept = default;
GuardedFolder::~GuardedFolder() = default;

// The root is taken as given, and only the names in `below` are checked for links. Root "C:/a"
// with below {"b", "c"} ends at "C:/a/b/c", each step checked before the next one builds on it.
GuardedFolder GuardedFolder::open(const QString& root, const QStringList& below, bool create) {
    QString path = QDir::cleanPath(QFileInfo(root).absoluteFilePath());
    if (create && !QFileInfo(path).isDir() && !QDir().mkpath(path)) {
        throw PlatformError(QStringLiteral("Cannot create the folder %1").arg(native(path)));
    }
    if (!QFileInfo(path).isDir()) {
        throw PlatformError(QStringLiteral("Cannot open the folder %1").arg(native(path)));
    }
    for (const QString& name : below) {
        checkName(path, name);
        const QString child = path + QLatin1Char('/') + name;
        QFileInfo info(child);
        if (isLink(info)) {
            throw PlatformError(
                QStringLiteral("The folder %1 is a link; it was left alone").arg(native(child)));
        }
        if (create && !info.exists() && !QDir(path).mkdir(name)) {
            throw PlatformError(QStringLiteral("Cannot create the folder %1").arg(native(child)));
        }
        // QFileInfo caches what it saw, so without the refresh a folder just made would still look
        // missing.
        info.refresh();
        if (!info.isDir() || isLink(info)) {
            throw PlatformError(QStringLiteral("%1 is not a folder").arg(native(child)));
        }
        path = child;
    }
    auto state = std::make_unique<State>();
    state->path = path;
    return GuardedFolder(std::move(state));
}

// Splits off the last folder so that it gets the link check: for "C:/data/app/x.log" the root is
// "C:/data" and "app" is the name below it.
GuardedFolder GuardedFolder::openParentOf(const QString& filePath, bool create) {
    const QFileInfo folder(QFileInfo(filePath).absolutePath());
    return open(folder.absolutePath(), {folder.fileName()}, create);
}

const QString& GuardedFolder::path() const {
    return _state->path;
}

QString GuardedFolder::filePath(const QString& name) const {
    return _state->path + QLatin1Char('/') + name;
}

// The folder is held by path here, so there is no descriptor to give.
int GuardedFolder::descriptor() const {
    return -1;
}

GuardedFolder::Entry GuardedFolder::entry(const QString& name) const {
    checkName(_state->path, name);
    const QFileInfo info(filePath(name));
    // A link whose target is gone does not "exist", yet it occupies the name and must be reported
    // as other, not missing.
    if (!info.exists() && !isLink(info)) {
        return {Kind::missing, 0};
    }
    if (isLink(info) || !info.isFile()) {
        return {Kind::other, 0};
    }
    return {Kind::file, info.size()};
}

std::unique_ptr<QFile> GuardedFolder::openForRead(const QString& name) const {
    return _state->open(_state->regularFile(name, false), QIODevice::ReadOnly);
}

std::unique_ptr<QFile> GuardedFolder::openForAppend(const QString& name) const {
    return _state->open(_state->regularFile(name, true), QIODevice::WriteOnly | QIODevice::Append);
}

// Empties an existing file and leaves a missing one missing; a link or folder under the name
// throws.
void GuardedFolder::truncate(const QString& name) const {
    if (entry(name).kind == Kind::missing) {
        return;
    }
    auto file = _state->open(_state->regularFile(name, false), QIODevice::ReadWrite);
    if (!file->resize(0)) {
        throw PlatformError(QStringLiteral("Cannot start %1 over: %2")
                                .arg(native(file->fileName()), file->errorString()));
    }
}

// Returns at most `cap` bytes from the start, so a longer file is cut without an error. A missing
// file reads as empty.
QByteArray GuardedFolder::readCapped(const QString& name, qint64 cap) const {
    if (entry(name).kind == Kind::missing) {
        return {};
    }
    return openForRead(name)->read(cap);
}

// Writes a temporary file in the same folder and moves it over the target, so a failure before the
// move leaves the old content in place.
void GuardedFolder::replace(const QString& name, const QByteArray& content, int mode,
                            bool durable) const {
    checkName(_state->path, name);
    const QString target = filePath(name);
    QString temporary;
    std::unique_ptr<QFile> file;
    for (int attempt = 0; attempt < 16 && !file; ++attempt) {
        temporary = filePath(QStringLiteral(".stowline-") +
                             QString::number(QRandomGenerator::global()->generate64(), 36));
        auto candidate = std::make_unique<QFile>(temporary);
        // NewOnly fails if the name is taken, so an existing file is never opened; the next
        // attempt draws another random name, up to 16 times.
        if (candidate->open(QIODevice::WriteOnly | QIODevice::NewOnly,
                            QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
            file = std::move(candidate);
        }
    }
    if (!file) {
        throw PlatformError(QStringLiteral("Cannot write %1").arg(native(target)));
    }
    (void)mode; // the user's profile folders are private by their access lists
    // The order matters: flush() hands Qt's buffer to the system, and only then can
    // FlushFileBuffers push all of it to the disk.
    if (file->write(content) != content.size() || !file->flush() ||
        (durable && !FlushFileBuffers(reinterpret_cast<HANDLE>(_get_osfhandle(file->handle()))))) {
        // Read before remove(), which can reset the error text.
        const QString error = file->errorString();
        file->remove();
        throw PlatformError(QStringLiteral("Cannot write %1: %2").arg(native(target), error));
    }
    // Windows refuses to move a file that QFile still holds open, as QFile does not share
    // deletion.
    file->close();
    // Replaced in one step: a reader sees the old list or the new one.
    const std::wstring from = native(temporary).toStdWString();
    const std::wstring to = native(target).toStdWString();
    if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        QFile::remove(temporary);
        throw PlatformError(QStringLiteral("Cannot write %1").arg(native(target)));
    }
}

void GuardedFolder::remove(const QString& name) const {
    checkName(_state->path, name);
    // The result is not looked at, so removing a missing file is no error.
    QFile::remove(filePath(name));
}

} // namespace stowline::platform
