#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>

namespace stowline {

class ZoomMeetingRecord;

// When a recording counts as archived: the one rule behind the Recordings
// tab's marks, the command line's list and the audit. A file is archived
// when a regular file lies at its archive path (ArchivePathLayout) with the
// size Zoom gives for it and, where the file's digests were recorded at
// download (the meeting folder's MD5SUMS and SHA256SUMS) and its content has
// been read, the content still has them. Marks never read a file's content
// (that is the audit's work); the audit does, so only its verdict says the
// bytes are the ones downloaded.
namespace ArchivedFile {

enum class Verdict {
    archived,
    missing,        // nothing at the path
    notAFile,       // a folder, a link, a FIFO... where the file should be
    sizeUnknown,    // Zoom gives no size: nothing to hold the file against
    sizeDiffers,    // shorter (still arriving, cut short) or longer than Zoom's
    contentChanged, // its digests are no longer those recorded at download
};

// What is known of one file at its archive path.
struct Evidence {
    enum class Kind { missing, file, other };
    Kind kind = Kind::missing;
    qint64 size = 0; // of a regular file
    // The folder's lists' entries for the file's name; empty where none.
    QString listedMd5;
    QString listedSha256;
    // The content's digests where it was read (the audit); empty otherwise.
    QString md5;
    QString sha256;
};

// `zoomSize`: the size Zoom lists for the file (0 or less: unknown).
Verdict judge(const Evidence& evidence, qint64 zoomSize);
inline bool isArchived(const Evidence& evidence, qint64 zoomSize) {
    return judge(evidence, zoomSize) == Verdict::archived;
}

// The size Zoom gives for a file of `meeting`: its own, else (a meeting of
// one file listed without sizes per file) the meeting's.
qint64 expectedSize(const ZoomMeetingRecord& meeting, qint64 fileSize);

// The verdict for each file of `meeting`, in its order, from what its
// meeting folder under `archiveFolder` shows, without reading any file's
// content. The folder is reached as a guarded folder (never through a link,
// and refused where another user could have swapped it): a folder that
// cannot be opened so holds nothing archived. Blocking: run it on a worker.
QList<Verdict> inspectMeeting(const QString& archiveFolder, const ZoomMeetingRecord& meeting);

// How much of a meeting lies in the archive: all of its files, some, or none
// (a meeting without files has nothing archived).
enum class Extent { none, partly, all };
Extent extentOf(int archivedFiles, int files);
// From the verdicts of inspectMeeting(), in the meeting's order. A file
// without an ID (that nothing can fetch) does not count.
Extent meetingExtent(const ZoomMeetingRecord& meeting, const QList<Verdict>& verdicts);

} // namespace ArchivedFile

} // namespace stowline
