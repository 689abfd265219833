/*
 * Builds the errors that services throw and turns them, or any standard exception, into text.
 */
#include "app_error.h"

namespace stowline {

QString errorText(const std::exception& error) {
    // Also matches HttpError, which derives from AppError; other exceptions are read as UTF-8 from
    // what().
    if (const auto* app = dynamic_cast<const AppError*>(&error)) {
        return app->message();
    }
    return QString::fromUtf8(error.what());
}

// The UTF-8 copy gives what() a pointer that lives as long as the error. It is made from the
// member, since the parameter has been moved from, so _message must stay declared before _utf8.
AppError::AppError(QString message)
    : _message(std::move(message))
    , _utf8(_message.toUtf8()) {}

QString toString(HttpErrorKind kind) {
    switch (kind) {
    case HttpErrorKind::ConnectionTimeout:
        return QStringLiteral("connection timeout");
    case HttpErrorKind::SendTimeout:
        return QStringLiteral("send timeout");
    case HttpErrorKind::ReceiveTimeout:
        return QStringLiteral("receive timeout");
    case HttpErrorKind::BadResponse:
        return QStringLiteral("bad response");
    case HttpErrorKind::ConnectionError:
        return QStringLiteral("connection error");
    case HttpErrorKind::Cancelled:
        return QStringLiteral("cancelled");
    case HttpErrorKind::Unknown:
        // Leaves the switch for the shared return, which also covers a value outside the enum.
        break;
    }
    return QStringLiteral("unknown");
}

HttpError::HttpError(HttpErrorKind kind, QString message, int status, HttpHeaders headers,
                     QByteArray body)
    : AppError(std::move(message))
    , _kind(kind)
    , _status(status)
    , _headers(std::move(headers))
    , _body(std::move(body)) {}

QByteArray HttpError::header(const QByteArray& name) const {
    // The first match wins when a header is repeated; an absent header gives an empty array.
    for (const auto& [key, value] : _headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) {
            return value;
        }
    }
    return {};
}

} // namespace stowline
