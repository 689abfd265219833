#pragma once

#include "backup/s3_location.h"
#include "base/app_error.h"
#include "net/aws_sigv4.h"
#include "net/http_client.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QUrl>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

namespace stowline {

class Clock;

// What an S3-compatible store's refusal or failure means for the user.
enum class S3FailureKind {
    Transient,     // busy (SlowDown, 503), failing (500), cut connections: asked again
    WrongSecret,   // SignatureDoesNotMatch
    UnknownKey,    // InvalidAccessKeyId
    NoSuchBucket,  // the bucket does not exist
    ClockSkew,     // RequestTimeTooSkewed
    QuotaExceeded, // the account or bucket is full
    AccessDenied,  // the key lacks the rights
    NoSuchUpload,  // the multipart upload is gone (completed or aborted)
    NotFound,      // no such object
    Cancelled,
    Other,
};

// A failed request to the store. The message is for the user and names what
// to do; it never holds the secret, a signature or an Authorization header.
class S3Error : public AppError {
public:
    S3Error(S3FailureKind kind, QString message, int status = 0, QString code = {});
    S3FailureKind kind() const noexcept { return _kind; }
    int status() const noexcept { return _status; }
    const QString& code() const noexcept { return _code; }

private:
    S3FailureKind _kind;
    int _status;
    QString _code;
};

// An object as HEAD describes it: its size, ETag (without quotes) and the
// digests our uploads put into its metadata (empty when absent).
struct S3ObjectInfo {
    qint64 size = 0;
    QString etag;
    QString md5;
    QString sha256;
};

// The outcome of checking an object against what the archive recorded.
struct S3VerifyResult {
    enum class Status {
        Verified,
        Missing,
        SizeDiffers,
        DigestDiffers,  // the metadata's digest is not the recorded one
        ContentDiffers, // the bytes read back hash to something else
        NoDigest,       // size matches, but nothing to compare digests with
    };
    Status status = Status::Missing;
    qint64 remoteSize = -1;
    QString message; // for the user

    bool verified() const { return status == Status::Verified; }
};

// A client for one bucket of an S3-compatible store (AWS S3, Ceph's RADOS
// Gateway, MinIO, ...): requests signed with AWS Signature Version 4, single
// and multipart uploads (parts streamed from the file, each with Content-MD5,
// resumable from the parts the server holds), HEAD, streamed reads and
// verification. It has an HTTP client of its own, so no hook of another
// service (Zoom's token) ever acts on its requests.
//
// Refusals that a user must act on (wrong key or secret, a missing bucket, a
// clock that is off, a full quota, missing rights) fail at once with an
// S3Error that says so; busy or failing servers and cut connections are
// asked again, kAttempts times in all, after waits on the injected clock.
class S3Client {
public:
    static constexpr qint64 kMiB = 1024 * 1024;
    // Files up to this size go in one PUT; larger ones as multipart uploads.
    static constexpr qint64 kMultipartThreshold = 64 * kMiB;
    static constexpr qint64 kDefaultPartSize = 8 * kMiB;
    static constexpr qint64 kMinPartSize = 5 * kMiB; // S3's least, but for the last part
    static constexpr int kMaxParts = 10'000;
    static constexpr int kAttempts = 3;
    static constexpr int kDefaultConcurrency = 4;

    // Bytes stored so far (counting parts found on the server), of the total.
    using Progress = std::function<void(qint64 done, qint64 total)>;

    struct Part {
        int number = 0;
        qint64 size = 0;
        QString etag; // lower-case hex, without quotes
    };
    struct PendingUpload {
        QString key;
        QString uploadId;
        QString initiated; // ISO 8601, as the server gives it
    };

    S3Client(Clock& clock, S3Location location, AwsCredentials credentials,
             HttpClient::Options options = {});
    ~S3Client();
    S3Client(const S3Client&) = delete;
    S3Client& operator=(const S3Client&) = delete;

    const S3Location& location() const { return _location; }
    // The client's own HTTP client (tests watch its requests).
    HttpClient& http() { return *_http; }

    // max(8 MiB, size / 10,000 rounded up to whole MiB): at most 10,000 parts.
    static qint64 partSizeFor(qint64 size);
    // A fixed part size instead of partSizeFor() (0: back to it).
    void setPartSize(qint64 bytes) { _partSize = bytes; }
    qint64 partSize(qint64 fileSize) const;
    // How many parts of one upload are sent at the same time.
    void setConcurrency(int parts) { _concurrency = std::max(1, parts); }
    int concurrency() const { return _concurrency; }
    // Added to the clock's time when signing (a test's skewed clock).
    void setSigningTimeOffset(std::chrono::milliseconds offset) { _signingOffset = offset; }

    // Addresses: path-style (endpoint/bucket/key) or virtual-hosted
    // (bucket.host/key). Keys are encoded segment by segment, once, as the
    // signature encodes them. `query`: names and values, unencoded; a name
    // with an empty value goes without "=".
    QUrl bucketUrl(const QueryItems& query = {}) const;
    QUrl objectUrl(const QString& key, const QueryItems& query = {}) const;

    // HEAD on the bucket: throws S3Error saying what is wrong.
    QCoro::Task<void> checkBucket();
    // Nothing when there is no such object.
    QCoro::Task<std::optional<S3ObjectInfo>> headObject(QString key);
    // One PUT with Content-MD5 (computed when md5Hex is empty) and the
    // digests as metadata; the payload is signed with sha256Hex when given.
    QCoro::Task<void> putObject(QString key, QString localFile, QString md5Hex, QString sha256Hex);
    // The same for bytes in memory (md5Hex required).
    QCoro::Task<void> putBytes(QString key, QByteArray bytes, QString md5Hex, QString sha256Hex);
    // A file of any size: one PUT up to kMultipartThreshold, else a multipart
    // upload that continues one left unfinished for the same key (keeping the
    // parts that match the file's bytes). A stop request aborts the upload
    // (no parts stay behind) and throws S3Error (Cancelled); any other
    // failure leaves the upload to be resumed.
    QCoro::Task<void> uploadFile(QString localFile, QString key, QString md5Hex, QString sha256Hex,
                                 Progress progress = {}, std::stop_token stop = {});
    // Aborts every unfinished upload of the key; returns how many.
    QCoro::Task<int> abortUpload(QString key);
    // The object's bytes as they arrive.
    QCoro::Task<std::shared_ptr<HttpBodyStream>> openRead(QString key);
    // Size and recorded digests by HEAD; with `deep`, the bytes read back and
    // hashed. Empty digests are not compared.
    QCoro::Task<S3VerifyResult> verifyObject(QString key, qint64 size, QString md5Hex,
                                             QString sha256Hex, bool deep);

    // The multipart steps (also for S3StreamUpload).
    QCoro::Task<QString> createMultipartUpload(QString key, QString md5Hex, QString sha256Hex);
    // One part from a range of a file, or from memory when `file` is empty.
    // Returns the part's ETag, checked against md5Hex.
    QCoro::Task<QString> uploadPart(QString key, QString uploadId, int number, QString file,
                                    qint64 offset, qint64 length, QByteArray bytes, QString md5Hex);
    QCoro::Task<void> completeMultipartUpload(QString key, QString uploadId, QList<Part> parts);
    QCoro::Task<void> abortMultipartUpload(QString key, QString uploadId);
    // Unfinished uploads of exactly this key, oldest first.
    QCoro::Task<QList<PendingUpload>> listMultipartUploads(QString key);
    QCoro::Task<QList<Part>> listParts(QString key, QString uploadId);
    // Puts the digests into an existing object's metadata (a copy onto
    // itself; objects up to 5 GiB).
    QCoro::Task<void> replaceMetadata(QString key, QString md5Hex, QString sha256Hex);

    // The store's error document: its Code and Message (empty when the body
    // is none).
    struct ErrorBody {
        QString code;
        QString message;
    };
    static ErrorBody parseErrorBody(const QByteArray& xml);
    // What a failed exchange means (the error document's code, else the
    // status and how the exchange failed).
    static S3FailureKind classify(int status, const QString& code, HttpErrorKind kind);
    static bool isRetried(S3FailureKind kind) { return kind == S3FailureKind::Transient; }
    // The user's message for a failure of that kind.
    QString describe(S3FailureKind kind, int status, const ErrorBody& body,
                     const QString& transportMessage) const;

private:
    // Signs (afresh for each attempt), sends, and asks again while the
    // failure may pass; throws S3Error.
    QCoro::Task<HttpResponse> _send(HttpRequest request, QByteArray payloadHash);
    QCoro::Task<void> _put(HttpRequest request, QString md5Hex, QString sha256Hex);
    void _sign(HttpRequest& request, const QByteArray& payloadHash) const;
    S3Error _errorOf(const HttpError& error) const;
    QCoro::Task<void> _explainRefusal(const S3Error& error);
    QCoro::Task<void> _uploadMultipart(QString localFile, QString key, QString md5Hex,
                                       QString sha256Hex, qint64 size, Progress progress,
                                       std::stop_token stop);
    struct PartRun;
    QCoro::Task<void> _partWorker(std::shared_ptr<PartRun> run);
    QCoro::Task<std::optional<QString>> _resumableUpload(QString key, QString localFile,
                                                         qint64 size, qint64 partSize,
                                                         QList<Part>* kept);
    QString _server() const;

    Clock& _clock;
    S3Location _location;
    AwsCredentials _credentials;
    std::unique_ptr<HttpClient> _http;
    qint64 _partSize = 0;
    int _concurrency = kDefaultConcurrency;
    std::chrono::milliseconds _signingOffset{0};
};

// Hex digests of a part of a file (or of bytes), computed on the I/O pool.
QCoro::Task<QString> md5OfFileRange(QString file, qint64 offset, qint64 length);

} // namespace stowline
