/*
 * Talks to an S3 bucket over HTTP: signs each request, sends it with retries, and turns refusals
 * into S3Error. uploadFile sends a small file as one PUT and a larger one as parts; the part path
 * first looks for an unfinished upload of the same key to continue, then lets several coroutine
 * workers drain one shared PartRun, and at last asks the server to join the parts. Every digest is
 * compared as lower-case hex, so ETags and metadata pass through the same clean-up before use. A
 * failed multipart upload stays open on the server for the next try, while a cancelled one is
 * aborted. verifyObject checks a stored object afterwards, from its headers or by reading it back.
 */
#include "backup/s3_client.h"

#include "base/clock.h"
#include "base/io_worker.h"
#include "net/retry_wait.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QXmlStreamReader>

#include <algorithm>
#include <vector>

namespace stowline {

namespace {

// Signed as the payload hash of the requests here that carry no body, so nothing has to be hashed
// for them.
const QByteArray kEmptyPayloadHash =
    QByteArrayLiteral("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
// How much of a file is read at a time for hashing; it bounds the memory used whatever the length
// of the range.
constexpr qint64 kHashBlock = 1024 * 1024;
// A copy onto itself (to change metadata) is one request up to this size.
constexpr qint64 kMaxCopySize = qint64(5) * 1024 * 1024 * 1024;

// Brings an ETag to the form the digests here have, so the two compare with a plain ==. For
// example W/"AB12" loses the weak mark, then the quotes, and comes out as ab12. A value without
// quotes is kept, apart from its case.
QString unquoted(const QByteArray& etag) {
    QByteArray value = etag.trimmed();
    if (value.startsWith("W/")) {
        value.remove(0, 2);
    }
    if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"')) {
        value = value.mid(1, value.size() - 2);
    }
    return QString::fromLatin1(value).toLower();
}

QString unquoted(const QString& etag) {
    return unquoted(etag.toLatin1());
}

// Content-MD5 carries the base64 of the digest's raw bytes, not of its hex text: 32 hex digits
// become 16 bytes and then 24 characters.
QByteArray contentMd5(const QString& md5Hex) {
    return QByteArray::fromHex(md5Hex.toLatin1()).toBase64();
}

// Tells a plain MD5 from other ETags. The length test alone turns away a multipart one: 32 digits
// followed by "-3" make 34 characters.
bool isMd5Hex(const QString& value) {
    return value.size() == 32 && std::all_of(value.begin(), value.end(), [](QChar c) {
               return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') ||
                      (c >= u'A' && c <= u'F');
           });
}

QByteArray queryString(const QueryItems& query) {
    QByteArray out;
    for (const auto& [name, value] : query) {
        if (!out.isEmpty()) {
            out += '&';
        }
        out += AwsSigV4::uriEncode(name.toUtf8(), false);
        // A name without a value is written without "=", so the sub-resource request reads
        // "?uploads". As a result an empty value cannot be told from an absent one.
        if (!value.isEmpty()) {
            out += '=' + AwsSigV4::uriEncode(value.toUtf8(), false);
        }
    }
    return out;
}

// A small XML answer: the root's simple children (`top`) and, for each
// element named `recordName` below the root, its children's text.
struct XmlAnswer {
    // A name that occurs twice keeps its last text, as insert replaces the earlier entry. The same
    // holds within one record.
    QHash<QString, QString> top;
    QList<QHash<QString, QString>> records;
};

// Walks the document once, counting depth: the root is 1, its children are 2, a record's fields
// are 3. In a parts listing, PartNumber inside Part goes to that record, while IsTruncated beside
// Part goes to `top`. Names are compared without their namespace prefix. Broken XML raises
// nothing: the loop ends and what was read so far is returned, so callers must check for the
// fields they need.
XmlAnswer readXml(const QByteArray& xml, QStringView recordName) {
    XmlAnswer answer;
    QXmlStreamReader reader(xml);
    int depth = 0;
    // The depth of the record being read, or -1 outside of one.
    int recordDepth = -1;
    while (!reader.atEnd()) {
        const auto token = reader.readNext();
        if (token == QXmlStreamReader::StartElement) {
            ++depth;
            const QString name = reader.name().toString();
            if (recordDepth < 0 && depth == 2 && name == recordName) {
                answer.records.append(QHash<QString, QString>());
                recordDepth = depth;
                // The record's start tag must not reach the text reading below, which would
                // swallow all its fields as one string.
                continue;
            }
            if ((recordDepth > 0 && depth == recordDepth + 1) || (recordDepth < 0 && depth == 2)) {
                const QString text =
                    reader.readElementText(QXmlStreamReader::IncludeChildElements).trimmed();
                (recordDepth > 0 ? answer.records.last() : answer.top).insert(name, text);
                --depth; // readElementText consumed the end tag
            }
        } else if (token == QXmlStreamReader::EndElement) {
            // The end tags of the fields were consumed with their text, so an end tag at this
            // depth closes the record itself. Without the reset, later children of the root would
            // miss `top`.
            if (depth == recordDepth) {
                recordDepth = -1;
            }
            --depth;
        }
    }
    return answer;
}

} // namespace

// Hashes on the I/O thread, with the arguments copied into the lambda, and resumes the caller with
// lower-case hex. A negative length means from the offset to the end of the file.
QCoro::Task<QString> md5OfFileRange(QString file, qint64 offset, qint64 length) {
    co_return co_await runOnIoThread([file, offset, length]() -> QString {
        QFile source(file);
        if (!source.open(QIODevice::ReadOnly) || !source.seek(offset)) {
            throw AppError(
                QStringLiteral("Cannot read the file to upload: %1").arg(source.errorString()));
        }
        QCryptographicHash md5(QCryptographicHash::Md5);
        QByteArray block(kHashBlock, Qt::Uninitialized);
        qint64 left = length < 0 ? source.size() - offset : length;
        while (left > 0) {
            const qint64 n = source.read(block.data(), std::min(left, kHashBlock));
            // Zero is the end of the file and a negative count a read error. Either way the range
            // is shorter than promised, and a digest of the shorter data would describe bytes that
            // were not asked for.
            if (n <= 0) {
                throw AppError(QStringLiteral("The file to upload changed while it was read"));
            }
            md5.addData(QByteArrayView(block.constData(), n));
            left -= n;
        }
        return QString::fromLatin1(md5.result().toHex());
    });
}

S3Client::S3Client(Clock& clock, S3Location location, AwsCredentials credentials,
                   HttpClient::Options options)
    : _clock(clock)
    , _location(std::move(location))
    , _credentials(std::move(credentials))
    , _http(std::make_unique<HttpClient>(clock, std::move(options))) {}

S3Client::~S3Client() = default;

// Both divisions round up. The first gives the smallest part that keeps the file within kMaxParts;
// the second lifts it to a whole kMiB, so 1.5 times kMiB becomes 2 times. Rounding down in either
// place could give one part too many. Small files get kDefaultPartSize.
qint64 S3Client::partSizeFor(qint64 size) {
    const qint64 least = (size + kMaxParts - 1) / kMaxParts;
    const qint64 rounded = (least + kMiB - 1) / kMiB * kMiB;
    return std::max(kDefaultPartSize, rounded);
}

// A positive _partSize overrides the computed one. It is not fitted to the file, which is why
// _uploadMultipart counts the parts again.
qint64 S3Client::partSize(qint64 fileSize) const {
    return _partSize > 0 ? _partSize : partSizeFor(fileSize);
}

// An empty key makes objectUrl stop at the bucket.
QUrl S3Client::bucketUrl(const QueryItems& query) const {
    return objectUrl(QString(), query);
}

QUrl S3Client::objectUrl(const QString& key, const QueryItems& query) const {
    QUrl url = _location.endpoint;
    QByteArray path = url.path(QUrl::FullyEncoded).toLatin1();
    while (path.endsWith('/')) {
        path.chop(1);
    }
    if (_location.pathStyle) {
        path += '/' + AwsSigV4::uriEncode(_location.bucket.toUtf8(), false);
    } else {
        url.setHost(_location.bucket + u'.' + url.host());
    }
    if (!key.isEmpty()) {
        // The flag differs from the bucket's because a key may hold slashes that separate path
        // segments.
        path += '/' + AwsSigV4::uriEncode(key.toUtf8(), true);
    } else if (!_location.pathStyle) {
        path += '/';
    }
    // The path is percent-encoded already. setPath's default mode would take each "%" literally
    // and encode it again, and the address would then name another key.
    url.setPath(QString::fromLatin1(path), QUrl::TolerantMode);
    const QByteArray queryText = queryString(query);
    if (queryText.isEmpty()) {
        // A null string removes the query altogether, including one the endpoint may have brought
        // along.
        url.setQuery(QString());
    } else {
        url.setQuery(QString::fromLatin1(queryText), QUrl::TolerantMode);
    }
    return url;
}

// Must run last, after every other header is set and on the very request that is sent: the
// signature covers the method, the resolved address and the headers present at this point. The
// three headers set below carry its result.
void S3Client::_sign(HttpRequest& request, const QByteArray& payloadHash) const {
    SigV4Request toSign = AwsSigV4::requestFor(request.method, _http->resolveUrl(request));
    toSign.headers += request.headers;
    toSign.payloadHash = payloadHash;
    // S3 expects the path in the signature encoded once, unlike other AWS services, which encode
    // it twice. The signed time is the clock's, shifted by _signingOffset.
    const SigV4Signature signature =
        AwsSigV4::sign(toSign, _credentials, _location.region, QStringLiteral("s3"),
                       _clock.nowMs() + _signingOffset.count(), SigV4PathEncoding::Once);
    request.setHeader("x-amz-date", signature.amzDate);
    request.setHeader("x-amz-content-sha256", signature.contentSha256);
    request.setHeader("Authorization", signature.authorization);
}

// The way nearly every request here goes out. It makes up to kAttempts tries, sleeps between them,
// and throws an S3Error once the failure is not worth a retry or the tries are used up. Only
// HttpError is translated; other exceptions pass through.
QCoro::Task<HttpResponse> S3Client::_send(HttpRequest request, QByteArray payloadHash) {
    for (int attempt = 1;; ++attempt) {
        // Each try works on a fresh copy with a new signature, since the signature holds the time
        // and the copy is moved into the client.
        HttpRequest attemptRequest = request;
        _sign(attemptRequest, payloadHash);
        // Carried out of the handler because C++ does not allow co_await inside a catch block, and
        // both the sleep and the probe need it.
        std::optional<HttpError> failure;
        try {
            co_return co_await _http->send(std::move(attemptRequest));
        } catch (const HttpError& error) {
            failure = error;
        }
        const S3Error error = _errorOf(*failure);
        if (!isRetried(error.kind()) || attempt >= kAttempts) {
            // A HEAD refused with 400 or 403 and no code gets a second request to find the reason.
            // _explainRefusal ends by throwing, so the throw below serves the other cases.
            if (request.method == "HEAD" && error.code().isEmpty() &&
                (error.status() == 400 || error.status() == 403)) {
                co_await _explainRefusal(error);
            }
            throw error;
        }
        co_await _clock.sleep(RetryWait::after(attempt, *failure, _clock.nowMs()));
    }
}

// An answer to HEAD has no body to say why it was refused: a listing of the
// bucket asks again for the reason.
QCoro::Task<void> S3Client::_explainRefusal(const S3Error& error) {
    // Asks for zero keys, so that the answer costs little. It goes to the HTTP client directly and
    // is therefore tried once, without the retries of _send.
    HttpRequest probe(bucketUrl({{QStringLiteral("max-keys"), QStringLiteral("0")}}));
    _sign(probe, kEmptyPayloadHash);
    std::optional<HttpError> failure;
    try {
        co_await _http->send(std::move(probe));
    } catch (const HttpError& refusal) {
        failure = refusal;
    }
    // The probe's error replaces the first one only if it names a code. When the probe succeeds or
    // is no clearer, the first error is thrown, so this method never returns normally.
    if (failure) {
        const S3Error explained = _errorOf(*failure);
        if (!explained.code().isEmpty()) {
            throw explained;
        }
    }
    throw error;
}

// Returns quietly when the bucket answers, and throws otherwise.
QCoro::Task<void> S3Client::checkBucket() {
    std::optional<S3Error> failure;
    try {
        co_await _send(HttpRequest(bucketUrl(), "HEAD"), kEmptyPayloadHash);
    } catch (const S3Error& error) {
        failure = error;
    }
    // A 404 to HEAD has no body with a code, so it arrives as a plain NotFound. The request named
    // no key, so what is missing can only be the bucket, and the error is rewritten to say so.
    if (failure && failure->kind() == S3FailureKind::NotFound) {
        throw S3Error(S3FailureKind::NoSuchBucket,
                      describe(S3FailureKind::NoSuchBucket, 404, {}, {}), 404,
                      QStringLiteral("NoSuchBucket"));
    }
    if (failure) {
        throw *failure;
    }
}

// No value means the object does not exist. Any other failure is thrown, so a caller cannot take a
// refusal for a missing object.
QCoro::Task<std::optional<S3ObjectInfo>> S3Client::headObject(QString key) {
    std::optional<HttpResponse> response;
    bool missing = false;
    try {
        response = co_await _send(HttpRequest(objectUrl(key), "HEAD"), kEmptyPayloadHash);
    } catch (const S3Error& error) {
        if (error.kind() != S3FailureKind::NotFound) {
            throw;
        }
        missing = true;
    }
    if (missing) {
        co_return std::nullopt;
    }
    S3ObjectInfo info;
    info.size = response->header("Content-Length").trimmed().toLongLong();
    info.etag = unquoted(response->header("ETag"));
    // Our own metadata, written by _put, createMultipartUpload and replaceMetadata. Both digests
    // are empty for an object stored without them.
    info.md5 = QString::fromLatin1(response->header("x-amz-meta-md5").trimmed()).toLower();
    info.sha256 = QString::fromLatin1(response->header("x-amz-meta-sha256").trimmed()).toLower();
    co_return info;
}

QCoro::Task<void> S3Client::putObject(QString key, QString localFile, QString md5Hex,
                                      QString sha256Hex) {
    // Without a recorded MD5 the whole file is read once more before sending, because _put needs
    // one.
    const QString md5 = md5Hex.isEmpty() ? co_await md5OfFileRange(localFile, 0, -1) : md5Hex;
    HttpRequest request(objectUrl(key), "PUT");
    request.bodyFile = localFile;
    co_await _put(std::move(request), md5, sha256Hex);
}

// Unlike putObject this computes no MD5: an empty one is refused by _put before anything is sent.
QCoro::Task<void> S3Client::putBytes(QString key, QByteArray bytes, QString md5Hex,
                                     QString sha256Hex) {
    HttpRequest request(objectUrl(key), "PUT");
    request.body = std::move(bytes);
    co_await _put(std::move(request), md5Hex, sha256Hex);
}

// Sends a body in one request. The MD5 goes out twice: as Content-MD5, for the server to check
// what arrives, and as metadata, for verifyObject to find later.
QCoro::Task<void> S3Client::_put(HttpRequest request, QString md5Hex, QString sha256Hex) {
    const QString md5 = md5Hex.toLower();
    if (!isMd5Hex(md5)) {
        throw AppError(QStringLiteral("The file's recorded MD5 is not an MD5"));
    }
    request.setHeader("Content-MD5", contentMd5(md5));
    request.setHeader("x-amz-meta-md5", md5.toLatin1());
    if (!sha256Hex.isEmpty()) {
        request.setHeader("x-amz-meta-sha256", sha256Hex.toLower().toLatin1());
    }
    // With a SHA-256 at hand the signature covers the body itself; without one the payload is
    // declared unsigned and Content-MD5 guards the bytes.
    const QByteArray payloadHash = sha256Hex.isEmpty() ? AwsSigV4::kUnsignedPayload.toByteArray()
                                                       : sha256Hex.toLower().toLatin1();
    const HttpResponse response = co_await _send(std::move(request), payloadHash);
    const QString etag = unquoted(response.header("ETag"));
    // An ETag that is not shaped like an MD5 says nothing about the bytes and is accepted. One
    // that is must match.
    if (isMd5Hex(etag) && etag != md5) {
        throw S3Error(S3FailureKind::Other,
                      QStringLiteral("The object storage kept other bytes than were sent."));
    }
}

// Chooses between one PUT and parts. The stop token is looked at before a single PUT but not
// during it, and progress is then reported once, at the end. The progress callback may be empty.
QCoro::Task<void> S3Client::uploadFile(QString localFile, QString key, QString md5Hex,
                                       QString sha256Hex, Progress progress, std::stop_token stop) {
    const QFileInfo info(localFile);
    if (!info.isFile()) {
        throw AppError(QStringLiteral("The file to upload is missing: %1").arg(info.fileName()));
    }
    const qint64 size = info.size();
    if (stop.stop_requested()) {
        throw S3Error(S3FailureKind::Cancelled, describe(S3FailureKind::Cancelled, 0, {}, {}));
    }
    if (size <= kMultipartThreshold) {
        co_await putObject(key, localFile, md5Hex, sha256Hex);
        if (progress) {
            progress(size, size);
        }
        co_return;
    }
    co_await _uploadMultipart(localFile, key, md5Hex, sha256Hex, size, std::move(progress),
                              std::move(stop));
}

// What the part workers of one upload share.
struct S3Client::PartRun {
    QString file;
    QString key;
    QString uploadId;
    qint64 size = 0;
    qint64 partSize = 0;
    // Part numbers not yet taken by a worker, in ascending order.
    QList<int> todo;
    // Parts kept from an earlier try, followed by new ones in the order they finish, which need
    // not be that of their numbers.
    QList<Part> done;
    // Counts the kept parts too, so progress goes on from where the earlier try ended.
    qint64 bytesDone = 0;
    Progress progress;
    std::stop_token stop;
    // The first failure of any worker. Once set, the others finish the part in hand and take no
    // more.
    std::exception_ptr error;
};

QCoro::Task<void> S3Client::_uploadMultipart(QString localFile, QString key, QString md5Hex,
                                             QString sha256Hex, qint64 size, Progress progress,
                                             std::stop_token stop) {
    // `this->` is needed, as the local variable hides the method of the same name.
    const qint64 partSize = this->partSize(size);
    // Rounds up for a shorter last part: 20 MiB in parts of 8 MiB gives 3, the last of 4 MiB.
    const int count = int((size + partSize - 1) / partSize);
    if (count > kMaxParts) {
        throw AppError(QStringLiteral("The file is too large for the object storage's parts"));
    }
    QList<Part> kept;
    std::optional<QString> uploadId =
        co_await _resumableUpload(key, localFile, size, partSize, &kept);
    // A continued upload keeps its id and the metadata given when it was created; only a new one
    // is given these digests.
    if (!uploadId) {
        uploadId = co_await createMultipartUpload(key, md5Hex, sha256Hex);
    }

    auto run = std::make_shared<PartRun>();
    run->file = localFile;
    run->key = key;
    run->uploadId = *uploadId;
    run->size = size;
    run->partSize = partSize;
    run->done = kept;
    run->progress = std::move(progress);
    run->stop = stop;
    for (int number = 1; number <= count; ++number) {
        const bool held = std::any_of(kept.begin(), kept.end(),
                                      [number](const Part& part) { return part.number == number; });
        if (held) {
            // The last part may be short: with 20 MiB in parts of 8 MiB, part 3 adds min(8, 20 -
            // 16) = 4 MiB.
            run->bytesDone += std::min(partSize, size - qint64(number - 1) * partSize);
        } else {
            run->todo.append(number);
        }
    }
    if (run->progress) {
        run->progress(run->bytesDone, size);
    }

    // Tasks start at once; each takes the next part until none is left.
    std::vector<QCoro::Task<void>> workers;
    // Zero when every part was kept; the code then goes straight on to joining them.
    const int workerCount = std::min<int>(_concurrency, int(run->todo.size()));
    for (int i = 0; i < workerCount; ++i) {
        workers.push_back(_partWorker(run));
    }
    // All workers are awaited before anything else is decided, so no part is still being sent when
    // the upload is aborted or completed. They store failures in the run rather than throw them.
    for (auto& worker : workers) {
        co_await std::move(worker);
    }

    // Cancelling comes before any stored error and discards the parts on the server, so a later
    // upload starts afresh.
    if (stop.stop_requested()) {
        co_await abortMultipartUpload(key, *uploadId);
        throw S3Error(S3FailureKind::Cancelled, describe(S3FailureKind::Cancelled, 0, {}, {}));
    }
    // No abort here: the upload stays open, and the next call for this key can pick up its
    // finished parts through _resumableUpload.
    if (run->error) {
        std::rethrow_exception(run->error);
    }
    // S3 refuses a completion whose part numbers do not ascend, and the workers finish in any
    // order.
    std::sort(run->done.begin(), run->done.end(),
              [](const Part& a, const Part& b) { return a.number < b.number; });
    co_await completeMultipartUpload(key, *uploadId, run->done);
    if (run->progress) {
        run->progress(size, size);
    }
}

QCoro::Task<void> S3Client::_partWorker(std::shared_ptr<PartRun> run) {
    while (!run->error && !run->stop.stop_requested() && !run->todo.isEmpty()) {
        const int number = run->todo.takeFirst();
        const qint64 offset = qint64(number - 1) * run->partSize;
        const qint64 length = std::min(run->partSize, run->size - offset);
        try {
            // Read ahead of the upload because the digest travels in the part's headers; the file
            // is thus read twice for each part.
            const QString md5 = co_await md5OfFileRange(run->file, offset, length);
            const QString etag = co_await uploadPart(run->key, run->uploadId, number, run->file,
                                                     offset, length, {}, md5);
            // Recorded only after uploadPart has matched the ETag, so `done` holds confirmed
            // parts.
            run->done.append({number, length, etag});
            run->bytesDone += length;
            if (run->progress) {
                run->progress(run->bytesDone, run->size);
            }
        } catch (...) {
            if (!run->error) {
                run->error = std::current_exception();
            }
        }
    }
}

// An unfinished upload of the key whose parts all hold this file's bytes at
// this part size: its id, and the parts to keep. One that holds other bytes
// (another version of the file) is aborted, as are older ones.
QCoro::Task<std::optional<QString>> S3Client::_resumableUpload(QString key, QString localFile,
                                                               qint64 size, qint64 partSize,
                                                               QList<Part>* kept) {
    // The list comes sorted oldest first, which makes the last entry the newest.
    QList<PendingUpload> pending = co_await listMultipartUploads(key);
    if (pending.isEmpty()) {
        co_return std::nullopt;
    }
    const PendingUpload latest = pending.takeLast();
    for (const PendingUpload& older : std::as_const(pending)) {
        co_await abortMultipartUpload(key, older.uploadId);
    }
    const int count = int((size + partSize - 1) / partSize);
    const QList<Part> parts = co_await listParts(key, latest.uploadId);
    bool matches = true;
    for (const Part& part : parts) {
        const qint64 offset = qint64(part.number - 1) * partSize;
        // The size test comes first as it needs no reading. It also turns away an upload made with
        // another part size: for 20 MiB in parts of 8 MiB, part 3 must hold exactly 4 MiB. An
        // upload without any parts passes and its id is reused.
        if (part.number < 1 || part.number > count ||
            part.size != std::min(partSize, size - offset)) {
            matches = false;
            break;
        }
        // Works because a part's ETag is the MD5 of its bytes, which uploadPart insists on.
        if (co_await md5OfFileRange(localFile, offset, part.size) != part.etag) {
            matches = false;
            break;
        }
    }
    if (!matches) {
        co_await abortMultipartUpload(key, latest.uploadId);
        co_return std::nullopt;
    }
    *kept = parts;
    co_return latest.uploadId;
}

// Returns how many uploads were found, including any that ended by themselves before their abort
// arrived.
QCoro::Task<int> S3Client::abortUpload(QString key) {
    const QList<PendingUpload> pending = co_await listMultipartUploads(key);
    for (const PendingUpload& upload : pending) {
        co_await abortMultipartUpload(key, upload.uploadId);
    }
    co_return int(pending.size());
}

// Metadata of a multipart object is fixed here; neither the parts nor the completion send any.
QCoro::Task<QString> S3Client::createMultipartUpload(QString key, QString md5Hex,
                                                     QString sha256Hex) {
    HttpRequest request(objectUrl(key, {{QStringLiteral("uploads"), QString()}}), "POST");
    if (!md5Hex.isEmpty()) {
        request.setHeader("x-amz-meta-md5", md5Hex.toLower().toLatin1());
    }
    if (!sha256Hex.isEmpty()) {
        request.setHeader("x-amz-meta-sha256", sha256Hex.toLower().toLatin1());
    }
    const HttpResponse response = co_await _send(std::move(request), kEmptyPayloadHash);
    // No element name can start with "-", so nothing counts as a record and the id lands in `top`.
    const QString uploadId = readXml(response.body, u"-").top.value(QStringLiteral("UploadId"));
    if (uploadId.isEmpty()) {
        throw S3Error(S3FailureKind::Other,
                      QStringLiteral("The object storage's answer to a new upload names no "
                                     "upload."));
    }
    co_return uploadId;
}

// Takes its body from a range of `file`, or from `bytes` when `file` is empty. `md5Hex` is the
// digest of this part alone, not of the whole file.
QCoro::Task<QString> S3Client::uploadPart(QString key, QString uploadId, int number, QString file,
                                          qint64 offset, qint64 length, QByteArray bytes,
                                          QString md5Hex) {
    HttpRequest request(objectUrl(key, {{QStringLiteral("partNumber"), QString::number(number)},
                                        {QStringLiteral("uploadId"), uploadId}}),
                        "PUT");
    if (!file.isEmpty()) {
        request.bodyFile = file;
        request.bodyFileOffset = offset;
        request.bodyFileLength = length;
    } else {
        request.body = std::move(bytes);
    }
    // The server checks the part against its Content-MD5 (signed), so the
    // payload itself need not be hashed a second time for the signature.
    request.setHeader("Content-MD5", contentMd5(md5Hex));
    const HttpResponse response =
        co_await _send(std::move(request), AwsSigV4::kUnsignedPayload.toByteArray());
    const QString etag = unquoted(response.header("ETag"));
    // Stricter than _put: the ETag has to be the part's MD5, since a later try relies on it to
    // recognise the part.
    if (etag != md5Hex.toLower()) {
        throw S3Error(S3FailureKind::Other,
                      QStringLiteral("The object storage kept other bytes than were sent for "
                                     "part %1.")
                          .arg(number));
    }
    co_return etag;
}

// Expects the parts in ascending order. The attempts counted here are on top of those inside
// _send, because _send takes a 200 answer for a success even when its body reports a failure.
QCoro::Task<void> S3Client::completeMultipartUpload(QString key, QString uploadId,
                                                    QList<Part> parts) {
    QByteArray xml = "<CompleteMultipartUpload>";
    qint64 total = 0;
    for (const Part& part : std::as_const(parts)) {
        xml += "<Part><PartNumber>" + QByteArray::number(part.number) + "</PartNumber><ETag>\"" +
               part.etag.toLatin1() + "\"</ETag></Part>";
        total += part.size;
    }
    xml += "</CompleteMultipartUpload>";
    const QByteArray payloadHash =
        QCryptographicHash::hash(xml, QCryptographicHash::Sha256).toHex();

    for (int attempt = 1;; ++attempt) {
        HttpRequest request(objectUrl(key, {{QStringLiteral("uploadId"), uploadId}}), "POST");
        request.body = xml;
        request.setHeader("Content-Type", "application/xml");
        std::optional<S3Error> failure;
        try {
            const HttpResponse response = co_await _send(std::move(request), payloadHash);
            // The answer's status is sent before the parts are joined: a
            // failure then comes as an error document in a 200 answer.
            const ErrorBody body = parseErrorBody(response.body);
            if (body.code.isEmpty()) {
                co_return;
            }
            // The status says 200, so the kind of failure has to come from the code in the body.
            const S3FailureKind kind = classify(response.status, body.code, HttpErrorKind::Unknown);
            failure = S3Error(kind, describe(kind, response.status, body, {}), response.status,
                              body.code);
        } catch (const S3Error& error) {
            failure = error;
        }
        if (failure->kind() == S3FailureKind::NoSuchUpload && attempt > 1) {
            // An earlier attempt may have completed it before its answer was lost.
            const auto info = co_await headObject(key);
            // An object under the key counts as this upload's result only if its size is the sum
            // of the parts.
            if (info && info->size == total) {
                co_return;
            }
        }
        if (!isRetried(failure->kind()) || attempt >= kAttempts) {
            throw *failure;
        }
        co_await _clock.sleep(RetryWait::after(attempt, std::nullopt, 0));
    }
}

// An upload that is already gone counts as aborted, so the call can be repeated without harm.
QCoro::Task<void> S3Client::abortMultipartUpload(QString key, QString uploadId) {
    HttpRequest request(objectUrl(key, {{QStringLiteral("uploadId"), uploadId}}), "DELETE");
    try {
        co_await _send(std::move(request), kEmptyPayloadHash);
    } catch (const S3Error& error) {
        if (error.kind() != S3FailureKind::NoSuchUpload &&
            error.kind() != S3FailureKind::NotFound) {
            throw;
        }
    }
}

QCoro::Task<QList<S3Client::PendingUpload>> S3Client::listMultipartUploads(QString key) {
    QList<PendingUpload> uploads;
    QString keyMarker;
    QString uploadIdMarker;
    // A fixed limit on pages, so a server that keeps reporting more cannot hold the loop for ever.
    for (int page = 0; page < 1000; ++page) {
        QueryItems query{{QStringLiteral("uploads"), QString()}, {QStringLiteral("prefix"), key}};
        if (!keyMarker.isEmpty()) {
            query.append({QStringLiteral("key-marker"), keyMarker});
            query.append({QStringLiteral("upload-id-marker"), uploadIdMarker});
        }
        const HttpResponse response =
            co_await _send(HttpRequest(bucketUrl(query)), kEmptyPayloadHash);
        const XmlAnswer answer = readXml(response.body, u"Upload");
        for (const auto& record : answer.records) {
            // The prefix also matches longer keys: asking for "a/b" lists "a/b2" as well, whose
            // uploads must not be continued or aborted here.
            if (record.value(QStringLiteral("Key")) == key) {
                uploads.append({key, record.value(QStringLiteral("UploadId")),
                                record.value(QStringLiteral("Initiated"))});
            }
        }
        keyMarker = answer.top.value(QStringLiteral("NextKeyMarker"));
        uploadIdMarker = answer.top.value(QStringLiteral("NextUploadIdMarker"));
        // A truncated answer without a marker ends the loop too, as the next request would fetch
        // the first page again.
        if (answer.top.value(QStringLiteral("IsTruncated")) != u"true" || keyMarker.isEmpty()) {
            break;
        }
    }
    // The times are compared as text, which follows the order of time for the ISO 8601 form S3
    // uses. _resumableUpload depends on the newest being last.
    std::stable_sort(
        uploads.begin(), uploads.end(),
        [](const PendingUpload& a, const PendingUpload& b) { return a.initiated < b.initiated; });
    co_return uploads;
}

QCoro::Task<QList<S3Client::Part>> S3Client::listParts(QString key, QString uploadId) {
    QList<Part> parts;
    QString marker;
    for (int page = 0; page < kMaxParts; ++page) {
        QueryItems query{{QStringLiteral("uploadId"), uploadId}};
        if (!marker.isEmpty()) {
            query.append({QStringLiteral("part-number-marker"), marker});
        }
        const HttpResponse response =
            co_await _send(HttpRequest(objectUrl(key, query)), kEmptyPayloadHash);
        const XmlAnswer answer = readXml(response.body, u"Part");
        for (const auto& record : answer.records) {
            // Text that is not a number reads as part 0, which _resumableUpload rejects.
            parts.append({record.value(QStringLiteral("PartNumber")).toInt(),
                          record.value(QStringLiteral("Size")).toLongLong(),
                          unquoted(record.value(QStringLiteral("ETag")))});
        }
        const QString next = answer.top.value(QStringLiteral("NextPartNumberMarker"));
        // A marker that does not move on would fetch the same page again and list its parts twice.
        if (answer.top.value(QStringLiteral("IsTruncated")) != u"true" || next.isEmpty() ||
            next == marker) {
            break;
        }
        marker = next;
    }
    co_return parts;
}

// S3 cannot edit metadata in place, so the object is copied onto itself with new headers. REPLACE
// drops the old metadata: a digest passed as empty is gone afterwards, not kept.
QCoro::Task<void> S3Client::replaceMetadata(QString key, QString md5Hex, QString sha256Hex) {
    const auto info = co_await headObject(key);
    if (!info) {
        throw S3Error(S3FailureKind::NotFound, describe(S3FailureKind::NotFound, 404, {}, {}), 404);
    }
    if (info->size > kMaxCopySize) {
        co_return; // a copy of that size takes parts of its own; the digests stay unrecorded
    }
    HttpRequest request(objectUrl(key), "PUT");
    request.setHeader("x-amz-copy-source",
                      '/' + AwsSigV4::uriEncode(_location.bucket.toUtf8(), false) + '/' +
                          AwsSigV4::uriEncode(key.toUtf8(), true));
    request.setHeader("x-amz-metadata-directive", "REPLACE");
    // Ties the copy to the object just looked at, so the digests are not attached to one that
    // replaced it in the meantime.
    request.setHeader("x-amz-copy-source-if-match", '"' + info->etag.toLatin1() + '"');
    if (!md5Hex.isEmpty()) {
        request.setHeader("x-amz-meta-md5", md5Hex.toLower().toLatin1());
    }
    if (!sha256Hex.isEmpty()) {
        request.setHeader("x-amz-meta-sha256", sha256Hex.toLower().toLatin1());
    }
    const HttpResponse response = co_await _send(std::move(request), kEmptyPayloadHash);
    // Like a completion, a copy can fail inside a 200 answer. Here the failure is thrown at once,
    // without another try.
    const ErrorBody body = parseErrorBody(response.body);
    if (!body.code.isEmpty()) {
        const S3FailureKind kind = classify(response.status, body.code, HttpErrorKind::Unknown);
        throw S3Error(kind, describe(kind, response.status, body, {}), response.status, body.code);
    }
}

// The retries of _send end when it returns; a failure while the body is read reaches whoever reads
// the stream.
QCoro::Task<std::shared_ptr<HttpBodyStream>> S3Client::openRead(QString key) {
    HttpRequest request(objectUrl(key));
    request.responseType = ResponseType::Stream;
    const HttpResponse response = co_await _send(std::move(request), kEmptyPayloadHash);
    co_return response.stream;
}

// Goes from cheap to costly: existence, size, recorded digests, then with `deep` the bytes
// themselves. Differences are returned as a status, while failed requests are thrown.
QCoro::Task<S3VerifyResult> S3Client::verifyObject(QString key, qint64 size, QString md5Hex,
                                                   QString sha256Hex, bool deep) {
    using Status = S3VerifyResult::Status;
    md5Hex = md5Hex.toLower();
    sha256Hex = sha256Hex.toLower();
    S3VerifyResult result;
    const auto info = co_await headObject(key);
    if (!info) {
        result.status = Status::Missing;
        result.message = QStringLiteral("The object is missing from the bucket.");
        co_return result;
    }
    result.remoteSize = info->size;
    if (info->size != size) {
        result.status = Status::SizeDiffers;
        result.message =
            QStringLiteral("The object holds %1 bytes, not %2.").arg(info->size).arg(size);
        co_return result;
    }
    bool compared = false;
    // Compares only when both sides are known, and notes in `seen` that it did. An unknown digest
    // is no difference, but it is no proof either.
    const auto differs = [](const QString& expected, const QString& recorded, bool& seen) {
        if (expected.isEmpty() || recorded.isEmpty()) {
            return false;
        }
        seen = true;
        return expected != recorded;
    };
    // A single PUT's ETag is its MD5; a multipart one's ("…-N") is not.
    const QString recordedMd5 = !info->md5.isEmpty()   ? info->md5
                                : isMd5Hex(info->etag) ? info->etag
                                                       : QString();
    if (differs(md5Hex, recordedMd5, compared) || differs(sha256Hex, info->sha256, compared)) {
        result.status = Status::DigestDiffers;
        result.message = QStringLiteral("The object's recorded digest differs from the file's.");
        co_return result;
    }
    if (deep) {
        const auto stream = co_await openRead(key);
        // Shared with the lambda on the I/O thread. Each block is awaited before the next is read,
        // so the hashes get the bytes in order and one at a time.
        auto md5 = std::make_shared<QCryptographicHash>(QCryptographicHash::Md5);
        auto sha = std::make_shared<QCryptographicHash>(QCryptographicHash::Sha256);
        qint64 read = 0;
        while (true) {
            const QByteArray block = co_await stream->read(HttpBodyStream::kDefaultBlockSize);
            if (block.isEmpty()) {
                break;
            }
            read += block.size();
            co_await runOnIoThread([md5, sha, block] {
                md5->addData(block);
                sha->addData(block);
            });
        }
        const QString readMd5 = QString::fromLatin1(md5->result().toHex());
        const QString readSha = QString::fromLatin1(sha->result().toHex());
        bool hashed = false;
        if (read != size || differs(md5Hex, readMd5, hashed) ||
            differs(sha256Hex, readSha, hashed)) {
            result.status = Status::ContentDiffers;
            result.message = QStringLiteral("The object's bytes, read back, differ from the "
                                            "file's.");
            co_return result;
        }
        // Reading back can supply the proof the headers lack: a multipart object without metadata
        // ends as NoDigest in a shallow check, but as Verified in a deep one if the caller gave a
        // digest that matches.
        compared = compared || hashed;
    }
    if (!compared) {
        result.status = Status::NoDigest;
        result.message = QStringLiteral("The object's size matches, but no digest was there to "
                                        "compare.");
        co_return result;
    }
    result.status = Status::Verified;
    co_return result;
}

} // namespace stowline
