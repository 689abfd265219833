/*
 * Checks a meeting's archived files by hashing their content and judging size and digests against
 * what is expected. verifyMeeting works out the paths and recorded digests, then awaits verifyFile
 * for one file at a time; that runs verifyFileBlocking on a pool thread, which opens the file and
 * hands it to digestStream. For longer streams digestStream reads on its own thread and passes
 * blocks through a BlockRing to two hashing threads. Trouble with a file comes back as a result
 * with a message, while cancellation, signalled through the shared AuditProgress, leaves
 * verifyFile and verifyMeeting as an exception.
 */
#include "audit/file_integrity_service.h"
#include "base/app_error.h"
#include "base/checksum_files.h"
#include "base/running_digest.h"
#include "catalogue/archive_path_layout.h"
#include "catalogue/archived_file.h"
#include "catalogue/zoom_records.h"
#include "platform/guarded_folder.h"
#include "platform/platform_error.h"

#include <QByteArray>
#include <QCoroFuture>
#include <QFile>
#include <QFileInfo>
#include <QIODevice>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace stowline {

namespace {

// Reads until `capacity` bytes are in `buffer` or the stream ends. Returns the
// bytes read, or -1 on a read error.
qint64 fillBlock(QIODevice& device, char* buffer, qint64 capacity) {
    // A single read may return less than was asked for, and digestStream takes a short block to be
    // the last one. With a capacity of 4096, reads of 3000 and 1096 bytes must therefore count as
    // one full block.
    qint64 filled = 0;
    while (filled < capacity) {
        const qint64 n = device.read(buffer + filled, capacity - filled);
        if (n < 0) {
            return -1;
        }
        if (n == 0) {
            break;
        }
        filled += n;
    }
    return filled;
}

// The text ends up at the end of readFailure's message, so it must not be empty.
QString readErrorText(const QIODevice& device) {
    const QString text = device.errorString();
    return text.isEmpty() ? QStringLiteral("Unknown error") : text;
}

// A small ring of shared blocks: one reader fills them in order, two hashers
// consume every block; a slot is refilled only after both have passed it.
class BlockRing {
public:
    // Sizes `_consumed`. acquireSlot names entries 0 and 1 itself, so a further hasher needs a
    // change there too.
    static constexpr int hasherCount = 2;

    // The buffers start uninitialised: a hasher reads only the `length` bytes the reader has
    // published. All slots are allocated up front, so eight slots of 1 MiB take 8 MiB.
    BlockRing(int slotCount, qint64 blockSize)
        : _slots(slotCount)
        , _length(size_t(slotCount), 0) {
        _data.reserve(size_t(slotCount));
        for (int i = 0; i < slotCount; ++i) {
            _data.push_back(std::make_unique_for_overwrite<char[]>(size_t(blockSize)));
        }
    }

    // Reader side. The slot for the next block, once both hashers are done
    // with its previous contents.
    char* acquireSlot() {
        std::unique_lock lock(_mutex);
        // The slower hasher decides. With 8 slots and 10 blocks published, block 10 goes into slot
        // 2, which held block 2. If the slower hasher has passed 3 blocks, 10 - 3 = 7 and the slot
        // is free; if it has passed only 2, block 2 is still in use and the reader waits.
        _changed.wait(lock,
                      [this] { return _produced - std::min(_consumed[0], _consumed[1]) < _slots; });
        // The reader fills the slot without the lock. No hasher looks at it before publish raises
        // `_produced`, and until then a second call returns the same slot.
        return _data[size_t(_produced % _slots)].get();
    }
    void publish(qint64 length) {
        {
            // Length and count change under one lock, so a hasher that sees the new count also
            // sees the right length and the bytes written before it.
            std::lock_guard lock(_mutex);
            _length[size_t(_produced % _slots)] = length;
            ++_produced;
        }
        // The reader and both hashers wait on the same condition, so waking just one could pick a
        // thread that cannot go on.
        _changed.notify_all();
    }
    void finish(bool aborted) {
        {
            // Without `aborted` the hashers still work off what was published; with it they return
            // at their next look, leaving blocks unhashed. Either way this call has to come before
            // they are joined, or they would wait for a block that never arrives.
            std::lock_guard lock(_mutex);
            _done = true;
            _aborted = aborted;
        }
        _changed.notify_all();
    }

    // Hasher side: feeds every block, in order, to `digest`.
    void consume(int hasher, RunningDigest& digest) {
        // Number of the next block for this hasher, counted from the start of the stream and not
        // by slot.
        qint64 next = 0;
        for (;;) {
            const char* data = nullptr;
            qint64 length = 0;
            {
                std::unique_lock lock(_mutex);
                _changed.wait(lock, [&] { return next < _produced || _done; });
                // The end of the stream is not enough to stop: with 5 blocks published and `next`
                // at 3, blocks 3 and 4 are still hashed after finish(false).
                if (_aborted || next >= _produced) {
                    return;
                }
                data = _data[size_t(next % _slots)].get();
                length = _length[size_t(next % _slots)];
            }
            // Hashing runs outside the lock so that both hashers can work at once. The block
            // cannot be overwritten meanwhile, because `_consumed` for this hasher does not count
            // it yet.
            digest.update(data, length);
            {
                std::lock_guard lock(_mutex);
                // This gives the slot up; moving it before the update would let the reader refill
                // a block that is still being hashed.
                _consumed[hasher] = ++next;
            }
            _changed.notify_all();
        }
    }

private:
    const int _slots;
    std::vector<std::unique_ptr<char[]>> _data;
    std::vector<qint64> _length;
    std::mutex _mutex;
    std::condition_variable _changed;
    // Both counts run on for the whole stream; the slot is found by taking them modulo `_slots`.
    qint64 _produced = 0;
    qint64 _consumed[hasherCount] = {0, 0};
    bool _done = false;
    bool _aborted = false;
};

// How many blocks the reader may be ahead of the slower hasher.
constexpr int ringSlots = 8;

// A file that could not be checked: nothing read, no digests.
FileIntegrityResult unchecked(const QString& path, qint64 expectedSize, const QString& fileName,
                              bool exists, QString message) {
    return FileIntegrityResult({
        .fileName = fileName,
        .filePath = path,
        .expectedSize = expectedSize,
        .actualSize = 0,
        .md5 = {},
        .sha256 = {},
        .exists = exists,
        .sizeMatches = false,
        .isVerified = false,
        .message = std::move(message),
    });
}

// Sets `exists`, so that verifyMeeting does not note an unreadable file as missing.
FileIntegrityResult readFailure(const QString& path, qint64 expectedSize, const QString& fileName,
                                const QString& error) {
    return unchecked(path, expectedSize, fileName, true,
                     u"Error reading file during hash calculation: " + error);
}

} // namespace

StreamDigest digestStream(QIODevice& device, qint64 blockSize, AuditProgress* progress) {
    // A zero, negative or tiny size becomes 4096.
    blockSize = std::max<qint64>(blockSize, 4096);
    StreamDigest result;
    RunningDigest md5(RunningDigest::Md5);
    RunningDigest sha256(RunningDigest::Sha256);

    BlockRing ring(ringSlots, blockSize);
    // The first block is read straight into the ring, so it can be published without copying if
    // the stream turns out to be longer.
    char* first = ring.acquireSlot();
    const qint64 firstLength = fillBlock(device, first, blockSize);
    if (firstLength < 0) {
        result.error = readErrorText(device);
        return result;
    }
    result.bytes = firstLength;
    if (progress) {
        progress->bytesHashed += firstLength;
    }

    // With 1 MiB blocks, a stream of 1 MiB less one byte is hashed right here. One of exactly 1
    // MiB fills the block and takes the threaded path, where the next read returns 0 and ends the
    // loop.
    if (firstLength < blockSize) {
        // The whole stream fits in one block: not worth two threads.
        md5.update(first, firstLength);
        sha256.update(first, firstLength);
    } else {
        ring.publish(firstLength);
        // Each thread has its own hasher index and digest. This thread leaves both digests alone
        // until the threads are joined.
        std::thread md5Thread([&] { ring.consume(0, md5); });
        std::thread shaThread([&] { ring.consume(1, sha256); });
        bool failed = false;
        for (;;) {
            // Waits here when the hashers fall a full ring behind, which is what bounds the
            // memory.
            char* slot = ring.acquireSlot();
            const qint64 n = fillBlock(device, slot, blockSize);
            if (n < 0) {
                failed = true;
                break;
            }
            // The stream ended exactly on a block boundary; the acquired slot stays unpublished.
            if (n == 0) {
                break;
            }
            ring.publish(n);
            result.bytes += n;
            if (progress) {
                progress->bytesHashed += n;
                // Checked after the block is published, so some published blocks may go unhashed;
                // that does no harm, as a cancelled run returns no digests.
                if (progress->cancelled) {
                    result.cancelled = true;
                    break;
                }
            }
            if (n < blockSize) {
                break;
            }
        }
        // A failed or cancelled run drops the blocks still waiting, since its digests are thrown
        // away anyway.
        ring.finish(failed || result.cancelled);
        // Both joins come before every return below: the threads refer to locals of this function,
        // and destroying a joinable std::thread ends the program.
        md5Thread.join();
        shaThread.join();
        // `bytes` goes back to 0 and `ok` stays false, but what was added to
        // `progress->bytesHashed` is not taken back.
        if (result.cancelled) {
            result.bytes = 0;
            result.error = QStringLiteral("The audit was cancelled");
            return result;
        }
        if (failed) {
            result.bytes = 0;
            result.error = readErrorText(device);
            return result;
        }
    }

    result.md5 = md5.finish();
    result.sha256 = sha256.finish();
    result.ok = !result.md5.isEmpty() && !result.sha256.isEmpty();
    if (!result.ok) {
        result.error = QStringLiteral("The digest could not be computed");
    }
    return result;
}

QString FileIntegrityService::sanitizeFileName(const QString& text) {
    return ArchivePathLayout::sanitizeFileName(text);
}

// verifyMeeting recognises this case by the opening words "content changed", so both texts must
// keep them.
QString FileIntegrityService::contentChangedMessage(bool sha256Differs) {
    return sha256Differs ? QStringLiteral("content changed since download (SHA-256 differs)")
                         : QStringLiteral("content changed since download (MD5 differs)");
}

FileIntegrityResult FileIntegrityService::verifyFileBlocking(const QString& path,
                                                             qint64 expectedSize,
                                                             const QString& fileName,
                                                             AuditProgress* progress,
                                                             const RecordedDigests& recorded) {
    // A folder where the file should be is no archived file either.
    const QFileInfo info(path);
    // Such a path is reported as not existing, which verifyMeeting then notes as missing.
    if (!info.exists() || info.isDir()) {
        return unchecked(path, expectedSize, fileName, false,
                         QStringLiteral("File not found on local storage."));
    }

    // Never through a link, and never a FIFO or device someone put in the
    // file's place (in an archive others may write to, either could make the
    // audit read another file or wait for ever).
    std::unique_ptr<QFile> opened;
    // The folder is opened first and the file by its bare name within it. A PlatformError from
    // either step becomes a result, not an exception for the caller.
    try {
        opened = platform::GuardedFolder::open(info.absolutePath()).openForRead(info.fileName());
    } catch (const platform::PlatformError& e) {
        return readFailure(path, expectedSize, fileName, e.message());
    }
    QFile& file = *opened;
    const StreamDigest digest = digestStream(file, 1 << 20, progress);
    if (!digest.ok) {
        return readFailure(path, expectedSize, fileName, digest.error);
    }

    // The size judged is the number of bytes hashed, not what QFileInfo reports, so size and
    // digests describe the same read.
    const qint64 bytes = digest.bytes;
    // The archive's rule, with the content's digests against those recorded
    // at download.
    const ArchivedFile::Verdict verdict =
        ArchivedFile::judge({.kind = ArchivedFile::Evidence::Kind::file,
                             .size = bytes,
                             .listedMd5 = recorded.md5,
                             .listedSha256 = recorded.sha256,
                             .md5 = digest.md5,
                             .sha256 = digest.sha256},
                            expectedSize);
    // Without Zoom's size there is nothing to check the file against: it is
    // described, not verified.
    const bool sizeKnown = verdict != ArchivedFile::Verdict::sizeUnknown;
    // True for changed content as well: there the size agrees and only a digest differs.
    const bool sizeMatches = sizeKnown && verdict != ArchivedFile::Verdict::sizeDiffers;
    const bool contentChanged = verdict == ArchivedFile::Verdict::contentChanged;
    // Recorded digests may be in upper case, while computed ones are lower case. When this is
    // false for changed content, the message names MD5.
    const bool sha256Differs =
        contentChanged && !recorded.sha256.isEmpty() && recorded.sha256.toLower() != digest.sha256;
    // A file of 0 bytes is never verified, whatever the verdict.
    const bool isVerified = verdict == ArchivedFile::Verdict::archived && bytes > 0 &&
                            !digest.md5.isEmpty() && !digest.sha256.isEmpty();
    QString message;
    // Changed content has to be tested first, since its size is known and matches and it would
    // otherwise get the success text.
    if (contentChanged) {
        message = contentChangedMessage(sha256Differs);
    } else if (!sizeKnown) {
        message = u"Size unknown at Zoom: found " + QString::number(bytes) + u" bytes.";
    } else if (sizeMatches && bytes > 0) {
        message = QStringLiteral("100% data and size match with Zoom server original.");
    } else if (sizeMatches) {
        message = QStringLiteral("File is empty (0 bytes).");
    } else {
        message = u"Size mismatch: expected " + QString::number(expectedSize) + u" bytes, found " +
                  QString::number(bytes) + u" bytes.";
    }
    return FileIntegrityResult({
        .fileName = fileName,
        .filePath = path,
        .expectedSize = expectedSize,
        .actualSize = bytes,
        .md5 = digest.md5,
        .sha256 = digest.sha256,
        .exists = true,
        .sizeMatches = sizeMatches,
        .isVerified = isVerified,
        .message = message,
    });
}

QCoro::Task<FileIntegrityResult>
FileIntegrityService::verifyFile(QString path, qint64 expectedSize, QString fileName,
                                 std::shared_ptr<AuditProgress> progress,
                                 RecordedDigests recorded) const {
    // Asked to stop before this file began, so no worker is started.
    if (progress && progress->cancelled) {
        throw AuditCancelled();
    }
    // Named values only around co_await: temporaries inside an awaited
    // expression are not reliably destroyed once by every compiler we build with.
    const auto job = [path, expectedSize, fileName, progress, recorded] {
        // Anything thrown while checking becomes this file's result, so one bad file does not end
        // the audit of the others.
        try {
            // The raw pointer stays valid because the job holds its own copy of the shared_ptr.
            return verifyFileBlocking(path, expectedSize, fileName, progress.get(), recorded);
        } catch (const std::exception& e) {
            return readFailure(path, expectedSize, fileName, QString::fromLocal8Bit(e.what()));
        }
    };
    QFuture<FileIntegrityResult> future = QtConcurrent::run(job);
    FileIntegrityResult result = co_await future;
    if (progress) {
        // A cancelled file has no digests; it is not reported at all.
        if (progress->cancelled) {
            // This also drops a file that was hashed to its end just before the request arrived.
            throw AuditCancelled();
        }
        // Missing and unreadable files count too.
        ++progress->filesChecked;
    }
    co_return result;
}

// The parameters are taken by value because the coroutine outlives the call that started it and
// uses them after each co_await. A cancellation passes through from verifyFile, and then there is
// no report at all.
QCoro::Task<MeetingIntegrityReport>
FileIntegrityService::verifyMeeting(ZoomMeetingRecord meeting, QString archiveFolder,
                                    std::shared_ptr<AuditProgress> progress,
                                    RemoteCopyCheck remote) const {
    const QChar sep = ArchivePathLayout::nativeSeparator();
    const QString folder = ArchivePathLayout::meetingFolderPath(archiveFolder, meeting, sep);

    // The lists the backup wrote in the folder (small files; read off this thread).
    const auto readLists = [folder] {
        return std::pair(ChecksumFiles::read(folder, ChecksumFiles::kMd5Name),
                         ChecksumFiles::read(folder, ChecksumFiles::kSha256Name));
    };
    QFuture<std::pair<QHash<QString, QString>, QHash<QString, QString>>> listsRead =
        QtConcurrent::run(readLists);
    const auto lists = co_await listsRead;
    // A name that is not in a list gives an empty digest, meaning none was recorded.
    const auto recordedFor = [&lists](const QString& name) {
        return RecordedDigests{lists.first.value(name), lists.second.value(name)};
    };

    QList<FileIntegrityResult> results;
    // A meeting without recording files is still checked, through one placeholder file measured
    // against the meeting's total size.
    if (meeting.recordingFiles().isEmpty()) {
        const QString name = ArchivePathLayout::placeholderFileName(meeting.id());
        const QString path = folder + sep + name;
        FileIntegrityResult result =
            co_await verifyFile(path, meeting.totalSize(), name, progress, recordedFor(name));
        results.append(std::move(result));
    } else {
        for (const ZoomRecordingFile& file : meeting.recordingFiles()) {
            const QString name = ArchivePathLayout::fileName(file);
            const QString path = folder + sep + name;
            const qint64 expected = ArchivedFile::expectedSize(meeting, file.fileSize());
            FileIntegrityResult result =
                co_await verifyFile(path, expected, name, progress, recordedFor(name));
            results.append(std::move(result));
        }
    }

    // all_of is true for an empty list, so that case is excluded separately.
    bool isEligible =
        !results.isEmpty() &&
        std::all_of(results.cbegin(), results.cend(), [](const auto& r) { return r.isVerified(); });
    QStringList remoteNotes;
    // Off-site copies are asked about only once every local file has verified, because a local
    // failure already settles the matter.
    if (isEligible && remote) {
        for (const FileIntegrityResult& r : std::as_const(results)) {
            QString why;
            try {
                why = co_await remote(r.filePath(), r.actualSize(), r.md5(), r.sha256());
            } catch (const std::exception& e) {
                // A check that throws counts against eligibility like one that reports a reason,
                // and the remaining files are still asked about.
                why = errorText(e);
            }
            if (!why.isEmpty()) {
                remoteNotes.append(u"File \"" + r.fileName() + u"\": off-site copy: " + why);
            }
        }
        isEligible = remoteNotes.isEmpty();
    }
    QStringList notes;
    // Needs its own case: every file verified locally here, so the per-file notes below would find
    // nothing to say.
    if (!remoteNotes.isEmpty()) {
        notes = remoteNotes;
    } else if (isEligible) {
        notes.append(u"All " + QString::number(results.size()) +
                     u" files verified with matching byte sizes, MD5, and SHA-256.");
        if (remote) {
            notes.append(u"Off-site copies verified by size and recorded digests."_qs);
        }
    } else {
        for (const FileIntegrityResult& r : std::as_const(results)) {
            // The order of these tests matters. A missing file has size 0 and no size match, so
            // one expected to have 500 bytes would otherwise be noted as a discrepancy of 0 vs
            // 500.
            if (!r.exists()) {
                notes.append(u"File \"" + r.fileName() + u"\" is missing from local storage.");
            } else if (r.expectedSize() <= 0) {
                notes.append(u"File \"" + r.fileName() + u"\": size unknown at Zoom.");
            } else if (r.sizeMatches() && r.message().startsWith(u"content changed")) {
                // Relies on the opening words that contentChangedMessage gives its texts.
                notes.append(u"File \"" + r.fileName() + u"\": " + r.message() + u'.');
            } else if (!r.sizeMatches()) {
                notes.append(u"File \"" + r.fileName() + u"\" has size discrepancy (" +
                             QString::number(r.actualSize()) + u" vs " +
                             QString::number(r.expectedSize()) + u" bytes).");
            }
        }
    }

    co_return MeetingIntegrityReport({
        .meetingId = meeting.id(),
        .topic = meeting.topic(),
        .startTime = meeting.startTime(),
        .totalSize = meeting.totalSize(),
        .files = results,
        .isEligible = isEligible,
        .notes = notes,
        .uuid = meeting.uuid(),
    });
}

// Works on a copy: this report stays as it was, and in the new one the files keep their own
// verified flags.
MeetingIntegrityReport
MeetingIntegrityReport::heldBackBy(const MeetingIntegrityReport& retained) const {
    Fields fields = _f;
    fields.isEligible = false;
    fields.heldBack = true;
    const QString started = retained.startTime().isValid()
                                ? retained.startTime().toString(Qt::ISODate)
                                : QStringLiteral("start unknown");
    // Goes in front of the existing notes, so the earlier note that all files verified still
    // follows it.
    fields.notes.prepend(u"Held back: meeting ID " + _f.meetingId +
                         u" also has a recording that must be retained (started " + started +
                         u", UUID " + retained.uuid() + u").");
    return MeetingIntegrityReport(std::move(fields));
}

} // namespace stowline
