#include "catalogue/zoom_records.h"

#include "base/app_error.h"
#include "catalogue/recording_file_type_helper.h"
#include "catalogue/zoom_values.h"

#include <QJsonArray>
#include <QJsonValue>
#include <QVarLengthArray>

#include <algorithm>

namespace stowline {

namespace {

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
    if (known.size() >= 32) {
        known.removeFirst();
    }
    known.append({type, rank});
    return rank;
}

} // namespace

ZoomMeetingRecord::ZoomMeetingRecord(Fields fields, Sorted)
    : _d(new Data(std::move(fields))) {}

QExplicitlySharedDataPointer<const ZoomMeetingRecord::Data> ZoomMeetingRecord::empty() {
    static const QExplicitlySharedDataPointer<const Data> none(new Data(Fields{}));
    return none;
}

ZoomMeetingRecord ZoomMeetingRecord::withHost(QString hostId, QString hostEmail) && {
    Fields f = _d->f; // shares every value
    f.hostId = std::move(hostId);
    f.hostEmail = std::move(hostEmail);
    _d = empty();
    return ZoomMeetingRecord(std::move(f), Sorted{});
}

ZoomMeetingRecord::ZoomMeetingRecord(Fields fields) {
    auto& files = fields.recordingFiles;
    if (files.size() >= 2) {
        // A stable insertion sort on ranks read once per file: a meeting has
        // a few files, mostly in order already.
        QVarLengthArray<int, 16> ranks;
        ranks.reserve(files.size());
        bool sorted = true;
        for (const ZoomRecordingFile& file : std::as_const(files)) {
            ranks.append(rankOf(file.recordingType()));
            sorted = sorted && (ranks.size() < 2 || ranks[ranks.size() - 2] <= ranks.last());
        }
        if (!sorted) {
            for (qsizetype i = 1; i < files.size(); ++i) {
                for (qsizetype j = i; j > 0 && ranks[j - 1] > ranks[j]; --j) {
                    std::swap(ranks[j - 1], ranks[j]);
                    files.swapItemsAt(j - 1, j);
                }
            }
        }
    }
    _d = new Data(std::move(fields));
}

ZoomMeetingRecord ZoomMeetingRecord::fromJson(const QJsonObject& json) {
    Fields f;
    f.id = textOr(json.value(u"id"), QString());
    f.uuid = textOr(json.value(u"uuid"), f.id);
    f.topic = textOr(json.value(u"topic"), QStringLiteral("Zoom Cloud Recording"));
    f.startTime = zoomTime(ZoomValue::of(json.value(u"start_time")));
    f.totalSize = sizeOf(json.value(u"total_size"));
    f.hostId = textOr(json.value(u"host_id"), QString());
    f.hostEmail = textOr(json.value(u"host_email"), QString());

    const QJsonValue files = json.value(u"recording_files");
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
    return ZoomMeetingRecord(std::move(f));
}

} // namespace stowline
