/*
 * Turns a CleanupAuditReport into compact JSON and back. encode walks the report, its meetings and
 * their files, and decode rebuilds the same nesting from the same keys, so a key must be changed
 * on both sides at once. Results are stored as they stood and restored without looking at the
 * files again. decode gives nothing for a body it cannot accept as a whole, but fills a single
 * absent field with a default.
 */
#include "audit/kept_report.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace stowline::KeptReport {

namespace {

// decode refuses any other number, so raising it makes bodies written earlier unreadable.
constexpr int kFormat = 1;

QJsonArray texts(const QStringList& list) {
    return QJsonArray::fromStringList(list);
}

// A value that is not an array gives an empty list; an entry that is not a string becomes an empty
// one and keeps its place.
QStringList textsOf(const QJsonValue& value) {
    QStringList list;
    for (const QJsonValue& v : value.toArray()) {
        list.append(v.toString());
    }
    return list;
}

// An invalid time is written as an empty string, which timeOf turns back into an invalid one.
// Milliseconds are kept.
QString timeText(const QDateTime& time) {
    return time.isValid() ? time.toString(Qt::ISODateWithMs) : QString();
}

QDateTime timeOf(const QJsonValue& value) {
    const QString text = value.toString();
    return text.isEmpty() ? QDateTime() : QDateTime::fromString(text, Qt::ISODateWithMs);
}

// Sizes travel as JSON doubles, which hold whole numbers exactly up to 2^53 (about 9 * 10^15), far
// beyond the size of a recording. An absent value reads as 0.
qint64 sizeOf(const QJsonValue& value) {
    return qint64(value.toDouble());
}

} // namespace

QByteArray encode(const CleanupAuditReport& report) {
    QJsonArray meetings;
    for (const MeetingIntegrityReport& m : report.meetings()) {
        QJsonArray files;
        for (const FileIntegrityResult& f : m.files()) {
            // The 64-bit sizes are cast to double here to match sizeOf on the way back.
            files.append(QJsonObject{
                {QStringLiteral("name"), f.fileName()},
                {QStringLiteral("path"), f.filePath()},
                {QStringLiteral("expected"), double(f.expectedSize())},
                {QStringLiteral("actual"), double(f.actualSize())},
                {QStringLiteral("md5"), f.md5()},
                {QStringLiteral("sha256"), f.sha256()},
                {QStringLiteral("exists"), f.exists()},
                {QStringLiteral("sizeMatches"), f.sizeMatches()},
                {QStringLiteral("verified"), f.isVerified()},
                {QStringLiteral("message"), f.message()},
            });
        }
        meetings.append(QJsonObject{
            {QStringLiteral("meetingId"), m.meetingId()},
            {QStringLiteral("uuid"), m.uuid()},
            {QStringLiteral("topic"), m.topic()},
            {QStringLiteral("start"), timeText(m.startTime())},
            {QStringLiteral("totalSize"), double(m.totalSize())},
            {QStringLiteral("eligible"), m.isEligible()},
            {QStringLiteral("heldBack"), m.isHeldBack()},
            {QStringLiteral("notes"), texts(m.notes())},
            {QStringLiteral("files"), files},
        });
    }
    // The totals are stored beside the meetings, and decode takes them as written instead of
    // counting again.
    const QJsonObject root{
        {QStringLiteral("format"), kFormat},
        {QStringLiteral("generatedAt"), timeText(report.generatedAt())},
        {QStringLiteral("archiveDirectory"), report.archiveDirectory()},
        {QStringLiteral("totalMeetings"), report.totalMeetings()},
        {QStringLiteral("eligibleCount"), report.eligibleCount()},
        {QStringLiteral("ineligibleCount"), report.ineligibleCount()},
        {QStringLiteral("reclaimableBytes"), double(report.reclaimableBytes())},
        {QStringLiteral("meetings"), meetings},
    };
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

std::optional<CleanupAuditReport> decode(const QByteArray& body) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    // Valid JSON can also have an array at the top, hence the second test; it refuses an empty
    // body too.
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        return std::nullopt;
    }
    const QJsonObject root = document.object();
    // An absent or non-numeric format reads as 0 and is refused. `meetings` is tested because
    // toArray would turn a damaged value into an empty list, and the result would pass for a
    // report without meetings.
    if (root.value(QStringLiteral("format")).toInt() != kFormat ||
        !root.value(QStringLiteral("meetings")).isArray()) {
        return std::nullopt;
    }
    QList<MeetingIntegrityReport> meetings;
    for (const QJsonValue& value : root.value(QStringLiteral("meetings")).toArray()) {
        // An entry that is not an object reads as an empty one and yields a meeting with default
        // fields.
        const QJsonObject m = value.toObject();
        QList<FileIntegrityResult> files;
        for (const QJsonValue& fileValue : m.value(QStringLiteral("files")).toArray()) {
            const QJsonObject f = fileValue.toObject();
            // An absent flag reads as false, so a damaged entry comes back as not verified.
            files.append(FileIntegrityResult({
                .fileName = f.value(QStringLiteral("name")).toString(),
                .filePath = f.value(QStringLiteral("path")).toString(),
                .expectedSize = sizeOf(f.value(QStringLiteral("expected"))),
                .actualSize = sizeOf(f.value(QStringLiteral("actual"))),
                .md5 = f.value(QStringLiteral("md5")).toString(),
                .sha256 = f.value(QStringLiteral("sha256")).toString(),
                .exists = f.value(QStringLiteral("exists")).toBool(),
                .sizeMatches = f.value(QStringLiteral("sizeMatches")).toBool(),
                .isVerified = f.value(QStringLiteral("verified")).toBool(),
                .message = f.value(QStringLiteral("message")).toString(),
            }));
        }
        // Designated initialisers must follow the order in which Fields declares its members, so a
        // new field goes in at its declared place. Here too an absent `eligible` reads as false.
        meetings.append(MeetingIntegrityReport({
            .meetingId = m.value(QStringLiteral("meetingId")).toString(),
            .topic = m.value(QStringLiteral("topic")).toString(),
            .startTime = timeOf(m.value(QStringLiteral("start"))),
            .totalSize = sizeOf(m.value(QStringLiteral("totalSize"))),
            .files = files,
            .isEligible = m.value(QStringLiteral("eligible")).toBool(),
            .notes = textsOf(m.value(QStringLiteral("notes"))),
            .uuid = m.value(QStringLiteral("uuid")).toString(),
            .heldBack = m.value(QStringLiteral("heldBack")).toBool(),
        }));
    }
    // Only the time of the report is converted to local time; the meetings' start times stay as
    // they were parsed.
    return CleanupAuditReport({
        .generatedAt = timeOf(root.value(QStringLiteral("generatedAt"))).toLocalTime(),
        .archiveDirectory = root.value(QStringLiteral("archiveDirectory")).toString(),
        .totalMeetings = root.value(QStringLiteral("totalMeetings")).toInt(),
        .eligibleCount = root.value(QStringLiteral("eligibleCount")).toInt(),
        .ineligibleCount = root.value(QStringLiteral("ineligibleCount")).toInt(),
        .reclaimableBytes = sizeOf(root.value(QStringLiteral("reclaimableBytes"))),
        .meetings = meetings,
    });
}

} // namespace stowline::KeptReport
