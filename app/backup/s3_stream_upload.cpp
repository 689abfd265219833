/*
 * Bytes gather in _buffer, and each full part goes through _sendPart(), which feeds both running
 * digests before sending. The first part opens the multipart upload, so an empty _uploadId tells
 * finish() that nothing was sent and one PUT will do. Each call must be awaited before the next,
 * as they share the buffer, the digests and the part list; after finish() or abort(), write()
 * throws.
 */
#include "backup/s3_stream_upload.h"

#include "base/io_worker.h"

#include <QCryptographicHash>

#include <utility>

namespace stowline {

// The digests are shared pointers so that a hashing job on the I/O pool holds its own reference to
// them.
S3StreamUpload::S3StreamUpload(S3Client& client, QString key, qint64 expectedSize)
    : _client(client)
    , _key(std::move(key))
    , _partSize(client.partSize(expectedSize < 0 ? 0 : expectedSize))
    , _md5(std::make_shared<QCryptographicHash>(QCryptographicHash::Md5))
    , _sha256(std::make_shared<QCryptographicHash>(QCryptographicHash::Sha256)) {}

S3StreamUpload::~S3StreamUpload() = default;

QCoro::Task<void> S3StreamUpload::write(QByteArray chunk) {
    if (_closed) {
        throw AppError(QStringLiteral("The upload has already ended"));
    }
    _written += chunk.size();
    qsizetype used = 0;
    while (used < chunk.size()) {
        // With 8-byte parts, 5 bytes buffered and a 12-byte chunk, the loop takes 3 (part sent), 8
        // (part sent), then 1, which stays buffered.
        const qsizetype take =
            qsizetype(std::min<qint64>(_partSize - _buffer.size(), chunk.size() - used));
        if (_buffer.isEmpty() && take == chunk.size()) {
            _buffer = chunk; // shares the chunk's memory
        } else {
            if (_buffer.capacity() < _partSize) {
                _buffer.reserve(qsizetype(_partSize));
            }
            _buffer.append(chunk.constData() + used, take);
        }
        used += take;
        if (_buffer.size() >= _partSize) {
            co_await _sendPart(std::exchange(_buffer, QByteArray()));
        }
    }
}

QCoro::Task<void> S3StreamUpload::_sendPart(QByteArray bytes) {
    // Hashed on the I/O pool: the part's MD5 (its Content-MD5) and the
    // running digests of the whole object.
    const QString md5 = co_await runOnIoThread([bytes, whole = _md5, sha = _sha256] {
        whole->addData(bytes);
        sha->addData(bytes);
        return QString::fromLatin1(
            QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
    });
    // Opened only when a part is full, so a small object never starts a multipart upload.
    if (_uploadId.isEmpty()) {
        _uploadId = co_await _client.createMultipartUpload(_key, {}, {});
    }
    const int number = int(_parts.size()) + 1;
    const qint64 size = bytes.size();
    const QString etag =
        co_await _client.uploadPart(_key, _uploadId, number, {}, 0, 0, std::move(bytes), md5);
    // Added after the upload succeeded, in number order from 1; completeMultipartUpload() gets
    // this list.
    _parts.append({number, size, etag});
}

QCoro::Task<S3StreamUpload::Result> S3StreamUpload::finish() {
    if (_closed) {
        throw AppError(QStringLiteral("The upload has already ended"));
    }
    // Set before the first wait, so a second finish() throws even while this one is suspended.
    _closed = true;
    Result result;
    result.size = _written;
    if (_uploadId.isEmpty()) {
        // All of it fits in one part: one PUT, digests in its metadata.
        const QByteArray bytes = std::exchange(_buffer, QByteArray());
        co_await runOnIoThread([bytes, whole = _md5, sha = _sha256] {
            whole->addData(bytes);
            sha->addData(bytes);
        });
        result.md5 = QString::fromLatin1(_md5->result().toHex());
        result.sha256 = QString::fromLatin1(_sha256->result().toHex());
        co_await _client.putBytes(_key, bytes, result.md5, result.sha256);
        co_return result;
    }
    // Empty when the size is an exact multiple of the part size; no empty part is sent then.
    if (!_buffer.isEmpty()) {
        co_await _sendPart(std::exchange(_buffer, QByteArray()));
    }
    result.md5 = QString::fromLatin1(_md5->result().toHex());
    result.sha256 = QString::fromLatin1(_sha256->result().toHex());
    co_await _client.completeMultipartUpload(_key, _uploadId, _parts);
    // The digests are known only after the last part, too late for createMultipartUpload(), so
    // they are added to the completed object.
    co_await _client.replaceMetadata(_key, result.md5, result.sha256);
    co_return result;
}

QCoro::Task<void> S3StreamUpload::abort() {
    _closed = true;
    _buffer = QByteArray();
    if (!_uploadId.isEmpty()) {
        co_await _client.abortMultipartUpload(_key, std::exchange(_uploadId, QString()));
    }
}

} // namespace stowline
