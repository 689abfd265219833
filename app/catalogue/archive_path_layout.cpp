#include "catalogue/archive_path_layout.h"

#include "catalogue/recording_file_type_helper.h"
#include "catalogue/zoom_records.h"

namespace stowline::ArchivePathLayout {

namespace {

bool isForbidden(QChar c) {
    switch (c.unicode()) {
    case u'\\':
    case u'/':
    case u':':
    case u'*':
    case u'?':
    case u'"':
    case u'<':
    case u'>':
    case u'|':
        return true;
    default:
        return false;
    }
}

// Unicode's bidirectional formatting characters: marks, embeddings,
// overrides and isolates. In a name they reorder what a file manager or a
// terminal shows ("report\u202Efdp.exe" reads as "reportexe.pdf").
bool isBidiControl(QChar c) {
    const char16_t u = c.unicode();
    return u == 0x061C || u == 0x200E || u == 0x200F || (u >= 0x202A && u <= 0x202E) ||
           (u >= 0x2066 && u <= 0x2069);
}

// Control characters (NUL included) and the bidirectional ones.
bool isControl(QChar c) {
    return c.category() == QChar::Other_Control || isBidiControl(c);
}

bool isAsciiAlnum(QChar c) {
    const char16_t u = c.unicode();
    return (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9');
}

QString replaceForbidden(QString s) {
    for (QChar& c : s) {
        if (isForbidden(c)) {
            c = u'_';
        }
    }
    return s;
}

QString replaceControls(QString s) {
    for (QChar& c : s) {
        if (isControl(c)) {
            c = u'_';
        }
    }
    return s;
}

// A name part taken from outside (an id): kept as given, but never a
// separator or a control character.
QString cleanPart(const QString& s) {
    return replaceControls(replaceForbidden(s));
}

bool isDotName(const QString& s) {
    return s == u"." || s == u"..";
}

// The last guard on a whole component: never empty, "." or "..".
QString finalComponent(const QString& s) {
    return s.isEmpty() || isDotName(s) ? QStringLiteral("_") : s;
}

// Drops whole characters from the end of `s` until its UTF-8 form is at
// most `maxBytes` long.
QString chopToBytes(QString s, qsizetype maxBytes) {
    qsizetype bytes = s.toUtf8().size();
    while (bytes > maxBytes && !s.isEmpty()) {
        qsizetype cut = 1;
        if (s.size() >= 2 && s.back().isLowSurrogate() && s.at(s.size() - 2).isHighSurrogate()) {
            cut = 2;
        }
        bytes -= s.right(cut).toUtf8().size();
        s.chop(cut);
    }
    return s;
}

// File systems here take at most 255 bytes for one name (UTF-8 on Linux and
// macOS): a long topic in a non-Latin script would make a folder that cannot
// be created. `head` is shortened until head + tail fits (a tail too long on
// its own, which only a hostile answer has, is cut too). Windows counts
// UTF-16 units, where Zoom's names always fit.
QString fitted(const QString& head, const QString& tail) {
#ifndef Q_OS_WIN
    constexpr qsizetype kMaxNameBytes = 255;
    const qsizetype tailBytes = tail.toUtf8().size();
    if (tailBytes > kMaxNameBytes) {
        return chopToBytes(head + tail, kMaxNameBytes);
    }
    return chopToBytes(head, kMaxNameBytes - tailBytes) + tail;
#else
    return head + tail;
#endif
}

} // namespace

QString sanitizeFileName(const QString& topic) {
    QString s = replaceControls(replaceForbidden(topic).trimmed());
    return isDotName(s) ? QStringLiteral("_") : s;
}

QString cleanTypeLabel(const QString& recordingType) {
    const QString label = RecordingFileTypeHelper::label(recordingType);
    QString kept;
    kept.reserve(label.size());
    for (QChar c : label) {
        if (isAsciiAlnum(c) || c == u' ') {
            kept.append(c);
        }
    }
    kept = kept.trimmed();
    kept.replace(u' ', u'_');
    return kept;
}

QString cleanExtension(const QString& extension) {
    QString kept;
    kept.reserve(extension.size());
    for (QChar c : extension) {
        if (isAsciiAlnum(c)) {
            kept.append(c);
        }
    }
    return kept.isEmpty() ? QStringLiteral("mp4") : kept;
}

QString meetingFolderName(const QString& topic, const QString& meetingId) {
    const QString tail = u" (" + cleanPart(meetingId) + u')';
    return finalComponent(fitted(sanitizeFileName(topic), tail));
}

QString meetingFolderName(const ZoomMeetingRecord& meeting) {
    return meetingFolderName(meeting.topic(), meeting.id());
}

QString fileName(const QString& recordingType, const QString& fileId, const QString& extension) {
    // The label gives way first: "_<file id>.<extension>" is what tells files apart.
    return finalComponent(fitted(cleanTypeLabel(recordingType),
                                 u'_' + cleanPart(fileId) + u'.' + cleanExtension(extension)));
}

QString fileName(const ZoomRecordingFile& file) {
    return fileName(file.recordingType(), file.id(), file.fileExtension());
}

QString placeholderFileName(const QString& meetingId) {
    return finalComponent(u"recording_" + cleanPart(meetingId) + u".mp4");
}

QString meetingFolderPath(const QString& archiveFolder, const QString& topic,
                          const QString& meetingId, QChar separator) {
    return archiveFolder + separator + meetingFolderName(topic, meetingId);
}

QString meetingFolderPath(const QString& archiveFolder, const ZoomMeetingRecord& meeting,
                          QChar separator) {
    return meetingFolderPath(archiveFolder, meeting.topic(), meeting.id(), separator);
}

QString filePath(const QString& archiveFolder, const ZoomMeetingRecord& meeting,
                 const ZoomRecordingFile& file, QChar separator) {
    return meetingFolderPath(archiveFolder, meeting, separator) + separator + fileName(file);
}

QString safeComponent(const QString& name) {
    return finalComponent(cleanPart(name));
}

} // namespace stowline::ArchivePathLayout
