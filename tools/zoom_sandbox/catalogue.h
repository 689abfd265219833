#pragma once

// What the sandbox holds in its stand-in Zoom account: users, their recorded
// meetings and the files of each meeting. The REST host renders these as
// Zoom's JSON; the CDN needs only a file's size.

#include <QDate>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <memory>
#include <optional>

namespace stowline::sandbox {

struct CatalogueUser {
    QString id;
    QString email;
    QString firstName;
    QString lastName;
    int type = 2;
    QJsonObject overrides; // fields given verbatim by a catalogue file
};

struct CatalogueFile {
    QString id;
    QString fileType;      // "MP4", "M4A", "TRANSCRIPT", ...
    QString fileExtension; // "MP4", "M4A", "VTT", ...
    QString recordingType; // "shared_screen_with_speaker_view", ...
    qint64 size = 0;
    QDateTime start; // UTC
    QDateTime end;
    QJsonObject overrides;
};

struct CatalogueMeeting {
    QString uuid;
    qint64 id = 0;
    QString userId;
    QString hostEmail; // the host's address; filled from the users when not given
    QString topic;
    int type = 2;
    QDateTime start; // UTC
    QString timezone;
    int duration = 0; // minutes
    QList<CatalogueFile> files;
    QJsonObject overrides;
};

struct MeetingPage {
    QList<CatalogueMeeting> meetings;
    qsizetype total = 0; // in the whole window
};

class Catalogue {
public:
    virtual ~Catalogue() = default;

    virtual QList<CatalogueUser> users() const = 0;
    // The user of this id ("me": the first user), without building the list of all.
    virtual std::optional<CatalogueUser> user(const QString& id) const = 0;
    // Of the meetings of every user whose start date (UTC) lies within [from, to], newest
    // first (then by host, as the account's listing gives them), the `limit` from `offset` on.
    virtual MeetingPage accountMeetings(QDate from, QDate to, qsizetype offset,
                                        qsizetype limit) const = 0;
    // Of the user's meetings whose start date (UTC) lies within [from, to], newest first,
    // the `limit` from `offset` on, and how many there are in all.
    virtual MeetingPage meetingsOf(const QString& userId, QDate from, QDate to, qsizetype offset,
                                   qsizetype limit) const = 0;
    virtual std::optional<CatalogueMeeting> meetingByUuid(const QString& uuid) const = 0;
    // The latest instance of a (recurring) meeting id.
    virtual std::optional<CatalogueMeeting> latestMeetingById(qint64 id) const = 0;
    // The size of a file, or nothing when no meeting has it.
    virtual std::optional<qint64> fileSize(const QString& fileId) const = 0;
};

struct BenchShape {
    int users = 2;
    int months = 60;
    int perMonth = 400;
    int createdMonthsAgo = 0; // the users' "created_at" that many months back; 0: none
    // When set: this many meetings a month in the whole account, handed to the users in
    // turn (perMonth is then not used).
    int accountPerMonth = 0;
};

// A fixed list of users and meetings (the demo account, an empty one, or one read from JSON).
std::unique_ptr<Catalogue> makeListCatalogue(QList<CatalogueUser> users,
                                             QList<CatalogueMeeting> meetings);
// users × months × perMonth meetings before `today`, computed when asked for, never stored.
std::unique_ptr<Catalogue> makeBenchCatalogue(const BenchShape& shape, QDate today);
// Two users, three years of meetings before `today`, every kind of file, awkward topics.
std::unique_ptr<Catalogue> makeDemoCatalogue(QDate today);
// {"users":[...], "meetings":[{"user": "<user id>", ...Zoom's meeting fields...}]}.
// Fields given are served verbatim; missing ones are filled in. Throws std::runtime_error.
std::unique_ptr<Catalogue> catalogueFromJson(const QJsonObject& root);

// A file with Zoom's extension for its file type, lasting `minutes` from `start`.
CatalogueFile makeCatalogueFile(const QString& id, const QString& fileType,
                                const QString& recordingType, qint64 size, const QDateTime& start,
                                int minutes);
QString extensionForFileType(const QString& fileType);
QString recordingTypeForFileType(const QString& fileType);

// Deterministic identifiers that look like Zoom's.
QString zoomStyleUuid(const QByteArray& seed);
QString zoomStyleFileId(const QByteArray& seed);

} // namespace stowline::sandbox
