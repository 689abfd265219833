/*
 * Computes the Authorization value of AWS Signature Version 4 for one request, along with the
 * texts it is derived from. requestFor() turns a URL into a SigV4Request, the caller adds the
 * payload hash and any further headers, and sign() reduces that to a canonical request, hashes it
 * into the string to sign and signs this with a key derived from the secret. Nothing is kept
 * between calls. The server rebuilds the same texts from what it receives, so one byte of
 * difference in encoding, order or spacing makes it refuse the request.
 */
#include "aws_sigv4.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QMessageAuthenticationCode>

#include <algorithm>
#include <map>

namespace stowline {

namespace {

bool isUnreserved(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

// Qt takes the message first and the key second, the reverse of this helper. The result is 32 raw
// bytes, since the key chain in sign() passes them on unhexed.
QByteArray hmac(const QByteArray& key, const QByteArray& message) {
    return QMessageAuthenticationCode::hash(message, key, QCryptographicHash::Sha256);
}

QByteArray sha256Hex(const QByteArray& bytes) {
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

// A header value as signed: trimmed, every run of spaces inside one space.
QByteArray canonicalValue(const QByteArray& value) {
    QByteArray out;
    out.reserve(value.size());
    bool space = false;
    for (const char c : value.trimmed()) {
        if (c == ' ' || c == '\t') {
            space = true;
            continue;
        }
        // A gap is written only once a further character follows it: " a \t b " gives "a b".
        if (space && !out.isEmpty()) {
            out += ' ';
        }
        space = false;
        out += c;
    }
    return out;
}

} // namespace

QByteArray AwsSigV4::uriEncode(QByteArrayView bytes, bool keepSlash) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    QByteArray out;
    out.reserve(bytes.size() * 3);
    for (const char c : bytes) {
        if (isUnreserved(c) || (keepSlash && c == '/')) {
            out += c;
        } else {
            out += '%';
            out += kHex[(uchar(c) >> 4) & 0xf];
            out += kHex[uchar(c) & 0xf];
        }
    }
    return out;
}

QByteArray AwsSigV4::canonicalUri(QByteArrayView path, SigV4PathEncoding encoding) {
    if (path.isEmpty()) {
        return QByteArrayLiteral("/");
    }
    // The "%" of the sent path is encoded again here: "/a%20b" becomes "/a%2520b", while the
    // branch below gives "/a%20b".
    if (encoding == SigV4PathEncoding::Twice) {
        return uriEncode(path, true);
    }
    // Decoded first, so a path sent with looser encoding signs as S3 reads it.
    return uriEncode(QByteArray::fromPercentEncoding(path.toByteArray()), true);
}

QByteArray AwsSigV4::canonicalQuery(const QList<QPair<QByteArray, QByteArray>>& query) {
    QList<QPair<QByteArray, QByteArray>> encoded;
    encoded.reserve(query.size());
    for (const auto& [name, value] : query) {
        encoded.append({uriEncode(name, false), uriEncode(value, false)});
    }
    // Sorted after encoding, because the order has to be that of the encoded bytes; equal names
    // are ordered by value. The items (b, 2), (a, x y), (a, 1) become "a=1&a=x%20y&b=2". An empty
    // value still keeps its "=".
    std::sort(encoded.begin(), encoded.end());
    QByteArray out;
    for (const auto& [name, value] : std::as_const(encoded)) {
        if (!out.isEmpty()) {
            out += '&';
        }
        out += name + '=' + value;
    }
    return out;
}

QByteArray AwsSigV4::amzDate(qint64 ms) {
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC)
        .toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"))
        .toLatin1();
}

QByteArray AwsSigV4::hostHeader(const QUrl& url) {
    QByteArray host = url.host(QUrl::FullyEncoded).toLatin1();
    if (host.contains(':')) {
        host = '[' + host + ']'; // an IPv6 address
    }
    const int defaultPort = url.scheme() == u"https" ? 443 : 80;
    if (url.port() > 0 && url.port() != defaultPort) {
        host += ':' + QByteArray::number(url.port());
    }
    return host;
}

// payloadHash is left empty, so it has to be set before the result goes to sign().
SigV4Request AwsSigV4::requestFor(QByteArray method, const QUrl& url) {
    SigV4Request request;
    request.method = std::move(method);
    request.path = url.path(QUrl::FullyEncoded).toLatin1();
    const QByteArray query = url.query(QUrl::FullyEncoded).toLatin1();
    if (!query.isEmpty()) {
        for (const QByteArray& item : query.split('&')) {
            // Split at the first "=": "k=a=b" has the value "a=b", and "acl" alone an empty one.
            // Both parts are decoded because canonicalQuery() encodes them again; a "+" stays a
            // plus sign.
            const qsizetype equals = item.indexOf('=');
            const QByteArray name = equals < 0 ? item : item.first(equals);
            const QByteArray value = equals < 0 ? QByteArray() : item.mid(equals + 1);
            request.query.append(
                {QByteArray::fromPercentEncoding(name), QByteArray::fromPercentEncoding(value)});
        }
    }
    request.headers.append({QByteArrayLiteral("Host"), hostHeader(url)});
    return request;
}

SigV4Signature AwsSigV4::sign(const SigV4Request& request, const AwsCredentials& credentials,
                              const QString& region, const QString& service, qint64 signingTimeMs,
                              SigV4PathEncoding encoding) {
    SigV4Signature result;
    result.amzDate = amzDate(signingTimeMs);
    // Cut from amzDate rather than computed separately, so the scope and the date cannot name
    // different days.
    const QByteArray day = result.amzDate.left(8);
    const bool s3 = service == u"s3";
    if (s3) {
        result.contentSha256 = request.payloadHash;
    }

    // Lower-case names, sorted; the values of a repeated name joined by ","
    // in the order given.
    std::map<QByteArray, QByteArray> headers;
    for (const auto& [name, value] : request.headers) {
        const QByteArray key = name.toLower().trimmed();
        // Dropped here and set below from this signature's own values, so that one left in the
        // request is not joined with the new one by ",".
        if (key == "x-amz-date" || (s3 && key == "x-amz-content-sha256")) {
            continue;
        }
        auto [it, inserted] = headers.try_emplace(key, canonicalValue(value));
        if (!inserted) {
            it->second += ',' + canonicalValue(value);
        }
    }
    headers[QByteArrayLiteral("x-amz-date")] = result.amzDate;
    if (s3) {
        headers[QByteArrayLiteral("x-amz-content-sha256")] = result.contentSha256;
    }
    QByteArray canonicalHeaders;
    QByteArray signedHeaders;
    for (const auto& [name, value] : headers) {
        canonicalHeaders += name + ':' + value + '\n';
        if (!signedHeaders.isEmpty()) {
            signedHeaders += ';';
        }
        signedHeaders += name;
    }

    // Each header line already ends in a newline, so the one added after canonicalHeaders makes
    // the blank line the format requires.
    result.canonicalRequest = request.method.toUpper() + '\n' +
                              canonicalUri(request.path, encoding) + '\n' +
                              canonicalQuery(request.query) + '\n' + canonicalHeaders + '\n' +
                              signedHeaders + '\n' + request.payloadHash;
    const QByteArray scope =
        day + '/' + region.toUtf8() + '/' + service.toUtf8() + QByteArrayLiteral("/aws4_request");
    result.stringToSign = kAlgorithm.toByteArray() + '\n' + result.amzDate + '\n' + scope + '\n' +
                          sha256Hex(result.canonicalRequest);

    // Each HMAC is the key of the next, which binds the signing key to the day, the region and the
    // service. The scope must name the same three in the same form.
    const QByteArray dateKey = hmac("AWS4" + credentials.secretAccessKey.toUtf8(), day);
    const QByteArray regionKey = hmac(dateKey, region.toUtf8());
    const QByteArray serviceKey = hmac(regionKey, service.toUtf8());
    const QByteArray signingKey = hmac(serviceKey, QByteArrayLiteral("aws4_request"));
    result.signature = hmac(signingKey, result.stringToSign).toHex();
    result.authorization = kAlgorithm.toByteArray() +
                           " Credential=" + credentials.accessKeyId.toUtf8() + '/' + scope +
                           ", SignedHeaders=" + signedHeaders + ", Signature=" + result.signature;
    return result;
}

} // namespace stowline
