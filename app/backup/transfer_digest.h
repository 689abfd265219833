#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QString>

#include <memory>

namespace stowline {

// MD5 and SHA-256 of a file taken while it is written: blocks handed in on the
// interface thread are hashed on two threads of the digest's own (one per
// algorithm) while the transfer goes on. Memory stays bounded: when the
// hashing falls behind by kMaxQueued blocks, add() waits for it.
class TransferDigest {
public:
    static constexpr int kMaxQueued = 4;

    struct Result {
        QString md5;    // lower-case hex; empty when hashing failed
        QString sha256; // lower-case hex
        qint64 bytes = 0;
    };

    // `prefixPath`/`prefixBytes`: bytes already on disk that come first (a
    // resumed file); the hashing threads read them before any block.
    TransferDigest(QString prefixPath, qint64 prefixBytes);
    ~TransferDigest();
    TransferDigest(const TransferDigest&) = delete;
    TransferDigest& operator=(const TransferDigest&) = delete;

    // Bytes counted so far (prefix and blocks handed in).
    qint64 bytes() const { return _bytes; }
    // Hands a block over (the block is shared, not copied). Completes at once
    // unless the hashing is kMaxQueued blocks behind.
    QCoro::Task<void> add(QByteArray block);
    // Waits (off the interface thread) for the hashing to end. Call once.
    QCoro::Task<Result> finish();

private:
    class Pipeline;
    std::shared_ptr<Pipeline> _pipeline;
    qint64 _bytes = 0;
};

} // namespace stowline
