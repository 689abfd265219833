#pragma once

#include "data_protection.h"
#include "secure_store.h"

#include <QJsonObject>

#include <memory>
#include <optional>

namespace stowline::platform {

// The secure key-value store kept in one per-user file (mode 0600):
//   {"format": 1, "entries": {"<key>": "<Base64 of the protected UTF-8 value>"}}
// Every change rewrites the file atomically (a temporary file renamed over it).
// A file that cannot be read, parsed or opened is moved aside to
// "<name>.unreadable-<time>" and the operation fails with a clear message; the
// next operation starts from an empty store. The file is never silently
// overwritten. A key that cannot be had (the keyring does not answer, or
// answers without the key) leaves the file where it is: only a new sign-in
// (startOverIfKeyMissing) sets it aside then.
class FileSecureStore final : public SecureKeyValueStore {
public:
    FileSecureStore(QString path, std::shared_ptr<DataProtection> protection);

    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<void> write(QString key, QString value) override;
    QCoro::Task<void> remove(QString key) override;
    QCoro::Task<std::optional<QString>> startOverIfKeyMissing() override;

    const QString& path() const { return _path; }

    // The entries (still sealed) of a store file's content, or nothing with
    // the reason in `why`.
    static std::optional<QJsonObject> parseEntries(const QByteArray& raw, QString* why = nullptr);

private:
    // The file's entries, still sealed; throws after moving a bad file aside.
    QJsonObject loadEntries();
    void saveEntries(const QJsonObject& entries);
    [[noreturn]] void moveAsideAndThrow(const QString& why);
    // Renames the file to "<name>.unreadable-<time>" and returns that name;
    // throws when it cannot be renamed.
    QString moveAside(const QString& why);

    QString _path;
    std::shared_ptr<DataProtection> _protection;
};

} // namespace stowline::platform
