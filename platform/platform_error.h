#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

namespace stowline::platform {

// A failure of an OS service. The message is readable and never holds secrets.
class PlatformError : public std::exception {
public:
    explicit PlatformError(QString message)
        : _message(std::move(message))
        , _utf8(_message.toUtf8()) {}
    const QString& message() const noexcept { return _message; }
    const char* what() const noexcept override { return _utf8.constData(); }

private:
    QString _message;
    QByteArray _utf8;
};

// The key that seals the secure store cannot be had right now (the desktop
// keyring did not answer, is locked, or its unlock was cancelled). Nothing
// sealed is wrong: the same operation may succeed at a later try.
class KeyUnavailableError : public PlatformError {
public:
    using PlatformError::PlatformError;
};

// The desktop keyring answers but does not hold the key that sealed the
// secure store (a new keyring, or another one than the key was stored in).
// As with any unavailable key, the store stays as it is and is asked for
// again later: the key may come back. Only a new sign-in replaces the key
// (SecureKeyValueStore::startOverIfKeyMissing).
class KeyMissingError : public KeyUnavailableError {
public:
    using KeyUnavailableError::KeyUnavailableError;
};

} // namespace stowline::platform
