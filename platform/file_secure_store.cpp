/*
 * Keeps sealed strings by name in one JSON file and reads that file again for every operation, so
 * no entries are held in memory between calls. Reading loads and checks the file, then decodes and
 * unseals the one entry asked for; writing seals the value first, then loads, changes and replaces
 * the whole file. Entry names stand in the file as they are, only the values are sealed. Content
 * that proves bad is renamed out of the way before the error is thrown, while a key that cannot be
 * had leaves the file untouched.
 */
#include "file_secure_store.h"

#include "platform_error.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QTemporaryFile>

#include <cstdio>

namespace stowline::platform {

namespace {
constexpr int kFormat = 1;
constexpr qint64 kMaxFileSize = 4 * 1024 * 1024;
} // namespace

FileSecureStore::FileSecureStore(QString path, std::shared_ptr<DataProtection> protection)
    : _path(std::move(path))
    , _protection(std::move(protection)) {}

// The time goes down to milliseconds to keep the names apart. QFile::rename does not overwrite: if
// the name is taken, it fails and this throws, so an earlier file set aside is not lost.
QString FileSecureStore::moveAside(const QString& why) {
    const QString aside =
        _path + QStringLiteral(".unreadable-") +
        QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"));
    if (!QFile::rename(_path, aside)) {
        throw PlatformError(
            QStringLiteral("The secure store %1 is unreadable (%2) and could not be moved aside")
                .arg(QDir::toNativeSeparators(_path), why));
    }
    return aside;
}

void FileSecureStore::moveAsideAndThrow(const QString& why) {
    // When the move itself fails, the exception of moveAside() leaves from here instead, and the
    // file is still in place.
    const QString aside = moveAside(why);
    throw PlatformError(QStringLiteral("The secure store was unreadable (%1). It was moved to %2; "
                                       "please sign in again.")
                            .arg(why, QDir::toNativeSeparators(aside)));
}

QJsonObject FileSecureStore::loadEntries() {
    QFile file(_path);
    // No file is an empty store, not an error. A file that exists with no content is different: it
    // does not parse and is moved aside.
    if (!file.exists()) {
        return {};
    }
    if (!file.open(QIODevice::ReadOnly)) {
        // Permissions or I/O: the file may be fine, so it stays where it is.
        throw PlatformError(QStringLiteral("The secure store %1 cannot be opened: %2")
                                .arg(QDir::toNativeSeparators(_path), file.errorString()));
    }
    // Checked before reading, so that an oversized file is not pulled into memory. The file is
    // closed before it is renamed, as some systems refuse to rename an open one.
    if (file.size() > kMaxFileSize) {
        file.close();
        moveAsideAndThrow(QStringLiteral("the file is too large"));
    }
    const QByteArray raw = file.readAll();
    file.close();
    QString why;
    auto entries = parseEntries(raw, &why);
    if (!entries) {
        // Does not return, so the entries below are known to be there.
        moveAsideAndThrow(why);
    }
    return *entries;
}

std::optional<QJsonObject> FileSecureStore::parseEntries(const QByteArray& raw, QString* why) {
    const auto fail = [why](const QString& reason) {
        if (why) {
            *why = reason;
        }
        return std::nullopt;
    };
    // Repeated here because this function is static and can be given content that did not come
    // through loadEntries().
    if (raw.size() > kMaxFileSize) {
        return fail(QStringLiteral("the file is too large"));
    }
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(raw, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
        return fail(QStringLiteral("the file is not valid"));
    }
    const QJsonObject root = doc.object();
    // toInt() gives 0 for a missing or non-numeric format, which does not match 1 and is refused
    // as well.
    if (root.value(QStringLiteral("format")).toInt() != kFormat ||
        !root.value(QStringLiteral("entries")).isObject()) {
        return fail(QStringLiteral("the file has an unknown format"));
    }
    const QJsonObject entries = root.value(QStringLiteral("entries")).toObject();
    // All or nothing: a single value that is not a string rejects the whole file, so callers can
    // take every entry as text.
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        if (!it.value().isString()) {
            return fail(QStringLiteral("the file has an unknown format"));
        }
    }
    return entries;
}

void FileSecureStore::saveEntries(const QJsonObject& entries) {
    const QFileInfo info(_path);
    QDir dir = info.absoluteDir();
    if (!dir.exists() && !QDir().mkpath(dir.absolutePath())) {
        throw PlatformError(QStringLiteral("The folder %1 cannot be created")
                                .arg(QDir::toNativeSeparators(dir.absolutePath())));
    }
    QJsonObject root;
    root.insert(QStringLiteral("format"), kFormat);
    root.insert(QStringLiteral("entries"), entries);
    // QTemporaryFile creates its file readable and writable by the owner only.
    QTemporaryFile tmp(_path + QStringLiteral(".XXXXXX"));
    // Covers every throw below: until the rename has succeeded, leaving this function deletes the
    // temporary file and the old store stays as it was.
    tmp.setAutoRemove(true);
    if (!tmp.open()) {
        throw PlatformError(QStringLiteral("The secure store %1 cannot be written: %2")
                                .arg(QDir::toNativeSeparators(_path), tmp.errorString()));
    }
    const QByteArray data = QJsonDocument(root).toJson(QJsonDocument::Compact);
    // Flushed and checked before the rename, so a full disk shows up here and not after the old
    // file has been replaced.
    if (tmp.write(data) != data.size() || !tmp.flush()) {
        throw PlatformError(QStringLiteral("The secure store %1 cannot be written: %2")
                                .arg(QDir::toNativeSeparators(_path), tmp.errorString()));
    }
    tmp.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    tmp.close();
    const QByteArray from = QFile::encodeName(tmp.fileName());
    const QByteArray to = QFile::encodeName(_path);
    // std::rename replaces an existing target on POSIX systems, which QFile::rename refuses to do.
    // The temporary file is in the same folder, so the rename stays within one file system.
    if (std::rename(from.constData(), to.constData()) != 0) {
        throw PlatformError(QStringLiteral("The secure store %1 cannot be replaced")
                                .arg(QDir::toNativeSeparators(_path)));
    }
    // The temporary name is gone now, so there is nothing left for the destructor to delete.
    tmp.setAutoRemove(false);
}

QCoro::Task<std::optional<QString>> FileSecureStore::read(QString key) {
    const QJsonObject entries = loadEntries();
    const auto it = entries.constFind(key);
    if (it == entries.constEnd()) {
        co_return std::nullopt;
    }
    // Strict decoding: by default Qt skips invalid characters, and damaged text would pass as a
    // shorter blob.
    const auto blob = QByteArray::fromBase64Encoding(it.value().toString().toLatin1(),
                                                     QByteArray::AbortOnBase64DecodingErrors);
    QByteArray plain;
    bool opened = blob.decodingStatus == QByteArray::Base64DecodingStatus::Ok;
    if (opened) {
        try {
            plain = co_await _protection->unprotect(blob.decoded);
        } catch (const KeyUnavailableError&) {
            throw; // the store is fine; the key may come at a later try
        } catch (const PlatformError&) {
            // Only noted here; the file is moved below, on the same path as an entry with bad
            // Base64.
            opened = false;
        }
    }
    if (!opened) {
        // One bad entry sets the whole file aside, with all the others in it, and the next
        // operation starts from an empty store.
        moveAsideAndThrow(QStringLiteral("an entry cannot be opened with this user's key"));
    }
    co_return QString::fromUtf8(plain);
}

QCoro::Task<void> FileSecureStore::write(QString key, QString value) {
    // Seal first: the read-modify-write below then runs without a pause, so
    // two writes cannot interleave and lose each other's change.
    const QByteArray sealed = co_await _protection->protect(value.toUtf8());
    // When the file is bad, this throws and the value is not stored; a second write then begins a
    // new file. An entry of the same name is replaced by the insert.
    QJsonObject entries = loadEntries();
    entries.insert(key, QString::fromLatin1(sealed.toBase64()));
    saveEntries(entries);
}

QCoro::Task<std::optional<QString>> FileSecureStore::startOverIfKeyMissing() {
    // The order of the tests matters: without a store file no new key is asked for. When the key
    // turns out to be there, the file is left alone, and an exception from the protection also
    // leaves before the move.
    if (!QFileInfo::exists(_path) || !co_await _protection->replaceMissingKey()) {
        co_return std::nullopt;
    }
    // The new key is in place: what the old one sealed stays, unchanged,
    // beside the new store, and opens again with the old key.
    const QString aside = moveAside(QStringLiteral("its key is not in the desktop keyring"));
    qWarning().noquote() << QStringLiteral("The secure store, sealed under a key the desktop "
                                           "keyring does not hold, was kept as %1; the new "
                                           "sign-in uses a new key.")
                                .arg(QDir::toNativeSeparators(aside));
    co_return aside;
}

QCoro::Task<void> FileSecureStore::remove(QString key) {
    // Needs no key, since the other entries are carried over still sealed. An unknown name leaves
    // the file unwritten.
    QJsonObject entries = loadEntries();
    if (entries.contains(key)) {
        entries.remove(key);
        saveEntries(entries);
    }
    // Nothing is awaited here; this statement is what makes the function a coroutine.
    co_return;
}

} // namespace stowline::platform
