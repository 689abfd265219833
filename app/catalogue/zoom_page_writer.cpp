/*
 * Writes a list of meetings as one JSON page by appending text straight to a single byte array,
 * with no JSON document built in between. The page function walks the meetings and their files and
 * does the punctuation itself, while two helpers write the values that need care: quoted strings
 * and times. Commas go before an element, not after it, so an empty list gives "[]".
 */
#include "catalogue/zoom_records.h"

#include <QByteArray>

namespace stowline {

namespace {

void appendString(QByteArray& out, const QString& text) {
    static constexpr char hex[] = "0123456789abcdef";
    out.append('"');
    const QByteArray utf8 = text.toUtf8();
    for (const char c : utf8) {
        // A plain char may be signed, and then a UTF-8 byte from 0x80 up would be negative and
        // pass for a control character below 0x20.
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out.append('\\').append(c);
        } else if (u < 0x20) {
            out.append("\\u00").append(hex[u >> 4]).append(hex[u & 0xf]);
        } else {
            out.append(c);
        }
    }
    out.append('"');
}

void appendTime(QByteArray& out, const QDateTime& time) {
    if (!time.isValid()) {
        out.append("null");
        return;
    }
    // A time with an offset is moved to UTC: 10:00+02:00 is written as 08:00:00Z. A local time
    // keeps its clock reading.
    const QDateTime written = time.timeSpec() == Qt::LocalTime ? time : time.toUTC();
    out.append('"')
        .append(written.toString(written.time().msec() != 0 ? Qt::ISODateWithMs : Qt::ISODate)
                    .toLatin1())
        .append('"');
}

} // namespace

QByteArray zoomRecordingsPageJson(const QList<ZoomMeetingRecord>& meetings) {
    QByteArray out;
    // Only a first guess at the size; the array still grows when the texts need more.
    out.reserve(64 + meetings.size() * 600);
    out.append("{\"page_size\":")
        .append(QByteArray::number(meetings.size()))
        .append(",\"total_records\":")
        .append(QByteArray::number(meetings.size()))
        .append(",\"next_page_token\":\"\",\"meetings\":[");
    bool firstMeeting = true;
    for (const ZoomMeetingRecord& m : meetings) {
        if (!firstMeeting) {
            out.append(',');
        }
        firstMeeting = false;
        out.append("{\"uuid\":");
        appendString(out, m.uuid());
        out.append(",\"id\":");
        appendString(out, m.id());
        out.append(",\"topic\":");
        appendString(out, m.topic());
        out.append(",\"start_time\":");
        appendTime(out, m.startTime());
        out.append(",\"total_size\":").append(QByteArray::number(m.totalSize()));
        // The host keys are left out when empty; fromJson falls back to an empty string for them.
        if (!m.hostId().isEmpty()) {
            out.append(",\"host_id\":");
            appendString(out, m.hostId());
        }
        if (!m.hostEmail().isEmpty()) {
            out.append(",\"host_email\":");
            appendString(out, m.hostEmail());
        }
        out.append(",\"recording_files\":[");
        bool firstFile = true;
        for (const ZoomRecordingFile& f : m.recordingFiles()) {
            if (!firstFile) {
                out.append(',');
            }
            firstFile = false;
            out.append("{\"id\":");
            appendString(out, f.id());
            out.append(",\"recording_type\":");
            appendString(out, f.recordingType());
            out.append(",\"file_extension\":");
            appendString(out, f.fileExtension());
            out.append(",\"file_size\":").append(QByteArray::number(f.fileSize()));
            if (!f.status().isEmpty()) {
                out.append(",\"status\":");
                appendString(out, f.status());
            }
            out.append('}');
        }
        out.append("]}");
    }
    out.append("]}");
    return out;
}

} // namespace stowline
