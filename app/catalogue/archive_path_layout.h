#pragma once

#include <QChar>
#include <QString>

namespace stowline {

class ZoomMeetingRecord;
class ZoomRecordingFile;

// Where a backed-up recording lives in the local archive. The backup writes,
// and the audit looks for, exactly these paths:
//
//   <archive folder><sep><topic> (<meeting id>)<sep><Type_label>_<file id>.<ext>
//
// The archive folder is used as configured, without adding or removing a
// separator. Every other part comes from Zoom and is cleaned so that it stays
// one path component inside the archive folder.
namespace ArchivePathLayout {

// The platform's separator: "\" on Windows, "/" elsewhere.
constexpr QChar nativeSeparator() {
#ifdef Q_OS_WIN
    return QChar(u'\\');
#else
    return QChar(u'/');
#endif
}

// The topic with each of \ / : * ? " < > | replaced by "_", trimmed of white
// space at both ends; control characters left after trimming become "_", and
// so do the bidirectional formatting characters (U+061C, U+200E, U+200F,
// U+202A-U+202E, U+2066-U+2069), which would make a name read otherwise than
// it is; "." or ".." becomes "_". A blank topic gives "".
QString sanitizeFileName(const QString& topic);

// The recording type's label reduced to A-Z, a-z, 0-9 and blanks, trimmed,
// blanks turned into "_" ("Transcript (VTT)" gives "Transcript_VTT").
QString cleanTypeLabel(const QString& recordingType);

// The extension reduced to A-Z, a-z and 0-9; "mp4" when nothing is left.
QString cleanExtension(const QString& extension);

// "<sanitised topic> (<meeting id>)".
QString meetingFolderName(const QString& topic, const QString& meetingId);
QString meetingFolderName(const ZoomMeetingRecord& meeting);

// "<cleaned type label>_<file id>.<extension>"; where the file system takes
// at most 255 bytes for a name, the label is shortened (at a character
// boundary) before the id and extension are. Likewise a meeting folder keeps
// " (<meeting id>)" and shortens the topic.
QString fileName(const QString& recordingType, const QString& fileId, const QString& extension);
QString fileName(const ZoomRecordingFile& file);

// The name checked for a meeting that lists no files: "recording_<id>.mp4".
QString placeholderFileName(const QString& meetingId);

// archiveFolder + sep + meeting folder name.
QString meetingFolderPath(const QString& archiveFolder, const QString& topic,
                          const QString& meetingId, QChar separator = nativeSeparator());
QString meetingFolderPath(const QString& archiveFolder, const ZoomMeetingRecord& meeting,
                          QChar separator = nativeSeparator());

// meetingFolderPath + sep + fileName.
QString filePath(const QString& archiveFolder, const ZoomMeetingRecord& meeting,
                 const ZoomRecordingFile& file, QChar separator = nativeSeparator());

// A name from outside made safe as one path component: the characters above,
// control characters, NUL and the bidirectional formatting characters become
// "_"; "", "." and ".." become "_".
QString safeComponent(const QString& name);

} // namespace ArchivePathLayout

} // namespace stowline
