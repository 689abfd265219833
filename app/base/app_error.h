#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <exception>

namespace stowline {

// The one error type that services throw. The message is meant for the user:
// it never holds a token, a secret or an Authorization header.
class AppError : public std::exception {
public:
    explicit AppError(QString message);
    const QString& message() const noexcept { return _message; }
    const char* what() const noexcept override { return _utf8.constData(); }

private:
    QString _message;
    QByteArray _utf8;
};

// What an error says, for a message to the user or a diagnostic line.
QString errorText(const std::exception& error);

enum class HttpErrorKind {
    ConnectionTimeout,
    SendTimeout,
    ReceiveTimeout,
    BadResponse,
    ConnectionError,
    Cancelled,
    Unknown,
};

QString toString(HttpErrorKind kind);

using HttpHeaders = QList<QPair<QByteArray, QByteArray>>;

// A failed HTTP exchange: what went wrong, and whatever of the answer arrived.
class HttpError : public AppError {
public:
    HttpError(HttpErrorKind kind, QString message, int status = 0, HttpHeaders headers = {},
              QByteArray body = {});

    HttpErrorKind kind() const noexcept { return _kind; }
    int status() const noexcept { return _status; }
    const HttpHeaders& headers() const noexcept { return _headers; }
    QByteArray header(const QByteArray& name) const;
    const QByteArray& body() const noexcept { return _body; }

private:
    HttpErrorKind _kind;
    int _status;
    HttpHeaders _headers;
    QByteArray _body;
};

} // namespace stowline
