/*
 * Takes an exclusive run lock on a file, leaving the holder's process id and command line there
 * for a refused process to read back and name.
 */
#include "run_lock.h"

#include "platform/file_lock.h"

#include <QCoreApplication>

namespace stowline::cli {

RunLock::RunLock() = default;

RunLock::~RunLock() {
    // Blanked while the lock is still held: the member releases it only after this body. A process
    // that never acquired must not erase the holder's text.
    if (_lock) {
        _lock->writeContent({});
    }
}

bool RunLock::acquire(const QString& lockFile) {
    auto [state, lock] = platform::FileLock::tryLock(lockFile);
    if (state == platform::FileLock::State::unavailable) {
        _error = QStringLiteral("Cannot open the lock file %1.").arg(lockFile);
        return false;
    }
    if (state == platform::FileLock::State::busy) {
        const QString text = QString::fromUtf8(platform::FileLock::peekContent(lockFile)).trimmed();
        const qsizetype split = text.indexOf(QLatin1Char('\n'));
        // "1234\nstowline backup --all" splits at 4 and gives "process 1234 (stowline backup
        // --all)".
        if (split > 0) {
            _holder = QStringLiteral("process %1 (%2)")
                          .arg(text.left(split).trimmed(), text.mid(split + 1).trimmed());
        } else {
            _holder = text.isEmpty() ? QStringLiteral("another process")
                                     : QStringLiteral("process %1").arg(text);
        }
        return false;
    }
    _lock = std::move(lock);
    _lock->writeContent(QByteArray::number(QCoreApplication::applicationPid()) + '\n' +
                        QCoreApplication::arguments().join(QLatin1Char(' ')).toUtf8().left(400) +
                        '\n');
    return true;
}

} // namespace stowline::cli
