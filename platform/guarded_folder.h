#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>

class QFile;

namespace stowline::platform {

// A folder below a trusted root, for places other users may be able to
// write to (an archive on a shared disk, a team's group folder). The root is
// the user's own choice and is opened as given; everything below it is
// reached without following links (each name relative to the folder opened
// before it), so a link or a folder swapped in by someone else is never
// written through. Every folder below the root must belong to this user and,
// where others may write to the root, be writable by no one else. Files are
// opened by name relative to the held folder, never through a link, and only
// when they are regular files (a FIFO or a device is refused without being
// waited on).
//
// Every failure throws PlatformError with a readable cause that names the
// path ("The folder … belongs to another user").
//
// Linux: a descriptor of the folder (openat, O_NOFOLLOW, fstat). Windows: the
// folder's path, with the same checks made on links and file kinds.
class GuardedFolder {
public:
    // Opens `root` (made with its parents when `create` and missing) and then
    // each of `below` in turn (made, 0755 at most, when `create` and missing).
    static GuardedFolder open(const QString& root, const QStringList& below = {},
                              bool create = false);
    // The folder of `filePath` below its parent's folder: for a file
    // <root>/<folder>/<name>, <folder> is checked as above.
    static GuardedFolder openParentOf(const QString& filePath, bool create = false);

    GuardedFolder(GuardedFolder&&) noexcept;
    GuardedFolder& operator=(GuardedFolder&&) noexcept;
    ~GuardedFolder();

    const QString& path() const;
    // path + "/" + name.
    QString filePath(const QString& name) const;

    // What `name` is, without following a link. `size` is that of a regular
    // file, else 0.
    enum class Kind { missing, file, other };
    struct Entry {
        Kind kind = Kind::missing;
        qint64 size = 0;
    };
    Entry entry(const QString& name) const;

    // A regular file opened for reading (unbuffered).
    std::unique_ptr<QFile> openForRead(const QString& name) const;
    // A regular file opened for appending (unbuffered), made when missing
    // (mode 0666 less the umask, as other files the user makes).
    std::unique_ptr<QFile> openForAppend(const QString& name) const;
    // Cuts a regular file to nothing; a missing one stays missing.
    void truncate(const QString& name) const;
    // At most `cap` bytes from the start of a regular file; empty when there
    // is none.
    QByteArray readCapped(const QString& name, qint64 cap) const;
    // Replaces `name` at once with `content`: written to a new file of this
    // folder (made exclusively under a short temporary name) and renamed over
    // the old name, so a link planted there is replaced, never written
    // through, and a reader sees the old content or the new one. `mode`: the
    // new file's permissions exactly; -1 for 0666 less the umask, as other
    // files the user makes. `durable`: on disk before the rename.
    void replace(const QString& name, const QByteArray& content, int mode = -1,
                 bool durable = false) const;
    // Removes `name` (a link itself, not what it points to); a missing one
    // is no error.
    void remove(const QString& name) const;

    // The native handle of the folder (a descriptor on Linux), for other
    // platform code that works relative to it; -1 where there is none.
    int descriptor() const;

private:
    struct State;
    explicit GuardedFolder(std::unique_ptr<State> state);
    std::unique_ptr<State> _state;
};

} // namespace stowline::platform
