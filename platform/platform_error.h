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

} // namespace stowline::platform
