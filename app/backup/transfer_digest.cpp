/*
 * Hashes a file's blocks on two threads that read one bounded queue, each at its own pace. add()
 * pushes a block or waits for a free slot; a block leaves the queue when both threads are past it.
 * The queue, its counters, the closed flag and the waiting caller are guarded by _mutex, while
 * each digest belongs to its thread until join(). finish() closes the queue, lets the threads
 * drain it, then reads the digests.
 */
#include "backup/transfer_digest.h"

#include "backup/local_storage.h"

#include "base/app_error.h"
#include "base/io_worker.h"
#include "base/running_digest.h"
#include "engine/deferred.h"

#include <QCoreApplication>
#include <QFile>
#include <QPointer>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

namespace stowline {

namespace {} // namespace

// Blocks in order; each is dropped once both hashers passed it.
class TransferDigest::Pipeline {
public:
    // The threads start in the body, once every member they use has been built.
    Pipeline(QString prefixPath, qint64 prefixBytes)
        : _prefixPath(std::move(prefixPath))
        , _prefixBytes(prefixBytes)
        , _md5(RunningDigest::Md5)
        , _sha256(RunningDigest::Sha256) {
        _threads[0] = std::thread([this] { run(0, _md5); });
        _threads[1] = std::thread([this] { run(1, _sha256); });
    }
    // Both threads must be joined before the members go: destroying a joinable std::thread ends
    // the program.
    ~Pipeline() {
        close();
        join();
    }

    bool tryPush(QByteArray block) {
        std::lock_guard lock(_mutex);
        if (qsizetype(_blocks.size()) >= kMaxQueued) {
            return false;
        }
        _blocks.push_back(std::move(block));
        ++_pushed;
        _changed.notify_all();
        return true;
    }
    // Calls `onRoom` on the interface thread once a slot is free.
    void whenRoom(engine::Deferred<bool> room) {
        // Checked again under the lock, as a slot may have come free since tryPush() failed;
        // storing the waiter regardless could miss that wake-up. Only one waiter is kept, so add()
        // calls must follow one another.
        std::lock_guard lock(_mutex);
        if (qsizetype(_blocks.size()) < kMaxQueued) {
            post(room);
            return;
        }
        _waiting = room;
    }
    // Blocks already queued are still hashed: run() returns only when it has passed them all.
    void close() {
        std::lock_guard lock(_mutex);
        _closed = true;
        _changed.notify_all();
    }
    void join() {
        for (auto& t : _threads) {
            if (t.joinable()) {
                t.join();
            }
        }
    }
    // Call after join(), since the hashers update the digests without the lock. If either digest
    // is empty both are cleared, so a result never carries just one.
    TransferDigest::Result result(qint64 bytes) {
        TransferDigest::Result r;
        r.bytes = bytes;
        r.md5 = _md5.finish();
        r.sha256 = _sha256.finish();
        if (r.md5.isEmpty() || r.sha256.isEmpty()) {
            r.md5.clear();
            r.sha256.clear();
        }
        return r;
    }

private:
    // Queued to the application object's thread, so the waiting coroutine does not resume on a
    // hasher that holds _mutex.
    static void post(engine::Deferred<bool> room) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [room]() { room.set(true); }, Qt::QueuedConnection);
    }

    void hashPrefix(RunningDigest& digest) {
        if (_prefixBytes <= 0) {
            return;
        }
        // Read back as the transfer writes it: never through a link.
        std::unique_ptr<QFile> opened;
        try {
            opened = openArchiveFileForRead(_prefixPath);
        } catch (const std::exception&) {
            // run() still takes the blocks after a failure, so the queue keeps moving and add() is
            // not left waiting.
            digest.fail();
            return;
        }
        QFile& file = *opened;
        constexpr qint64 kBlock = 1 << 20;
        QByteArray buffer(kBlock, Qt::Uninitialized);
        qint64 left = _prefixBytes;
        while (left > 0) {
            const qint64 n = file.read(buffer.data(), std::min(left, kBlock));
            if (n <= 0) {
                digest.fail(); // shorter than it was: these are not the bytes
                return;
            }
            digest.update(buffer.constData(), n);
            left -= n;
        }
    }

    void run(int hasher, RunningDigest& digest) {
        hashPrefix(digest);
        qint64 next = 0;
        for (;;) {
            QByteArray block;
            {
                std::unique_lock lock(_mutex);
                _changed.wait(lock, [&] { return next < _pushed || _closed; });
                if (next >= _pushed) {
                    return; // closed and all hashed
                }
                // _blocks starts at block number _dropped: with next 7 and _dropped 5, this is the
                // third entry. It cannot have been popped, as that needs both hashers past it.
                block = _blocks[size_t(next - _dropped)];
            }
            // Hashed outside the lock, so the other hasher and tryPush() can go on meanwhile.
            digest.update(block.constData(), block.size());
            block = QByteArray();
            std::lock_guard lock(_mutex);
            _passed[hasher] = ++next;
            // The slower hasher decides: with _passed at 5 and 3 and _dropped at 2, one block
            // goes.
            while (!_blocks.empty() && _dropped < std::min(_passed[0], _passed[1])) {
                _blocks.pop_front();
                ++_dropped;
            }
            if (_waiting && qsizetype(_blocks.size()) < kMaxQueued) {
                post(*std::exchange(_waiting, std::nullopt));
            }
        }
    }

    const QString _prefixPath;
    const qint64 _prefixBytes;
    RunningDigest _md5;
    RunningDigest _sha256;
    std::mutex _mutex;
    std::condition_variable _changed;
    std::deque<QByteArray> _blocks;
    qint64 _pushed = 0;
    qint64 _dropped = 0;
    qint64 _passed[2] = {0, 0};
    bool _closed = false;
    std::optional<engine::Deferred<bool>> _waiting;
    std::thread _threads[2];
};

TransferDigest::TransferDigest(QString prefixPath, qint64 prefixBytes)
    : _pipeline(std::make_shared<Pipeline>(std::move(prefixPath), prefixBytes))
    , _bytes(prefixBytes) {}

TransferDigest::~TransferDigest() {
    if (_pipeline) {
        // Joining would block the interface thread: let a worker do it.
        _pipeline->close();
        auto pipeline = std::move(_pipeline);
        ioThreadPool().start([pipeline]() { pipeline->join(); });
    }
}

QCoro::Task<void> TransferDigest::add(QByteArray block) {
    const qint64 length = block.size();
    if (length == 0) {
        co_return;
    }
    auto pipeline = _pipeline;
    // A wake-up only says that there was room, so the push is tried again.
    while (!pipeline->tryPush(block)) {
        engine::Deferred<bool> room;
        pipeline->whenRoom(room);
        co_await room;
    }
    // Counted once the queue has accepted it, so bytes() covers only what the hashers will get.
    _bytes += length;
}

QCoro::Task<TransferDigest::Result> TransferDigest::finish() {
    // Taken out first: a second call finds null and throws, and the destructor has nothing left to
    // close.
    auto pipeline = std::exchange(_pipeline, nullptr);
    if (!pipeline) {
        throw AppError(QStringLiteral("The digests were already taken"));
    }
    const qint64 bytes = _bytes;
    Result result = co_await runOnIoThread([pipeline, bytes]() {
        pipeline->close();
        pipeline->join();
        return pipeline->result(bytes);
    });
    co_return result;
}

} // namespace stowline
