/*
 * Hands out one shared lock per archive folder. A request first looks for a live lock under the
 * folder's normalized path, and only then tries the lock file. Winning it writes this process's id
 * and description into the file, which a refused process reads back to name the holder. The table
 * of held locks has no mutex, so calls must stay on one thread.
 */
#include "archive_lock.h"

#include "platform/file_lock.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHash>

namespace stowline {

namespace {

// This process's held locks by folder (the interface thread only).
QHash<QString, std::weak_ptr<ArchiveLock>>& heldLocks() {
    static QHash<QString, std::weak_ptr<ArchiveLock>> held;
    return held;
}

QString& processDescription() {
    static QString description;
    return description;
}

// Different spellings must give one key: "/a/b/../c/" and "/a/c" both become "/a/c".
QString key(const QString& folder) {
    return QDir::cleanPath(QDir(folder).absolutePath());
}

} // namespace

ArchiveLock::ArchiveLock(QString folder, std::unique_ptr<platform::FileLock> lock)
    : _folder(std::move(folder))
    , _lock(std::move(lock)) {}

ArchiveLock::~ArchiveLock() {
    // The table holds weak pointers, so the last holder's release leads here. The content is
    // emptied while _lock is still held, since members are destroyed after this body.
    heldLocks().remove(_folder);
    _lock->writeContent({});
}

ArchiveLock::Attempt ArchiveLock::acquire(const QString& archiveFolder) {
    const QString folder = key(archiveFolder);
    if (auto shared = heldLocks().value(folder).lock()) {
        return {std::move(shared), {}, {}};
    }
    const QString file = folder + QLatin1Char('/') + kFileName;
    auto [state, lock] = platform::FileLock::tryLock(file);
    if (state == platform::FileLock::State::unavailable) {
        return {
            nullptr,
            {},
            QStringLiteral("Cannot open the lock file %1.").arg(QDir::toNativeSeparators(file))};
    }
    if (state == platform::FileLock::State::busy) {
        const QString text = QString::fromUtf8(platform::FileLock::peekContent(file)).trimmed();
        // "1234\nstowline backup --all" splits at 4, giving "process 1234 (stowline backup
        // --all)".
        const qsizetype split = text.indexOf(QLatin1Char('\n'));
        QString holder;
        if (split > 0) {
            holder = QStringLiteral("process %1 (%2)")
                         .arg(text.left(split).trimmed(), text.mid(split + 1).trimmed());
        } else {
            holder = text.isEmpty() ? QStringLiteral("another process")
                                    : QStringLiteral("process %1").arg(text);
        }
        return {nullptr, holder, {}};
    }
    const QString description =
        processDescription().isEmpty()
            ? QCoreApplication::arguments().join(QLatin1Char(' ')).simplified()
            : processDescription();
    lock->writeContent(QByteArray::number(QCoreApplication::applicationPid()) + '\n' +
                       description.toUtf8().left(400) + '\n');
    std::shared_ptr<ArchiveLock> held(new ArchiveLock(folder, std::move(lock)));
    heldLocks().insert(folder, held);
    return {std::move(held), {}, {}};
}

void ArchiveLock::setProcessDescription(const QString& description) {
    // Simplifying turns line breaks into spaces, keeping the description on the single line that
    // follows the process id.
    processDescription() = description.simplified();
}

QString ArchiveLock::archiveFolderOf(const QString& filePath) {
    const QFileInfo file(filePath);
    // Goes up two levels: "/z/meeting/a.mp4" gives "/z".
    return key(QFileInfo(file.absolutePath()).absolutePath());
}

QString ArchiveLock::busyMessage(const QString& archiveFolder, const QString& holder) {
    return QStringLiteral("Another backup is running on %1: %2. Try again when it ends.")
        .arg(QDir::toNativeSeparators(archiveFolder), holder);
}

} // namespace stowline
