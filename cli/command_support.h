#pragma once

// What the commands share: their output, the sign-in and archive folder
// they start from, the listing, and how a recording is named and judged.
#include "command.h"

#include "catalogue/zoom_records.h"
#include "rate_meter.h"

#include <QCoroTask>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace stowline {
class Clock;
}

namespace stowline::cli {

// Reports of progress (left out with --quiet), results, errors, JSON lines.
void out(const QString& text);
void result(const QString& text);
void err(const QString& text);
void jsonLine(const QJsonObject& object);
QString size(qint64 bytes);

QCoro::Task<bool> isSignedIn(Services& services);
// Whether there is a sign-in; when there is none, says how to make one.
QCoro::Task<bool> signedInOrSay(Services& services);

// The archive folder: `given` made absolute, else the stored one.
QCoro::Task<QString> archiveFolder(Services& services, QString given);

// The recordings (of one user when `user` is set); when the listing fails it
// says why and gives nothing, and `failure` is the exit status: a user the
// account does not have is a mistake in the command (Exit::badUse), any
// other failure Exit::listing. The account's listing brings the one kept in
// the database up to date (lists everything when `full`) and is kept in its
// place; one user's is not kept. On a terminal, standard error shows how far
// it is on one line.
QCoro::Task<std::optional<QList<ZoomMeetingRecord>>>
listOrSay(Services& services, int& failure, QString user = {}, bool full = false);

// Whether the meeting's host is `host` (an address, in any case, or a user ID).
bool hostedBy(const ZoomMeetingRecord& meeting, const QString& host);
// Times carry their zone: local, with its offset from UTC.
QString isoLocal(const QDateTime& time);
// Zoom is still making the recording: it has no files yet, or a file of it
// is not ready to be fetched.
bool isProcessing(const ZoomMeetingRecord& meeting);
// "Planning (2025-03-01T09:30:00+01:00, UUID abc==)"
QString namedRecording(const ZoomMeetingRecord& meeting);
// "yes", "partly" or "no": how much of the meeting lies in the archive.
QString archivedText(const QString& folder, const ZoomMeetingRecord& meeting);

// The recording types' families that --types takes.
QStringList typeFamilies();
// The family of a recording type ("speaker_view" is "video").
QString typeFamily(const QString& recordingType, const QString& extension);

QString clip(const QString& text, int width);
int terminalWidth();
// "mm:ss" or "h:mm:ss"; "--:--" when unknown (negative).
QString duration(qint64 seconds);

// One line of long work on a terminal, redrawn in place: files and bytes
// done, speed and time left. Nothing when standard output is not a terminal
// (or with --quiet, or JSON).
class WorkLine {
public:
    WorkLine(const Clock& clock, QString verb, int files, qint64 bytes, bool live);
    void draw(int filesDone, qint64 bytesDone);
    // Before any other line, and at the end.
    void clear();

private:
    const Clock& _clock;
    QString _verb;
    int _files;
    qint64 _bytes;
    bool _live;
    bool _drawn = false;
    RateMeter _rate;
};

} // namespace stowline::cli
