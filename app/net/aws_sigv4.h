#pragma once

#include "base/app_error.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

namespace stowline {

// An access key of an S3-compatible store (or any service that takes AWS
// Signature Version 4). The secret never appears in a log line, an error text
// or a signed request: only HMACs derived from it do.
struct AwsCredentials {
    QString accessKeyId;
    QString secretAccessKey;
};

// How the request's path becomes the canonical URI. S3 takes the path as it
// is sent (each segment percent-encoded once, with RFC 3986's unreserved
// characters left as they are); the other services encode the sent path once
// more (a "%" becomes "%25").
enum class SigV4PathEncoding { Once, Twice };

// What is signed: the method, the path as it goes on the request line, the
// query (names and values decoded), the headers to sign (Host among them)
// and the payload's hex SHA-256, or "UNSIGNED-PAYLOAD".
struct SigV4Request {
    QByteArray method;
    QByteArray path;
    QList<QPair<QByteArray, QByteArray>> query;
    HttpHeaders headers;
    QByteArray payloadHash;
};

// The headers that carry the signature, and the steps that led to it (for
// tests and diagnostics; none of them holds the secret).
struct SigV4Signature {
    QByteArray authorization;
    QByteArray amzDate;       // x-amz-date
    QByteArray contentSha256; // x-amz-content-sha256 (service "s3" only; else empty)
    QByteArray canonicalRequest;
    QByteArray stringToSign;
    QByteArray signature; // hex
};

// AWS Signature Version 4 (header form), by the published algorithm. Ours
// rather than libcurl's CURLOPT_AWS_SIGV4: the signing time has to come from
// the injected clock (plus an adjustable offset), and the HTTP client takes
// no per-request curl options.
class AwsSigV4 {
public:
    static constexpr QByteArrayView kUnsignedPayload = "UNSIGNED-PAYLOAD";
    static constexpr QByteArrayView kAlgorithm = "AWS4-HMAC-SHA256";

    // Signs at signingTimeMs (milliseconds since the epoch, UTC). x-amz-date,
    // and for "s3" x-amz-content-sha256, are added to the signed headers
    // (replacing any given).
    static SigV4Signature sign(const SigV4Request& request, const AwsCredentials& credentials,
                               const QString& region, const QString& service, qint64 signingTimeMs,
                               SigV4PathEncoding encoding = SigV4PathEncoding::Once);

    // The parts of the canonical request, for tests.
    static QByteArray canonicalUri(QByteArrayView path, SigV4PathEncoding encoding);
    static QByteArray canonicalQuery(const QList<QPair<QByteArray, QByteArray>>& query);
    // Percent-encodes every byte but RFC 3986's unreserved characters
    // (A-Z a-z 0-9 - . _ ~) and, when keepSlash, "/"; upper-case hex.
    static QByteArray uriEncode(QByteArrayView bytes, bool keepSlash);
    // "20150830T123600Z".
    static QByteArray amzDate(qint64 ms);
    // The value of the Host header curl sends for the address (the port only
    // when it is not the scheme's default).
    static QByteArray hostHeader(const QUrl& url);
    // The request for a URL: its path as sent and its query items decoded.
    static SigV4Request requestFor(QByteArray method, const QUrl& url);
};

} // namespace stowline
