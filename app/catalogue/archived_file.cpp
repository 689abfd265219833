/*
 * Turns what lies on disk into verdicts, and verdicts into a measure of how much of a meeting is
 * archived. The inspection gathers evidence through one guarded folder handle and passes each file
 * through the same judgement that callers holding digests can use. Its verdicts follow the order
 * of the meeting's files, and the count at the end relies on that order.
 */
#include "catalogue/archived_file.h"

#include "catalogue/archive_path_layout.h"
#include "catalogue/zoom_records.h"
#include "platform/guarded_folder.h"
#include "platform/platform_error.h"

#include <optional>

namespace stowline::ArchivedFile {

Verdict judge(const Evidence& evidence, qint64 zoomSize) {
    switch (evidence.kind) {
    case Evidence::Kind::missing:
        return Verdict::missing;
    case Evidence::Kind::other:
        return Verdict::notAFile;
    case Evidence::Kind::file:
        break;
    }
    // Tested before the sizes are compared, so an empty file with a listed size of 0 is
    // sizeUnknown and not archived.
    if (zoomSize <= 0) {
        return Verdict::sizeUnknown;
    }
    if (evidence.size != zoomSize) {
        return Verdict::sizeDiffers;
    }
    // A digest counts only when both sides are known. inspectMeeting() fills in neither, so it
    // never returns contentChanged. Case is ignored because hex digits may be written either way.
    const auto differs = [](const QString& listed, const QString& content) {
        return !listed.isEmpty() && !content.isEmpty() &&
               listed.compare(content, Qt::CaseInsensitive) != 0;
    };
    if (differs(evidence.listedMd5, evidence.md5) ||
        differs(evidence.listedSha256, evidence.sha256)) {
        return Verdict::contentChanged;
    }
    return Verdict::archived;
}

qint64 expectedSize(const ZoomMeetingRecord& meeting, qint64 fileSize) {
    return fileSize > 0 ? fileSize : meeting.totalSize();
}

QList<Verdict> inspectMeeting(const QString& archiveFolder, const ZoomMeetingRecord& meeting) {
    const QList<ZoomRecordingFile>& files = meeting.recordingFiles();
    QList<Verdict> verdicts;
    verdicts.reserve(files.size());
    std::optional<platform::GuardedFolder> folder;
    if (!archiveFolder.isEmpty() && !files.isEmpty()) {
        try {
            folder.emplace(platform::GuardedFolder::open(
                archiveFolder, {ArchivePathLayout::meetingFolderName(meeting)}));
        } catch (const platform::PlatformError&) {
            // Missing, or not safe to read: nothing of it counts.
        }
    }
    for (const ZoomRecordingFile& file : files) {
        Evidence evidence;
        // Without an open folder the evidence keeps its default kind, missing, so every file still
        // gets a verdict at its own index.
        if (folder) {
            try {
                const auto entry = folder->entry(ArchivePathLayout::fileName(file));
                evidence.kind =
                    entry.kind == platform::GuardedFolder::Kind::file    ? Evidence::Kind::file
                    : entry.kind == platform::GuardedFolder::Kind::other ? Evidence::Kind::other
                                                                         : Evidence::Kind::missing;
                evidence.size = entry.size;
            } catch (const platform::PlatformError&) {
                // An entry that cannot be examined gives notAFile instead of missing, and the loop
                // goes on to the next file.
                evidence.kind = Evidence::Kind::other;
            }
        }
        verdicts.append(judge(evidence, expectedSize(meeting, file.fileSize())));
    }
    return verdicts;
}

Extent extentOf(int archivedFiles, int files) {
    if (files <= 0 || archivedFiles <= 0) {
        return Extent::none;
    }
    return archivedFiles >= files ? Extent::all : Extent::partly;
}

Extent meetingExtent(const ZoomMeetingRecord& meeting, const QList<Verdict>& verdicts) {
    const QList<ZoomRecordingFile>& files = meeting.recordingFiles();
    int counted = 0;
    int archived = 0;
    for (qsizetype i = 0; i < verdicts.size() && i < files.size(); ++i) {
        // Left out of both counts: with three files, two archived and one without an ID, the
        // result is 2 of 2, which is Extent::all.
        if (files.at(i).id().isEmpty()) {
            continue;
        }
        ++counted;
        archived += verdicts.at(i) == Verdict::archived ? 1 : 0;
    }
    return extentOf(archived, counted);
}

} // namespace stowline::ArchivedFile
