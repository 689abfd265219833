#pragma once

#include <QCoroTask>
#include <QString>

#include <optional>

namespace stowline {

class SecureCredentialManager;

// The second tier behind the local archive folder.
enum class RemoteTierKind { None, WebDav, S3 };
// What the remote tier is for: a file that does not fit on the local disk
// goes there (Fallback), or every completed file is copied there as well
// (Mirror). WebDAV is always a fallback.
enum class RemoteTierUse { Fallback, Mirror };
// How a bucket is named in requests: in the path (endpoint/bucket/key, what
// self-hosted gateways expect) or as a sub-domain of the endpoint's host
// (bucket.host/key).
enum class S3Addressing { PathStyle, VirtualHosted };

// Their stored (and command-line) names: "none", "webdav", "s3"; "fallback",
// "mirror"; "path", "virtual".
QString nameOf(RemoteTierKind kind);
QString nameOf(RemoteTierUse use);
QString nameOf(S3Addressing addressing);
std::optional<RemoteTierKind> remoteTierKindFrom(const QString& text);
std::optional<RemoteTierUse> remoteTierUseFrom(const QString& text);
std::optional<S3Addressing> s3AddressingFrom(const QString& text);

// An S3 access key. Never in the settings, a log or an error text: kept in
// the secure store under the endpoint's origin only.
struct S3Keys {
    QString accessKeyId;
    QString secretAccessKey;
    friend bool operator==(const S3Keys&, const S3Keys&) = default;
};

// The remote tier as the user chose it, in Settings or on the command line:
// its kind and, for S3, the destination and its use. Kept in the app's
// settings store next to the WebDAV tier's keys, whose meaning is unchanged
// (a stored WebDAV set-up from before the choice existed reads as WebDav).
struct RemoteTierSettings {
    static inline const QString kKindKey = QStringLiteral("remote_tier");
    static inline const QString kS3EndpointKey = QStringLiteral("s3_endpoint");
    static inline const QString kS3RegionKey = QStringLiteral("s3_region");
    static inline const QString kS3BucketKey = QStringLiteral("s3_bucket");
    static inline const QString kS3PrefixKey = QStringLiteral("s3_prefix");
    static inline const QString kS3AddressingKey = QStringLiteral("s3_addressing");
    static inline const QString kS3UseKey = QStringLiteral("s3_use");
    static inline const QString kDefaultRegion = QStringLiteral("us-east-1");

    RemoteTierKind kind = RemoteTierKind::None;
    RemoteTierUse use = RemoteTierUse::Fallback; // S3 only
    QString endpoint;                            // "https://s3.example.com" (http or https)
    QString region = kDefaultRegion;
    QString bucket;
    QString prefix; // "" or "team/recordings": no leading or trailing "/"
    S3Addressing addressing = S3Addressing::PathStyle;

    friend bool operator==(const RemoteTierSettings&, const RemoteTierSettings&) = default;

    // The use that applies: WebDAV is a fallback whatever `use` says.
    RemoteTierUse effectiveUse() const {
        return kind == RemoteTierKind::S3 ? use : RemoteTierUse::Fallback;
    }

    // The same settings with every text trimmed, an empty region the
    // default one and the prefix without its outer slashes.
    RemoteTierSettings normalised() const;
    // What keeps the S3 destination from being used, for the user to act on;
    // empty when it can be (and always for the other kinds). Never repeats
    // the endpoint, which may hold a key.
    QString s3Problem() const;

    static QString endpointProblem(const QString& endpoint);
    static QString regionProblem(const QString& region);
    static QString bucketProblem(const QString& bucket);
    static QString prefixProblem(const QString& prefix);
    // The endpoint and bucket together: a virtual-hosted bucket becomes part
    // of the host name.
    static QString addressingProblem(const QString& endpoint, const QString& bucket,
                                     S3Addressing addressing);
    static QString keysProblem(const S3Keys& keys);

    // "https://s3.example.com:443": the scheme, host and port (the default
    // port written out) that the access key belongs to; empty when the
    // endpoint is not a usable address.
    static QString originOf(const QString& endpoint);
    QString endpointOrigin() const { return originOf(endpoint); }

    // The stored settings (what is not stored reads as the defaults).
    static QCoro::Task<RemoteTierSettings> load(SecureCredentialManager& store);
    // Stores every field, and the WebDAV tier's switch to match the kind.
    // Checks nothing: check s3Problem() first.
    QCoro::Task<void> save(SecureCredentialManager& store) const;
    // Stores the kind alone (the S3 destination stays as stored).
    static QCoro::Task<void> saveKind(SecureCredentialManager& store, RemoteTierKind kind);

    // The access key of an endpoint's origin, in the secure store.
    static QString keysIdFor(const QString& origin);
    static QCoro::Task<void> saveS3Keys(SecureCredentialManager& store, QString origin,
                                        S3Keys keys);
    static QCoro::Task<std::optional<S3Keys>> loadS3Keys(SecureCredentialManager& store,
                                                         QString origin);
};

// A destination named on the command line: "s3://bucket" or
// "s3://bucket/prefix/part".
struct S3Url {
    QString bucket;
    QString prefix; // without outer slashes
};
// Throws AppError saying what is wrong with `text`.
S3Url parseS3Url(const QString& text);

} // namespace stowline
