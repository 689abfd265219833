#include "platform/file_lock.h"

#include "platform/guarded_folder.h"

#include <QDir>
#include <QFileInfo>

#include <string>

// windows.h must come first.
#include <windows.h>

namespace stowline::platform {
namespace {

// The lock is one byte far beyond any content (LockFileEx locks are
// mandatory on Windows: a lock over the content would keep others from
// reading the holder's name). The system releases it when the handle closes
// or the process ends.
constexpr DWORD kLockOffsetHigh = 0x7fffffff;

// Sharing everything: a second process may read the holder's name, and the
// holder may delete the file while another has it open.
HANDLE openLockFile(const std::wstring& name, DWORD access, DWORD disposition) {
    return CreateFileW(name.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, disposition, FILE_ATTRIBUTE_HIDDEN, nullptr);
}

// The path as CreateFileW takes it, also beyond MAX_PATH characters.
std::wstring systemPath(const QString& path) {
    QString native = QDir::toNativeSeparators(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
    if (native.size() >= MAX_PATH && !native.startsWith(QLatin1String("\\\\?\\"))) {
        native = native.startsWith(QLatin1String("\\\\"))
                     ? QStringLiteral("\\\\?\\UNC\\") + native.mid(2)
                     : QStringLiteral("\\\\?\\") + native;
    }
    return native.toStdWString();
}

class WindowsFileLock final : public FileLock {
public:
    WindowsFileLock(HANDLE handle, std::wstring name)
        : _handle(handle)
        , _name(std::move(name)) {}
    // Deleted while still locked: a process that opened it meanwhile finds
    // it deleted after its own lock and opens the path again.
    ~WindowsFileLock() override {
        DeleteFileW(_name.c_str());
        OVERLAPPED at{};
        at.OffsetHigh = kLockOffsetHigh;
        UnlockFileEx(_handle, 0, 1, 0, &at);
        CloseHandle(_handle);
    }
    bool writeContent(const QByteArray& content) override {
        LARGE_INTEGER start{};
        DWORD written = 0;
        return SetFilePointerEx(_handle, start, nullptr, FILE_BEGIN) && SetEndOfFile(_handle) &&
               WriteFile(_handle, content.constData(), DWORD(content.size()), &written, nullptr) &&
               written == DWORD(content.size());
    }

private:
    HANDLE _handle;
    std::wstring _name;
};

// Whether the file behind the handle has been deleted (it lives on only
// until its last handle closes).
bool deletePending(HANDLE handle) {
    FILE_STANDARD_INFO info{};
    return !GetFileInformationByHandleEx(handle, FileStandardInfo, &info, sizeof info) ||
           info.DeletePending;
}

} // namespace

std::pair<FileLock::State, std::unique_ptr<FileLock>> FileLock::tryLock(const QString& path) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    const std::wstring name = systemPath(path);
    for (int attempt = 0; attempt < 8; ++attempt) {
        const HANDLE handle = openLockFile(name, GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS);
        if (handle == INVALID_HANDLE_VALUE) {
            // Access denied: the holder before is deleting the file while a
            // third process still has it open; it is gone in a moment.
            if (GetLastError() == ERROR_ACCESS_DENIED) {
                Sleep(1);
                continue;
            }
            return {State::unavailable, nullptr};
        }
        OVERLAPPED at{};
        at.OffsetHigh = kLockOffsetHigh;
        if (!LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                        &at)) {
            const bool busy = GetLastError() == ERROR_LOCK_VIOLATION;
            CloseHandle(handle);
            return {busy ? State::busy : State::unavailable, nullptr};
        }
        // The holder before may have deleted the file between open and
        // lock: only a lock on the file the path names now counts.
        if (!deletePending(handle)) {
            return {State::held, std::make_unique<WindowsFileLock>(handle, name)};
        }
        CloseHandle(handle);
    }
    return {State::unavailable, nullptr};
}

std::pair<FileLock::State, std::unique_ptr<FileLock>> FileLock::tryLock(const GuardedFolder& folder,
                                                                        const QString& name) {
    return tryLock(folder.filePath(name));
}

QByteArray FileLock::peekContent(const QString& path) {
    // Shared as the holder shares it (QFile does not share deletion).
    const HANDLE handle = openLockFile(systemPath(path), GENERIC_READ, OPEN_EXISTING);
    if (handle == INVALID_HANDLE_VALUE) {
        return {};
    }
    QByteArray content(4096, Qt::Uninitialized);
    DWORD read = 0;
    if (!ReadFile(handle, content.data(), DWORD(content.size()), &read, nullptr)) {
        read = 0;
    }
    CloseHandle(handle);
    content.truncate(qsizetype(read));
    return content;
}

} // namespace stowline::platform
