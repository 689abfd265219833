/*
 * Reads meetings and their files from JSON and keeps each meeting in one reference-counted block.
 * fromJson fills a Fields value, the constructor puts the files into archive order, and Data::make
 * measures the texts, allocates once and fills the block. File kinds and hosts come from
 * process-wide tables guarded by a mutex, and the block holds a count on those it uses. Accessors
 * rebuild strings and files from the block, whose contents stay as made while its count changes.
 * The last record to let go destroys the block and gives its counts back.
 */
#include "catalogue/zoom_records.h"

#include "base/app_error.h"
#include "catalogue/recording_file_type_helper.h"
#include "catalogue/zoom_values.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonValue>
#include <QMutex>
#include <QVarLengthArray>

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>

namespace stowline {

namespace {

// A missing key reads as undefined and an explicit null as null; both mean that nothing was given.
bool isAbsent(const QJsonValue& v) {
    return v.isUndefined() || v.isNull();
}

QString textOr(const QJsonValue& v, const QString& fallback) {
    return zoomTextOr(ZoomValue::of(v), fallback);
}

qint64 sizeOf(const QJsonValue& v) {
    return zoomSize(ZoomValue::of(v));
}

} // namespace

QString ZoomRecordingFile::_fileTypeToRecordingType(const QString& fileType) {
    const QString t = fileType.toUpper();
    if (t == u"M4A") {
        return QStringLiteral("audio_only");
    }
    if (t == u"VTT") {
        return QStringLiteral("vtt");
    }
    if (t == u"TRANSCRIPT") {
        return QStringLiteral("transcript");
    }
    if (t == u"CHAT") {
        return QStringLiteral("chat_file");
    }
    if (t == u"CC") {
        return QStringLiteral("closed_caption");
    }
    if (t == u"POLL") {
        return QStringLiteral("poll");
    }
    if (t == u"TIMELINE") {
        return QStringLiteral("timeline");
    }
    // MP4 ends up here, and so does a file type not named above.
    return QStringLiteral("shared_screen_with_speaker_view");
}

ZoomRecordingFile ZoomRecordingFile::fromJson(const QJsonObject& json) {
    Fields f;
    f.id = textOr(json.value(u"id"), QString());
    f.recordingType = textOr(json.value(u"recording_type"), QString());
    if (f.recordingType.isEmpty()) {
        f.recordingType =
            _fileTypeToRecordingType(textOr(json.value(u"file_type"), QStringLiteral("MP4")));
    }
    // Lower-casing lets "MP4" and "mp4" share one FileKind; the recording type above keeps its
    // case.
    f.fileExtension = textOr(json.value(u"file_extension"), QStringLiteral("mp4")).toLower();
    f.fileSize = sizeOf(json.value(u"file_size"));
    f.status = textOr(json.value(u"status"), QString());
    return ZoomRecordingFile(std::move(f));
}

namespace {

// The archive rank of a recording type. A listing holds a handful of types
// over and over: the ranks found last are kept (per thread, as pages are read
// on worker threads).
int rankOf(const QString& type) {
    struct Known {
        QString type;
        int rank;
    };
    thread_local QList<Known> known;
    for (const Known& k : known) {
        if (k.type == type) {
            return k.rank;
        }
    }
    const int rank = RecordingFileTypeHelper::sortRank(type);
    // The oldest entry goes first, even if it was just used, as a hit does not move an entry. A
    // lookup thus scans at most 32 entries.
    if (known.size() >= 32) {
        known.removeFirst();
    }
    known.append({type, rank});
    return rank;
}

} // namespace

// ---- the compact form ----

namespace {

// What files of one kind share: their recording type, extension and status.
struct FileKind : QSharedData {
    QString recordingType;
    QString fileExtension;
    QString status;
};

// A host's ID and address, shared by the host's meetings.
struct HostNames : QSharedData {
    QString id;
    QString email;
};

template <typename T> const T* hold(const T* shared) {
    if (shared != nullptr) {
        shared->ref.ref();
    }
    return shared;
}

// deref() returns false when the count reaches zero, so the holder that drops the last count
// deletes the value.
template <typename T> void release(const T* shared) {
    if (shared != nullptr && !shared->ref.deref()) {
        delete shared;
    }
}

// One table per process of the values that repeat, each held by the table
// (for good) and by every record that uses it. Bounded: past `limit` values,
// a new one is made for its record alone, so an answer with ever-new values
// cannot grow the table without end.
template <typename T> class SharedValues {
public:
    explicit SharedValues(qsizetype limit)
        : _limit(limit) {}

    // The returned pointer already carries a count for the caller, who must give it back with
    // release(). `make` runs only on a miss, and under the lock, so two threads cannot both add
    // the same key.
    template <typename Make> const T* get(const QString& key, Make make) {
        QMutexLocker lock(&_mutex);
        if (const auto found = _values.constFind(key); found != _values.cend()) {
            return hold(found.value());
        }
        T* value = new T(make());
        // A kept value starts with two counts, the table's and the record's, so it outlives its
        // records. Past the limit it gets only the record's and is deleted with its last holder.
        if (_values.size() < _limit) {
            value->ref.ref(); // the table's
            _values.insert(key, value);
        }
        value->ref.ref(); // the record's
        return value;
    }

private:
    qsizetype _limit;
    QMutex _mutex;
    QHash<QString, const T*> _values;
};

const FileKind* fileKindOf(const ZoomRecordingFile& file) {
    static SharedValues<FileKind> kinds(4096);
    const QString type = file.recordingType();
    const QString extension = file.fileExtension();
    const QString status = file.status();
    // The zero character marks where each part ends: "a" with "bc" and "ab" with "c" would
    // otherwise give the same key.
    const QString key = type + QChar(0) + extension + QChar(0) + status;
    return kinds.get(key, [&] {
        FileKind kind;
        kind.recordingType = type;
        kind.fileExtension = extension;
        kind.status = status;
        return kind;
    });
}

const HostNames* hostOf(const QString& id, const QString& email) {
    // A meeting without a host takes no table entry; hostId() and hostEmail() turn the null back
    // into empty strings.
    if (id.isEmpty() && email.isEmpty()) {
        return nullptr;
    }
    static SharedValues<HostNames> hosts(100'000);
    return hosts.get(id + QChar(0) + email, [&] {
        HostNames names;
        names.id = id;
        names.email = email;
        return names;
    });
}

// A text's end in the block, with its form in the top bit.
constexpr quint32 kWide = 0x8000'0000u; // UTF-16 (else one byte a character)
// The low 31 bits hold the offset: a UTF-16 text that ends at byte 12 is stored as 0x8000000c.
constexpr quint32 kEndMask = ~kWide;

// The form depends on the characters alone, so equal texts get the same form and their keys can be
// compared byte by byte. An empty text counts as narrow.
bool isNarrow(const QString& text) {
    return std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() < 0x100; });
}

// The meeting's texts in their order: ID, UUID, topic, then each file's ID.
enum Text { idText = 0, uuidText = 1, topicText = 2, firstFileText = 3 };

} // namespace

// The record's one block: this header, then the files' kinds and sizes, the
// texts' ends, and the texts' bytes.
struct ZoomMeetingRecord::Data {
    // Counts the records that point to this block; make() hands it out at one.
    mutable QAtomicInt ref;
    quint32 fileCount = 0;
    QDateTime startTime;
    qint64 totalSize = 0;
    const HostNames* host = nullptr; // held; null: none given

    // The arrays follow the header with no gaps, and each accessor starts where the one before it
    // ends. With 8-byte pointers, two files take 16 bytes of kinds, 16 of sizes and 20 of ends
    // (five texts), so the texts begin 52 bytes after the header. A change of order or element
    // type must be made in headBytes() too.
    const FileKind** kinds() { return reinterpret_cast<const FileKind**>(this + 1); }
    const FileKind* const* kinds() const {
        return reinterpret_cast<const FileKind* const*>(this + 1);
    }
    qint64* sizes() { return reinterpret_cast<qint64*>(kinds() + fileCount); }
    const qint64* sizes() const { return reinterpret_cast<const qint64*>(kinds() + fileCount); }
    quint32* ends() { return reinterpret_cast<quint32*>(sizes() + fileCount); }
    const quint32* ends() const { return reinterpret_cast<const quint32*>(sizes() + fileCount); }
    char* bytes() { return reinterpret_cast<char*>(ends() + firstFileText + fileCount); }
    const char* bytes() const {
        return reinterpret_cast<const char*>(ends() + firstFileText + fileCount);
    }
    quint32 textCount() const { return firstFileText + fileCount; }
    // The ends are running totals, so the last one is the length of all texts. There are at least
    // three texts, so the index cannot fall below zero.
    quint32 byteCount() const { return ends()[textCount() - 1] & kEndMask; }

    static size_t headBytes(quint32 files) {
        return sizeof(Data) + files * (sizeof(const FileKind*) + sizeof(qint64)) +
               (firstFileText + files) * sizeof(quint32);
    }

    static Data* make(const Fields& f) {
        const auto files = quint32(f.recordingFiles.size());
        QVarLengthArray<const QString*, 16> texts{&f.id, &f.uuid, &f.topic};
        QVarLengthArray<QString, 8> fileIds;
        for (const ZoomRecordingFile& file : f.recordingFiles) {
            fileIds.append(file.id());
        }
        // Pointers are taken only once fileIds is complete, since an append that outgrows its
        // buffer moves the strings.
        for (const QString& id : std::as_const(fileIds)) {
            texts.append(&id);
        }
        QVarLengthArray<bool, 16> narrow;
        size_t textBytes = 0;
        for (const QString* text : std::as_const(texts)) {
            narrow.append(isNarrow(*text));
            // "abc" takes 3 bytes. "Łódź" takes 8, as one character above 0xff puts the whole text
            // in UTF-16.
            textBytes += size_t(text->size()) * (narrow.last() ? 1 : 2);
        }
        // An end must leave the top bit free for kWide. The check comes before the allocation and
        // before any shared count is taken, so there is nothing to undo.
        if (textBytes > kEndMask) {
            throw std::length_error("a meeting's texts are too long");
        }
        void* block = ::operator new(headBytes(files) + textBytes);
        Data* d = new (block) Data;
        // Must be set before the arrays are touched: sizes(), ends() and bytes() work out their
        // places from it.
        d->fileCount = files;
        d->startTime = f.startTime;
        d->totalSize = f.totalSize;
        d->host = hostOf(f.hostId, f.hostEmail);
        for (quint32 i = 0; i < files; ++i) {
            const ZoomRecordingFile& file = f.recordingFiles.at(i);
            // Each file takes its own count, even when two files share a kind; destroy() gives
            // back one per file.
            d->kinds()[i] = fileKindOf(file);
            d->sizes()[i] = file.fileSize();
        }
        char* out = d->bytes();
        quint32 end = 0;
        // Texts are laid end to end without terminators. With the ID "123", the UUID "ab==" and
        // the topic "Łódź", the ends are 3, 7 and 15, the last with kWide set.
        for (qsizetype i = 0; i < texts.size(); ++i) {
            const QString& text = *texts.at(i);
            if (narrow.at(i)) {
                for (const QChar c : text) {
                    *out++ = char(uchar(c.unicode()));
                }
                end += quint32(text.size());
                d->ends()[i] = end;
            } else {
                const size_t n = size_t(text.size()) * 2;
                // Copied as bytes because a wide text may start at an odd offset, such as 7 above,
                // where a 16-bit write would be misaligned.
                std::memcpy(out, text.utf16(), n);
                out += n;
                end += quint32(n);
                d->ends()[i] = end | kWide;
            }
        }
        // Relaxed order is enough, as no other thread can see the block yet.
        d->ref.storeRelaxed(1);
        return d;
    }

    static void destroy(const Data* d) {
        // The counts go back first, while the header that holds fileCount is still alive. The
        // block came from raw operator new, so the destructor call and the freeing are separate
        // steps.
        for (quint32 i = 0; i < d->fileCount; ++i) {
            release(d->kinds()[i]);
        }
        release(d->host);
        d->~Data();
        ::operator delete(const_cast<Data*>(d));
    }

    ZoomMeetingRecord::TextKey key(quint32 which) const {
        const quint32 begin = which == 0 ? 0 : ends()[which - 1] & kEndMask;
        const quint32 end = ends()[which] & kEndMask;
        // The flag is part of the key because bytes alone can clash: a narrow "AB" is 41 42, and
        // so is U+4241 in little-endian UTF-16.
        return {QByteArrayView(bytes() + begin, qsizetype(end - begin)),
                (ends()[which] & kWide) != 0};
    }

    QString text(quint32 which) const {
        const quint32 begin = which == 0 ? 0 : ends()[which - 1] & kEndMask;
        const quint32 end = ends()[which] & kEndMask;
        const char* from = bytes() + begin;
        if ((ends()[which] & kWide) == 0) {
            return QString::fromLatin1(from, qsizetype(end - begin));
        }
        // Two bytes make one character. The copy goes into the new string's own aligned memory, as
        // `from` may be at an odd address.
        QString text(qsizetype(end - begin) / 2, Qt::Uninitialized);
        std::memcpy(text.data(), from, end - begin);
        return text;
    }
};

// Gives the shared block of a record with no files, no host and three empty texts, built on the
// first call. Its first count belongs to no record, so the destructor never sees it reach zero.
ZoomMeetingRecord::Data* ZoomMeetingRecord::empty() {
    // Held for good by this function: never freed.
    static Data* const none = Data::make(Fields{});
    return none;
}

ZoomMeetingRecord::ZoomMeetingRecord()
    : _d(empty()) {
    _d->ref.ref();
}

ZoomMeetingRecord::ZoomMeetingRecord(const ZoomMeetingRecord& other) noexcept
    : _d(other._d) {
    _d->ref.ref();
}

ZoomMeetingRecord& ZoomMeetingRecord::operator=(const ZoomMeetingRecord& other) noexcept {
    // The copy takes its count before the old block is let go, which keeps self-assignment
    // correct. The old block's count is dropped when `copy` goes out of scope.
    ZoomMeetingRecord copy(other);
    std::swap(_d, copy._d);
    return *this;
}

ZoomMeetingRecord::ZoomMeetingRecord(ZoomMeetingRecord&& other) noexcept
    : _d(std::exchange(other._d, empty())) {
    // `other` now points to the empty block and will drop a count in its destructor, so it needs
    // one here.
    other._d->ref.ref();
}

ZoomMeetingRecord& ZoomMeetingRecord::operator=(ZoomMeetingRecord&& other) noexcept {
    // No count changes: `other` takes over this record's former block and holds it until it is
    // destroyed or assigned to.
    std::swap(_d, other._d);
    return *this;
}

ZoomMeetingRecord::~ZoomMeetingRecord() {
    if (!_d->ref.deref()) {
        Data::destroy(_d);
    }
}

QString ZoomMeetingRecord::text(int which) const {
    return _d->text(quint32(which));
}

QString ZoomMeetingRecord::id() const {
    return text(idText);
}

QString ZoomMeetingRecord::uuid() const {
    return text(uuidText);
}

QString ZoomMeetingRecord::topic() const {
    return text(topicText);
}

ZoomMeetingRecord::TextKey ZoomMeetingRecord::idKey() const {
    return _d->key(idText);
}

ZoomMeetingRecord::TextKey ZoomMeetingRecord::uuidKey() const {
    return _d->key(uuidText);
}

QDateTime ZoomMeetingRecord::startTime() const {
    return _d->startTime;
}

qint64 ZoomMeetingRecord::totalSize() const {
    return _d->totalSize;
}

qsizetype ZoomMeetingRecord::fileCount() const {
    return qsizetype(_d->fileCount);
}

ZoomRecordingFile ZoomMeetingRecord::file(qsizetype index) const {
    // Checked in debug builds only; elsewhere a wrong index would read outside the arrays.
    Q_ASSERT(index >= 0 && index < fileCount());
    const FileKind* kind = _d->kinds()[index];
    // Only the ID is built anew from the block; the kind's three strings are shared copies.
    return ZoomRecordingFile({.id = text(firstFileText + int(index)),
                              .recordingType = kind->recordingType,
                              .fileExtension = kind->fileExtension,
                              .fileSize = _d->sizes()[index],
                              .status = kind->status});
}

QString ZoomMeetingRecord::hostId() const {
    return _d->host != nullptr ? _d->host->id : QString();
}

QString ZoomMeetingRecord::hostEmail() const {
    return _d->host != nullptr ? _d->host->email : QString();
}

qsizetype ZoomMeetingRecord::compactBytes() const {
    // Leaves out the shared kinds and host, which belong to no single record.
    return qsizetype(Data::headBytes(_d->fileCount) + _d->byteCount());
}

ZoomMeetingRecord::Fields ZoomMeetingRecord::fields() const {
    return Fields{.id = id(),
                  .uuid = uuid(),
                  .topic = topic(),
                  .startTime = startTime(),
                  .totalSize = totalSize(),
                  .recordingFiles = recordingFiles().toList(),
                  .hostId = hostId(),
                  .hostEmail = hostEmail()};
}

QList<ZoomRecordingFile> ZoomRecordingFiles::toList() const {
    QList<ZoomRecordingFile> files;
    files.reserve(size());
    for (qsizetype i = 0; i < size(); ++i) {
        files.append(at(i));
    }
    return files;
}

// The tag is the caller's word that the files are already in archive order, so no ranks are looked
// up.
ZoomMeetingRecord::ZoomMeetingRecord(Fields fields, Sorted)
    : _d(Data::make(fields)) {}

ZoomMeetingRecord ZoomMeetingRecord::withHost(QString hostId, QString hostEmail) && {
    // The block may be shared with other records, so it is not edited: the values are unpacked and
    // a new block is made. The files come out in archive order, which is why Sorted applies.
    Fields f = fields();
    f.hostId = std::move(hostId);
    f.hostEmail = std::move(hostEmail);
    return ZoomMeetingRecord(std::move(f), Sorted{});
}

ZoomMeetingRecord::ZoomMeetingRecord(Fields fields)
    : _d(nullptr) {
    auto& files = fields.recordingFiles;
    if (files.size() >= 2) {
        // A stable insertion sort on ranks read once per file: a meeting has
        // a few files, mostly in order already.
        QVarLengthArray<int, 16> ranks;
        ranks.reserve(files.size());
        bool sorted = true;
        for (const ZoomRecordingFile& file : std::as_const(files)) {
            ranks.append(rankOf(file.recordingType()));
            // Each rank is compared with the one before it, so a list already in order skips the
            // sort.
            sorted = sorted && (ranks.size() < 2 || ranks[ranks.size() - 2] <= ranks.last());
        }
        if (!sorted) {
            for (qsizetype i = 1; i < files.size(); ++i) {
                // Strictly greater, so files of equal rank never pass each other. Ranks 3, 1, 3, 2
                // become 1, 3, 3, 2 and then 1, 2, 3, 3, with both 3s in their first order.
                for (qsizetype j = i; j > 0 && ranks[j - 1] > ranks[j]; --j) {
                    std::swap(ranks[j - 1], ranks[j]);
                    // The files move in step with their ranks, so that ranks[j] still belongs to
                    // file j.
                    files.swapItemsAt(j - 1, j);
                }
            }
        }
    }
    _d = Data::make(fields);
}

ZoomMeetingRecord ZoomMeetingRecord::fromJson(const QJsonObject& json) {
    Fields f;
    f.id = textOr(json.value(u"id"), QString());
    // A meeting without a UUID takes its ID instead, so the UUID is empty only if the ID is too or
    // an empty text was read.
    f.uuid = textOr(json.value(u"uuid"), f.id);
    f.topic = textOr(json.value(u"topic"), QStringLiteral("Zoom Cloud Recording"));
    f.startTime = zoomTime(ZoomValue::of(json.value(u"start_time")));
    f.totalSize = sizeOf(json.value(u"total_size"));
    f.hostId = textOr(json.value(u"host_id"), QString());
    f.hostEmail = textOr(json.value(u"host_email"), QString());

    const QJsonValue files = json.value(u"recording_files");
    // A missing or null list gives a meeting with no files. Another type that is not an array is
    // an error, as are elements that are not objects: one bad element fails the whole meeting.
    if (!isAbsent(files)) {
        if (!files.isArray()) {
            throw AppError(QStringLiteral("Unexpected recording listing: \"recording_files\" is "
                                          "not a list"));
        }
        const QJsonArray list = files.toArray();
        f.recordingFiles.reserve(list.size());
        for (const QJsonValue& element : list) {
            if (!element.isObject()) {
                throw AppError(QStringLiteral("Unexpected recording listing: a recording file "
                                              "is not an object"));
            }
            f.recordingFiles.append(ZoomRecordingFile::fromJson(element.toObject()));
        }
    }
    // The files are still in the listing's order here; this constructor sorts them.
    return ZoomMeetingRecord(std::move(f));
}

} // namespace stowline
