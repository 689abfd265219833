#pragma once

#include "backup/s3_client.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>

#include <memory>

class QCryptographicHash;

namespace stowline {

// Writes bytes that arrive in order (a download passed straight on) into one
// object, without a local copy: one part is gathered in memory at a time and
// sent when full (the part size follows from the expected total), so memory
// stays at one part whatever the object's size. Bytes that end before the
// first part is full go in one PUT. The object's MD5 and SHA-256 are computed
// as the bytes pass and recorded in its metadata at finish().
class S3StreamUpload {
public:
    struct Result {
        qint64 size = 0;
        QString md5;
        QString sha256;
    };

    // expectedSize: the total announced (its part size); negative when unknown.
    S3StreamUpload(S3Client& client, QString key, qint64 expectedSize);
    ~S3StreamUpload();
    S3StreamUpload(const S3StreamUpload&) = delete;
    S3StreamUpload& operator=(const S3StreamUpload&) = delete;

    qint64 partSize() const { return _partSize; }
    qint64 bytesWritten() const { return _written; }
    // Takes the next bytes; sends a part when one is full (and waits for it).
    QCoro::Task<void> write(QByteArray chunk);
    // Sends what is left and completes the object.
    QCoro::Task<Result> finish();
    // Drops the upload and the parts sent so far.
    QCoro::Task<void> abort();

private:
    QCoro::Task<void> _sendPart(QByteArray bytes);

    S3Client& _client;
    QString _key;
    qint64 _partSize;
    QByteArray _buffer;
    QString _uploadId;
    QList<S3Client::Part> _parts;
    std::shared_ptr<QCryptographicHash> _md5;
    std::shared_ptr<QCryptographicHash> _sha256;
    qint64 _written = 0;
    bool _closed = false;
};

} // namespace stowline
