// The demo account: two users with three years of meetings before "today", a
// recurring meeting whose instances share one id (one uuid starts with "/",
// one holds "//"), every kind of recording file, topics that are awkward as
// folder names, a meeting without files and one 3 GiB recording.

#include "catalogue.h"

#include "sandbox_bytes.h"

namespace stowline::sandbox {

namespace {

constexpr int kMonths = 36;
// 3,221,225,472 bytes, which does not fit a signed 32-bit integer.
constexpr qint64 kBigFileSize = 3LL * 1024 * 1024 * 1024;

// A kind of file and its range of sizes: addFiles() picks from minSize up to minSize + spread - 1,
// so kChat gives 500 to 4,999 bytes. The spread is used as a divisor and must be above zero.
struct FileKind {
    const char* fileType;
    const char* recordingType;
    qint64 minSize;
    qint64 spread;
};

constexpr FileKind kSpeakerMp4{"MP4", "shared_screen_with_speaker_view", 5'000'000, 115'000'000};
constexpr FileKind kGalleryMp4{"MP4", "shared_screen_with_gallery_view", 5'000'000, 115'000'000};
constexpr FileKind kSpeakerOnlyMp4{"MP4", "speaker_view", 4'000'000, 60'000'000};
constexpr FileKind kGalleryOnlyMp4{"MP4", "gallery_view", 4'000'000, 60'000'000};
constexpr FileKind kScreenMp4{"MP4", "shared_screen", 4'000'000, 60'000'000};
constexpr FileKind kActiveSpeakerMp4{"MP4", "active_speaker", 4'000'000, 60'000'000};
constexpr FileKind kAudio{"M4A", "audio_only", 1'000'000, 11'000'000};
constexpr FileKind kTranscript{"TRANSCRIPT", "audio_transcript", 8'000, 72'000};
constexpr FileKind kChat{"CHAT", "chat_file", 500, 4'500};
constexpr FileKind kTimeline{"TIMELINE", "timeline", 10'000, 190'000};
constexpr FileKind kCaptions{"CC", "closed_caption", 8'000, 72'000};
constexpr FileKind kPoll{"CSV", "poll", 300, 2'700};
constexpr FileKind kSummary{"SUMMARY", "summary", 1'000, 7'000};

// addRegular() takes these sets in turn by the remainder of its pattern number, so sets can be
// added without touching the callers.
const QList<QList<FileKind>>& regularPatterns() {
    static const QList<QList<FileKind>> patterns = {
        {kSpeakerMp4, kAudio, kTranscript, kChat, kTimeline},
        {kGalleryMp4, kAudio},
        {kAudio},
        {kSpeakerOnlyMp4, kScreenMp4, kCaptions, kPoll, kSummary},
    };
    return patterns;
}

// A new kind above has to be added here as well, or the showcase meeting no longer holds them all.
const QList<FileKind>& everyKind() {
    static const QList<FileKind> kinds = {
        kSpeakerMp4,       kGalleryMp4, kSpeakerOnlyMp4, kGalleryOnlyMp4, kScreenMp4,
        kActiveSpeakerMp4, kAudio,      kTranscript,     kChat,           kTimeline,
        kCaptions,         kPoll,       kSummary};
    return kinds;
}

// The constructor sets up the users and build() appends the meetings, so build() is meant to run
// once per object; a second call would add them all again. Every value follows from the given day
// and fixed keys. Host addresses are left empty for the list catalogue to fill in.
class DemoBuilder {
public:
    explicit DemoBuilder(QDate today)
        : _today(today) {
        // Meetings refer to these users by position, 0 and 1, so their order matters. The first is
        // also the one that "me" finds.
        _users = {
            {QStringLiteral("z8yCYTt2Q8qGrLz0Yf3JkA"),
             QStringLiteral("ada.lovelace@example.com"),
             QStringLiteral("Ada"),
             QStringLiteral("Lovelace"),
             2,
             {}},
            {QStringLiteral("r5Hc1Nq9TZ2mS0aBvW4eXg"),
             QStringLiteral("grace.hopper@example.com"),
             QStringLiteral("Grace"),
             QStringLiteral("Hopper"),
             1,
             {}},
        };
        // Both joined the account a little before their first meeting.
        for (CatalogueUser& user : _users) {
            // This lies 37 months back, while the regular meetings reach back 35 months and some
            // days, so none comes before it.
            user.overrides.insert(QStringLiteral("created_at"),
                                  QDateTime(today.addYears(-3).addMonths(-1), QTime(9, 30), Qt::UTC)
                                      .toString(Qt::ISODate));
        }
    }

    std::unique_ptr<Catalogue> build() {
        const QStringList topicsA = {
            QStringLiteral("Weekly team sync"),
            QStringLiteral("Budget Q3/Q4: final? \"yes\""),
            QStringLiteral("Customer call \u2014 Acme: renewal"),
            QStringLiteral("Design critique: v2/v3?"),
            QStringLiteral("Sprint retrospective"),
            QStringLiteral("\u00DCn\u00EFc\u00F8d\u00E9 sync \u2014 \u65E5\u672C\u8A9E"),
        };
        const QStringList topicsB = {
            QStringLiteral("Research interview"),
            QStringLiteral("1:1 Grace / Ada"),
            QStringLiteral("Office hours"),
            QStringLiteral("Hiring panel: \"backend\" role?"),
        };
        // The remainders scatter the days without chance: 3 to 22 days back for user 0 and 5 to 23
        // for user 1. In month 1 that is 3 + 7 = 10 and 5 + 11 = 16. At least one day is always
        // taken off, so no meeting falls on today or later. The shifted pattern numbers give the
        // meetings of one month different sets of files.
        for (int m = 0; m < kMonths; ++m) {
            addRegular(0, m, 3 + (m * 7) % 20, topicsA[m % topicsA.size()], m);
            addRegular(1, m, 5 + (m * 11) % 19, topicsB[m % topicsB.size()], m + 1);
            // True for months 1, 4, 7 and so on up to 34, which makes twelve extra calls.
            if (m % 3 == 1) {
                // A key of its own: on a day shared with the month's regular
                // meeting it is still another meeting (Zoom never lists two
                // meetings under one uuid).
                addRegular(0, m, 1 + (m * 5) % 24, QStringLiteral("Ad-hoc call"), m + 2,
                           QStringLiteral("/adhoc"));
            }
        }
        addSpecials();
        // The order in which meetings were added does not matter, as the list catalogue sorts
        // them.
        return makeListCatalogue(_users, _meetings);
    }

private:
    // Months are taken off before days, and addMonths() shortens the day where it must: from 31
    // March in a common year, one month and six days back is 28 February and then the 22nd.
    QDateTime at(int monthsBack, int daysBack, int hour, int minute = 0) const {
        return QDateTime(_today.addMonths(-monthsBack).addDays(-daysBack), QTime(hour, minute),
                         Qt::UTC);
    }

    // The uuid, id, type and duration all come from the key, so each key may be used only once:
    // two meetings with one uuid could not both be found by it. Durations run from 15 to 94
    // minutes.
    CatalogueMeeting meeting(const QString& key, int user, const QDateTime& start,
                             const QString& topic) const {
        const std::uint64_t h = fileSeed(key.toUtf8());
        CatalogueMeeting m;
        m.uuid = zoomStyleUuid(key.toUtf8());
        m.id = 81000000000LL + qint64(h % 9000000000ULL);
        m.userId = _users[user].id;
        m.topic = topic;
        m.type = h % 5 == 0 ? 1 : 2;
        m.start = start;
        m.timezone =
            user == 0 ? QStringLiteral("Europe/Berlin") : QStringLiteral("America/New_York");
        m.duration = 15 + int(h % 80);
        return m;
    }

    // Call this once the uuid, start and duration are final. The file ids and sizes are seeded
    // from the uuid, and the end times come from the duration; later changes to the meeting would
    // not reach its files.
    void addFiles(CatalogueMeeting& m, const QList<FileKind>& kinds) const {
        for (qsizetype i = 0; i < kinds.size(); ++i) {
            const FileKind& kind = kinds[i];
            const QByteArray seed = m.uuid.toUtf8() + '#' + QByteArray::number(i);
            const qint64 size = kind.minSize + qint64(fileSeed(seed) % std::uint64_t(kind.spread));
            m.files.append(makeCatalogueFile(
                zoomStyleFileId(seed), QString::fromLatin1(kind.fileType),
                QString::fromLatin1(kind.recordingType), size, m.start, m.duration));
        }
    }

    void addRegular(int user, int monthsBack, int daysBack, const QString& topic, int pattern,
                    const QString& keySuffix = {}) {
        const QString key =
            QStringLiteral("demo/%1/%2/%3").arg(user).arg(monthsBack).arg(daysBack) + keySuffix;
        // The hour runs from 8 to 16, always at half past. For user 1 in month 1 it is 8 + (1 + 3)
        // % 9 = 12, so 12:30 UTC.
        CatalogueMeeting m = meeting(
            key, user, at(monthsBack, daysBack, 8 + (monthsBack + user * 3) % 9, 30), topic);
        addFiles(m, regularPatterns()[pattern % regularPatterns().size()]);
        _meetings.append(m);
    }

    void addSpecials() {
        // A recurring meeting: four instances, one id, the newest first.
        const qint64 recurringId = 85746382910LL;
        const QStringList uuids = {
            QStringLiteral("qR3xT0bWQ2eJ8k1mZ5vN7A=="),
            QStringLiteral("/ajXp112QmuoKj4854875=="),
            QStringLiteral("Kv9S//Hn3Qm2bX5fL0a7Tg=="),
            QStringLiteral("Yc6dE2fG+hI8jK0lM4nO9w=="),
        };
        for (int i = 0; i < uuids.size(); ++i) {
            // The four instances lie 1, 8, 15 and 22 days back. Each has its own key and so its
            // own duration, though the id is then shared; latestMeetingById() finds the one with i
            // = 0.
            CatalogueMeeting m = meeting(QStringLiteral("demo/recurring/%1").arg(i), 0,
                                         at(0, 1 + 7 * i, 7), QStringLiteral("Weekly planning"));
            m.uuid = uuids[i];
            m.id = recurringId;
            m.type = 8;
            addFiles(m, i == 0 ? QList<FileKind>{kSpeakerMp4, kAudio, kTranscript}
                               : QList<FileKind>{kSpeakerMp4, kAudio});
            _meetings.append(m);
        }

        // The topic is not empty but trims to nothing, which a plain check for an empty name would
        // miss.
        CatalogueMeeting blanks =
            meeting(QStringLiteral("demo/blanks"), 0, at(2, 4, 15), QStringLiteral("   "));
        addFiles(blanks, {kSpeakerMp4, kChat});
        _meetings.append(blanks);

        // The topic combines parent-directory steps, a drive prefix, the reserved Windows device
        // name "con" and characters that Windows does not allow in file names.
        CatalogueMeeting escape =
            meeting(QStringLiteral("demo/escape"), 1, at(3, 9, 13),
                    QStringLiteral("../../Escape attempt \\ C:\\con <aux>|*"));
        addFiles(escape, {kAudio});
        _meetings.append(escape);

        // addFiles() is left out on purpose here, so the meeting is listed with an empty list of
        // files.
        CatalogueMeeting empty = meeting(QStringLiteral("demo/nofiles"), 1, at(4, 2, 11),
                                         QStringLiteral("Recording still processing"));
        _meetings.append(empty);

        CatalogueMeeting showcase = meeting(QStringLiteral("demo/every-kind"), 1, at(0, 2, 16),
                                            QStringLiteral("Every kind of recording file"));
        addFiles(showcase, everyKind());
        _meetings.append(showcase);

        CatalogueMeeting allHands = meeting(QStringLiteral("demo/all-hands"), 0, at(1, 6, 9),
                                            QStringLiteral("All-hands: full-day recording"));
        // Set before the files are added, so that they end eight hours after the start.
        allHands.duration = 480;
        addFiles(allHands, {kSpeakerMp4, kAudio});
        // Set after addFiles(), which would otherwise draw a size of its own. Index 0 is the
        // video, as it comes first in the list above.
        allHands.files[0].size = kBigFileSize;
        _meetings.append(allHands);
    }

    QDate _today;
    QList<CatalogueUser> _users;
    QList<CatalogueMeeting> _meetings;
};

} // namespace

std::unique_ptr<Catalogue> makeDemoCatalogue(QDate today) {
    return DemoBuilder(today).build();
}

} // namespace stowline::sandbox
