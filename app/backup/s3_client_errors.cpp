// How the store's refusals and failures are read and told to the user.

#include "backup/s3_client.h"

#include "net/retry_wait.h"

#include <QXmlStreamReader>

namespace stowline {

// A failure without an HTTP answer keeps the defaults, status 0 and an empty code; describe()
// words its message by the same two signs.
S3Error::S3Error(S3FailureKind kind, QString message, int status, QString code)
    : AppError(std::move(message))
    , _kind(kind)
    , _status(status)
    , _code(std::move(code)) {}

// Walks the start tags and takes Code and Message only once an Error tag has been seen, so any
// other document gives two empty strings. The first non-empty value of each wins. Malformed or
// empty XML ends the loop instead of throwing, and whatever was read up to there is returned.
S3Client::ErrorBody S3Client::parseErrorBody(const QByteArray& xml) {
    ErrorBody body;
    QXmlStreamReader reader(xml);
    bool inError = false;
    while (!reader.atEnd() && reader.readNext() != QXmlStreamReader::Invalid) {
        if (!reader.isStartElement()) {
            continue;
        }
        if (reader.name() == u"Error") {
            inError = true;
        } else if (inError && reader.name() == u"Code" && body.code.isEmpty()) {
            // Trimmed because classify() compares codes exactly, so a line break inside the
            // element would hide a known code.
            body.code = reader.readElementText().trimmed();
        } else if (inError && reader.name() == u"Message" && body.message.isEmpty()) {
            // Inner runs of whitespace become single spaces, which keeps the text on one line in
            // the user's message.
            body.message = reader.readElementText().simplified();
        }
    }
    return body;
}

// Goes from the most exact evidence to the least: the error code, a cancelled exchange, the HTTP
// status, then the way the transport failed. So 404 with "NoSuchBucket" gives NoSuchBucket, while
// a 404 with no code gives NotFound. The result also decides through isRetried() whether a request
// is sent again, so a kind moved to Transient here gets repeated.
S3FailureKind S3Client::classify(int status, const QString& code, HttpErrorKind kind) {
    using K = S3FailureKind;
    if (code == u"SignatureDoesNotMatch") {
        return K::WrongSecret;
    }
    if (code == u"InvalidAccessKeyId") {
        return K::UnknownKey;
    }
    if (code == u"RequestTimeTooSkewed") {
        return K::ClockSkew;
    }
    if (code == u"NoSuchBucket") {
        return K::NoSuchBucket;
    }
    if (code == u"QuotaExceeded") {
        return K::QuotaExceeded;
    }
    if (code == u"AccessDenied") {
        return K::AccessDenied;
    }
    if (code == u"NoSuchUpload") {
        return K::NoSuchUpload;
    }
    if (code == u"NoSuchKey") {
        return K::NotFound;
    }
    // Codes that ask to come back later, whatever the status says; a socket
    // the server gave up reading ("RequestTimeout", 400) goes again too.
    if (code == u"SlowDown" || code == u"InternalError" || code == u"ServiceUnavailable" ||
        code == u"RequestTimeout" || code == u"OperationAborted") {
        return K::Transient;
    }
    // Tested before the status, so a cancelled exchange that carries a 503 but no known code is
    // not taken for Transient and sent again.
    if (kind == HttpErrorKind::Cancelled) {
        return K::Cancelled;
    }
    // Answers to HEAD have no body and thus no code; a missing object and a missing bucket look
    // alike here.
    if (status == 404) {
        return K::NotFound;
    }
    if (status == 429 || (status >= 500 && status <= 599)) {
        return K::Transient;
    }
    // The remaining 4xx answers are final. Returning here also keeps the transport kind from
    // overruling them: 400 with BadResponse is Other, not Transient.
    if (status >= 400) {
        return K::Other;
    }
    // Only statuses below 400 get here, among them 0 for an exchange that got no answer.
    switch (kind) {
    case HttpErrorKind::ConnectionTimeout:
    case HttpErrorKind::SendTimeout:
    case HttpErrorKind::ReceiveTimeout:
    case HttpErrorKind::ConnectionError:
    case HttpErrorKind::BadResponse:
        return K::Transient;
    case HttpErrorKind::Cancelled:
        return K::Cancelled;
    case HttpErrorKind::Unknown:
        break;
    }
    return K::Other;
}

// QUrl::port() is -1 when the address names no port, so the result is "host" or, for instance,
// "host:9000".
QString S3Client::_server() const {
    QString where = _location.endpoint.host();
    if (_location.endpoint.port() > 0) {
        where += u':' + QString::number(_location.endpoint.port());
    }
    return where;
}

// The kinds with a remedy of their own have fixed texts and ignore the body. Transient and Other
// are worded by status, where 0 means that only the transport's message can tell what happened.
QString S3Client::describe(S3FailureKind kind, int status, const ErrorBody& body,
                           const QString& transportMessage) const {
    using K = S3FailureKind;
    switch (kind) {
    case K::WrongSecret:
        return QStringLiteral("The object storage refused the access key: check the key ID "
                              "and secret.");
    case K::UnknownKey:
        return QStringLiteral("The object storage does not know the access key ID: check the "
                              "key ID and secret.");
    case K::NoSuchBucket:
        return QStringLiteral("The bucket \"%1\" does not exist on %2: check its name, or "
                              "create it.")
            .arg(_location.bucket, _server());
    case K::ClockSkew:
        return QStringLiteral("The object storage refused the request because this computer's "
                              "clock differs too much from the server's: set the clock right "
                              "and try again.");
    case K::QuotaExceeded:
        return QStringLiteral("The object storage refused the upload: the quota of the account "
                              "or bucket is used up.");
    case K::AccessDenied:
        return QStringLiteral("The object storage refused access to the bucket \"%1\": the "
                              "access key lacks the rights.")
            .arg(_location.bucket);
    case K::NoSuchUpload:
        return QStringLiteral("The object storage no longer has the unfinished upload.");
    case K::NotFound:
        return QStringLiteral("The object storage has no such object.");
    case K::Cancelled:
        return QStringLiteral("The upload was cancelled.");
    case K::Transient:
        if (status == 0) {
            return QStringLiteral("The object storage could not be reached: %1")
                .arg(transportMessage);
        }
        // A 503 with code SlowDown reads "(503 SlowDown)", one without a code "(503)". The number
        // of tries is the constant kAttempts, not a count passed in.
        return QStringLiteral("The object storage is busy or failing (%1%2); tried %3 times.")
            .arg(status)
            .arg(body.code.isEmpty() ? QString() : u' ' + body.code)
            .arg(kAttempts);
    case K::Other:
        break;
    }
    if (status == 0) {
        return transportMessage;
    }
    // A 403 without a code, as HEAD gets it, is Other in classify(): a wrong key, a wrong secret
    // and missing rights cannot be told apart, so the text names all three.
    if (status == 403 && body.code.isEmpty()) {
        return QStringLiteral("The object storage refused the request (403): check the access "
                              "key, its secret and its rights on the bucket \"%1\".")
            .arg(_location.bucket);
    }
    QString text = QStringLiteral("The object storage refused the request (%1%2)")
                       .arg(status)
                       .arg(body.code.isEmpty() ? QString() : u' ' + body.code);
    // The server's own words can be of any length; 200 characters of them are kept.
    if (!body.message.isEmpty()) {
        text += QStringLiteral(": ") + body.message.left(200);
    }
    return text;
}

// Kind and text come from the same parsed body, so they cannot disagree. Status and code go along
// for callers that need more than the kind.
S3Error S3Client::_errorOf(const HttpError& error) const {
    const ErrorBody body = parseErrorBody(error.body());
    const S3FailureKind kind = classify(error.status(), body.code, error.kind());
    return S3Error(kind, describe(kind, error.status(), body, error.message()), error.status(),
                   body.code);
}

} // namespace stowline
