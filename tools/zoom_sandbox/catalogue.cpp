/*
 * Answers queries for users, meeting pages, single meetings and file sizes in two ways: from lists
 * held in memory, or from arithmetic on a few numbers. The list kind sorts and indexes its data
 * once in its constructor, and the JSON reader ends there too, after filling in what the input
 * leaves out. The computed kind keeps only a shape and a day. It builds each meeting from three
 * numbers and gets them back from a uuid, meeting id or file id, so a listing and a later look-up
 * agree. In both kinds a page's total counts the whole window, not just the slice returned.
 */
#include "catalogue.h"

#include "sandbox_bytes.h"

#include <QHash>
#include <QJsonArray>
#include <QRegularExpression>

#include <algorithm>
#include <stdexcept>

namespace stowline::sandbox {

namespace {

// Equal start times fall back to the uuid, so the order of meetings with different uuids does not
// depend on the order in which they were passed in.
bool newerFirst(const CatalogueMeeting& a, const CatalogueMeeting& b) {
    if (a.start != b.start) {
        return a.start > b.start;
    }
    return a.uuid < b.uuid;
}

std::uint64_t hashOf(const QByteArray& seed) {
    return fileSeed(seed);
}

// ---------------------------------------------------------------------------------------------
// A fixed list, indexed for the look-ups the hosts make.
class ListCatalogue : public Catalogue {
public:
    // The order of the steps matters: the indexes below hold positions in _meetings, so the sort
    // has to come first and nothing may reorder the list afterwards.
    ListCatalogue(QList<CatalogueUser> users, QList<CatalogueMeeting> meetings)
        : _users(std::move(users))
        , _meetings(std::move(meetings)) {
        std::stable_sort(_meetings.begin(), _meetings.end(), newerFirst);
        // Gives each meeting without a host address the address of its user. If two users share an
        // id the later one counts; a meeting whose user is not in the list keeps an empty address.
        QHash<QString, QString> emails;
        for (const CatalogueUser& user : std::as_const(_users)) {
            emails.insert(user.id, user.email);
        }
        for (CatalogueMeeting& m : _meetings) {
            if (m.hostEmail.isEmpty()) {
                m.hostEmail = emails.value(m.userId);
            }
        }
        for (qsizetype i = 0; i < _meetings.size(); ++i) {
            const CatalogueMeeting& m = _meetings[i];
            // insert() replaces an earlier entry, so if two meetings share a uuid the look-up
            // finds the one later in the order, which is the older of the two when their starts
            // differ.
            _byUuid.insert(m.uuid, i);
            if (!_latestById.contains(m.id)) { // newest first, so the first seen is the latest
                _latestById.insert(m.id, i);
            }
            for (const CatalogueFile& f : m.files) {
                _fileSizes.insert(f.id, f.size);
            }
        }
    }

    QList<CatalogueUser> users() const override { return _users; }

    std::optional<CatalogueUser> user(const QString& id) const override {
        for (const CatalogueUser& u : _users) {
            // Comparing addresses ties "me" to the first element only. With no users the loop body
            // never runs, so first() is not called on an empty list.
            if (u.id == id || (id == u"me" && &u == &_users.first())) {
                return u;
            }
        }
        return std::nullopt;
    }

    MeetingPage accountMeetings(QDate from, QDate to, qsizetype offset,
                                qsizetype limit) const override {
        // The null string stands for all users. It is not the same as an empty one: QString's ==
        // treats both as equal, which is why meetingsOf() asks isNull().
        return meetingsOf(QString(), from, to, offset, limit);
    }

    // Every user's when `userId` is null.
    MeetingPage meetingsOf(const QString& userId, QDate from, QDate to, qsizetype offset,
                           qsizetype limit) const override {
        MeetingPage page;
        // The scan goes on after the page is full, because total has to cover the whole window.
        // With 70 matches, offset 30 and limit 30, the matches numbered 30 to 59 are copied and
        // total ends at 70. An offset past the end gives no meetings but still the right total.
        for (const CatalogueMeeting& m : _meetings) {
            const QDate day = m.start.date();
            if ((userId.isNull() || m.userId == userId) && day >= from && day <= to) {
                if (page.total >= offset && page.total < offset + limit) {
                    page.meetings.append(m);
                }
                ++page.total;
            }
        }
        return page;
    }

    std::optional<CatalogueMeeting> meetingByUuid(const QString& uuid) const override {
        const auto it = _byUuid.constFind(uuid);
        return it == _byUuid.cend() ? std::nullopt : std::optional(_meetings[*it]);
    }

    std::optional<CatalogueMeeting> latestMeetingById(qint64 id) const override {
        const auto it = _latestById.constFind(id);
        return it == _latestById.cend() ? std::nullopt : std::optional(_meetings[*it]);
    }

    std::optional<qint64> fileSize(const QString& fileId) const override {
        const auto it = _fileSizes.constFind(fileId);
        return it == _fileSizes.cend() ? std::nullopt : std::optional(*it);
    }

private:
    QList<CatalogueUser> _users;
    QList<CatalogueMeeting> _meetings;
    // The values of this index and the next are positions in _meetings. They stay valid because
    // both lists are left alone once the constructor is done.
    QHash<QString, qsizetype> _byUuid;
    QHash<qint64, qsizetype> _latestById;
    QHash<QString, qint64> _fileSizes;
};

// ---------------------------------------------------------------------------------------------
// Meetings of user u in month m (m = 0 is the month that ends today) number k: evenly spread over
// the month, computed from (u, m, k) alone; ids and uuids encode the three numbers. Either every
// user has perMonth meetings a month (all users at the same times), or the account has
// accountPerMonth meetings a month, slot j going to user j % users as its meeting j / users.
// Nothing is stored: an account of ten thousand users costs no more than one of two.
class BenchCatalogue : public Catalogue {
public:
    // At least one user is needed, since slots are shared out with j % users. The limits on months
    // and perMonth keep m within three decimal digits and, when meetings are counted per user, k
    // within five, which is the room that the numeric meeting id gives them.
    BenchCatalogue(const BenchShape& shape, QDate today)
        : _shape{std::clamp(shape.users, 1, kMaxUsers), std::clamp(shape.months, 0, 999),
                 std::clamp(shape.perMonth, 0, 99999), std::clamp(shape.createdMonthsAgo, 0, 999),
                 std::clamp(shape.accountPerMonth, 0, 9'999'999)}
        , _today(today) {}

    QList<CatalogueUser> users() const override {
        QList<CatalogueUser> out;
        out.reserve(_shape.users);
        for (int u = 0; u < _shape.users; ++u) {
            out.append(makeUser(u));
        }
        return out;
    }

    // "me" is user 0, in line with the first entry of users(). Any id that userIndex() does not
    // recognise yields nothing.
    std::optional<CatalogueUser> user(const QString& id) const override {
        const int u = id == u"me" ? 0 : userIndex(id);
        return u < 0 ? std::nullopt : std::optional(makeUser(u));
    }

    MeetingPage meetingsOf(const QString& user, QDate from, QDate to, qsizetype offset,
                           qsizetype limit) const override {
        // An unknown user has to be turned away here: collect() takes -1 to mean all users, so
        // passing the failed index on would list the whole account.
        const int u = userIndex(user);
        if (u < 0) {
            return {};
        }
        return collect(from, to, offset, limit, u);
    }

    MeetingPage accountMeetings(QDate from, QDate to, qsizetype offset,
                                qsizetype limit) const override {
        return collect(from, to, offset, limit, -1);
    }

    std::optional<CatalogueMeeting> meetingByUuid(const QString& uuid) const override {
        // Undoes the uuid format of meeting(). The numbers are then checked against the shape, so
        // a well-formed uuid outside it finds nothing.
        static const QRegularExpression pattern(QStringLiteral("^Bu(\\d+)m(\\d+)k(\\d+)w==$"));
        const auto match = pattern.match(uuid);
        if (!match.hasMatch()) {
            return std::nullopt;
        }
        return checked(match.captured(1).toInt(), match.captured(2).toInt(),
                       match.captured(3).toInt());
    }

    std::optional<CatalogueMeeting> latestMeetingById(qint64 id) const override {
        // Takes the id apart by decimal places, for k below 100000. For example 80100200003 leaves
        // 100200003, which gives user 1, month 2 and meeting 3.
        const qint64 rest = id - kIdBase;
        if (rest < 0) {
            return std::nullopt;
        }
        return checked(int(rest / 100000000), int(rest / 100000 % 1000), int(rest % 100000));
    }

    std::optional<qint64> fileSize(const QString& fileId) const override {
        static const QRegularExpression pattern(
            QStringLiteral("^bench-u(\\d+)-m(\\d+)-k(\\d+)-f(\\d)$"));
        const auto match = pattern.match(fileId);
        if (!match.hasMatch()) {
            return std::nullopt;
        }
        // The meeting is built anew from the numbers in the file id, so the size equals the one in
        // the listing. The last digit is the position in files; 4 to 9 match the pattern but lie
        // past the four files and give nothing.
        const auto m = checked(match.captured(1).toInt(), match.captured(2).toInt(),
                               match.captured(3).toInt());
        const int f = match.captured(4).toInt();
        if (!m || f >= m->files.size()) {
            return std::nullopt;
        }
        return m->files[f].size;
    }

private:
    static constexpr int kMaxUsers = 100'000;
    static constexpr qint64 kIdBase = 80000000000LL;
    // QDate counts in Julian days. Subtracting this gives days since 1970-01-01, which can be
    // compared with Unix seconds divided by 86400.
    static constexpr qint64 kUnixEpochJulianDay = 2440588;

    bool byAccount() const { return _shape.accountPerMonth > 0; }
    // Start slots a month, and users per slot.
    int slotCount() const { return byAccount() ? _shape.accountPerMonth : _shape.perMonth; }
    int usersPerSlot() const { return byAccount() ? 1 : _shape.users; }
    // Who holds the i-th meeting (of usersPerSlot()) of slot j, and as which meeting k.
    std::pair<int, int> holderOf(int j, int i) const {
        if (byAccount()) {
            return {j % _shape.users, j / _shape.users};
        }
        return {i, j};
    }
    // The inverse of holderOf(). With three users in account mode, slot 7 belongs to user 7 % 3 =
    // 1 as meeting 7 / 3 = 2, and 2 * 3 + 1 is 7 again. The two must change together.
    int slotOf(int u, int k) const { return byAccount() ? k * _shape.users + u : k; }

    static QString userId(int u) { return QStringLiteral("bench_user_%1").arg(u + 1); }
    static QString userEmail(int u) {
        return QStringLiteral("bench.user%1@example.com").arg(u + 1);
    }
    // Turns the one-based number in an id into a zero-based index, or -1. Building the id again
    // and comparing it refuses other spellings of the same number: "bench_user_01" parses as 1 but
    // is not "bench_user_1", so each user has exactly one id.
    int userIndex(const QString& id) const {
        static const QLatin1StringView prefix("bench_user_");
        if (!id.startsWith(prefix)) {
            return -1;
        }
        bool ok = false;
        const int n = QStringView(id).mid(prefix.size()).toInt(&ok);
        return ok && n >= 1 && n <= _shape.users && userId(n - 1) == id ? n - 1 : -1;
    }

    CatalogueUser makeUser(int u) const {
        CatalogueUser user{userId(u),
                           userEmail(u),
                           QStringLiteral("Bench"),
                           QStringLiteral("User %1").arg(u + 1),
                           u == 0 ? 2 : 1,
                           {}};
        // CatalogueUser has no member for the creation time, so it travels in the overrides. With
        // 0 months the field is left out altogether.
        if (_shape.createdMonthsAgo > 0) {
            user.overrides.insert(
                QStringLiteral("created_at"),
                QDateTime(_today.addMonths(-_shape.createdMonthsAgo), QTime(9, 0), Qt::UTC)
                    .toString(Qt::ISODate));
        }
        return user;
    }

    // The meetings within [from, to] (of user `only`, or of all when -1), newest first, then
    // by user; only those of the page are built, the others are counted by their date.
    MeetingPage collect(QDate from, QDate to, qsizetype offset, qsizetype limit, int only) const {
        MeetingPage page;
        if (from > to) {
            return page;
        }
        const qint64 firstDay = from.toJulianDay() - kUnixEpochJulianDay;
        const qint64 lastDay = to.toJulianDay() - kUnixEpochJulianDay;
        // Months run from the newest back and slots from the last down, so the results come out
        // newest first without a sort. Changing either direction would break the order that paging
        // relies on.
        for (int m = 0; m < _shape.months; ++m) {
            const QDate periodEnd = _today.addMonths(-m);
            const QDate periodStart = _today.addMonths(-(m + 1));
            // This month lies wholly after the window, but an older one may still reach it, so the
            // loop carries on.
            if (periodStart > to) {
                continue;
            }
            // Once a month ends before the window, all further ones do too, and the loop can stop.
            // The end day itself is not part of the month; when it equals `from` the month is
            // still walked, and the day test below drops its slots.
            if (periodEnd < from) {
                break;
            }
            const Period p = period(m);
            for (int j = slotCount() - 1; j >= 0; --j) {
                const qint64 day = startSecs(p, j) / 86400;
                if (day < firstDay || day > lastDay) {
                    continue;
                }
                // One user has at most one meeting in a slot. In account mode the slot has a
                // single holder, so other users' slots are skipped before they are counted;
                // otherwise each slot holds a meeting of every user.
                if (only >= 0) {
                    if (byAccount() && j % _shape.users != only) {
                        continue;
                    }
                    // Before it is increased, total is the position of this meeting among the
                    // matches, so one counter serves both for paging and for the final count.
                    if (page.total >= offset && page.total < offset + limit) {
                        page.meetings.append(meeting(only, m, byAccount() ? j / _shape.users : j));
                    }
                    ++page.total;
                    continue;
                }
                const int holders = usersPerSlot();
                // Holders are visited by rising index, which gives the order by user among
                // meetings that start together.
                for (int i = 0; i < holders; ++i) {
                    if (page.total >= offset && page.total < offset + limit) {
                        const auto [u, k] = holderOf(j, i);
                        page.meetings.append(meeting(u, m, k));
                    }
                    ++page.total;
                }
            }
        }
        return page;
    }

    // Month m in seconds since the Unix epoch (UTC): [start, end).
    struct Period {
        qint64 start;
        qint64 end;
    };
    Period period(int m) const {
        const auto secs = [](QDate day) {
            return (day.toJulianDay() - kUnixEpochJulianDay) * 86400;
        };
        // Both ends are reckoned from _today and not from a neighbouring month, so month m starts
        // exactly where month m + 1 ends. This holds even where addMonths() shortens the day, as
        // from 31 March to the end of February.
        return {secs(_today.addMonths(-(m + 1))), secs(_today.addMonths(-m))};
    }
    // When slot j of a month starts: the month evenly divided, on a whole minute.
    qint64 startSecs(const Period& p, int j) const {
        // Puts each slot in the middle of its equal share of the month. With 400 slots in 30 days
        // (2,592,000 s), slot 0 starts at 1 * 2,592,000 / 800 = 3240 s, 54 minutes in, and slot
        // 399 as long before the end. The product is taken in 64 bits, as it can outgrow an int.
        // With no slots this would divide by zero, but collect() then has nothing to loop over and
        // checked() refuses every k.
        const qint64 at = (2 * qint64(j) + 1) * (p.end - p.start) / (2 * qint64(slotCount()));
        return p.start + at - at % 60;
    }

    // The gate for numbers taken from an id: meeting() itself checks nothing. In account mode the
    // slot test also handles an uneven split. With 7 slots and 3 users, user 0 has meetings 0 to
    // 2, but user 1 only 0 and 1, as k = 2 would be slot 7.
    std::optional<CatalogueMeeting> checked(int u, int m, int k) const {
        if (u < 0 || u >= _shape.users || m < 0 || m >= _shape.months || k < 0 ||
            slotOf(u, k) >= slotCount() || (!byAccount() && k >= _shape.perMonth)) {
            return std::nullopt;
        }
        return meeting(u, m, k);
    }

    CatalogueMeeting meeting(int u, int m, int k) const {
        // All that varies comes from u, m and k, so repeated calls give the same meeting. The
        // slashes keep number groups such as 1, 23 and 12, 3 from sharing a seed.
        const std::uint64_t h = hashOf(QByteArray::number(u) + '/' + QByteArray::number(m) + '/' +
                                       QByteArray::number(k));
        CatalogueMeeting out;
        // This uuid, the id below and the file id prefix are parsed again by meetingByUuid(),
        // latestMeetingById() and fileSize(). A change of format here needs the same change there.
        out.uuid = QStringLiteral("Bu%1m%2k%3w==").arg(u).arg(m).arg(k);
        out.id = kIdBase + qint64(u) * 100000000 + qint64(m) * 100000 + k;
        out.userId = userId(u);
        out.hostEmail = userEmail(u);
        out.topic =
            QStringLiteral("Bench meeting %1 of month %2 (user %3)").arg(k + 1).arg(m).arg(u + 1);
        out.type = 2;
        out.start = QDateTime::fromSecsSinceEpoch(startSecs(period(m), slotOf(u, k)), Qt::UTC);
        out.timezone = QStringLiteral("UTC");
        // Gives 20 to 89 minutes.
        out.duration = 20 + int(h % 70);
        const QString prefix = QStringLiteral("bench-u%1-m%2-k%3-f").arg(u).arg(m).arg(k);
        // Yields a size from min up to min + spread - 1, so file 0 has 50,000,000 to 549,999,999
        // bytes. Adding f before mixing gives each file of a meeting its own value. The spread
        // must not be zero.
        const auto size = [h](int f, qint64 min, qint64 spread) {
            return min + qint64(mix64(h + std::uint64_t(f)) % std::uint64_t(spread));
        };
        // The digit at the end of each id must equal the file's position in this list, because
        // fileSize() uses it as the index. The pattern there reads one digit, which leaves room
        // for ten files.
        out.files = {
            makeCatalogueFile(prefix + u'0', QStringLiteral("MP4"),
                              QStringLiteral("shared_screen_with_speaker_view"),
                              size(0, 50'000'000, 500'000'000), out.start, out.duration),
            makeCatalogueFile(prefix + u'1', QStringLiteral("M4A"), QStringLiteral("audio_only"),
                              size(1, 5'000'000, 45'000'000), out.start, out.duration),
            makeCatalogueFile(prefix + u'2', QStringLiteral("TRANSCRIPT"),
                              QStringLiteral("audio_transcript"), size(2, 20'000, 180'000),
                              out.start, out.duration),
            makeCatalogueFile(prefix + u'3', QStringLiteral("CHAT"), QStringLiteral("chat_file"),
                              size(3, 1'000, 9'000), out.start, out.duration),
        };
        return out;
    }

    BenchShape _shape;
    QDate _today;
};

// ---------------------------------------------------------------------------------------------
// Reading a catalogue file.

qint64 integerOf(const QJsonValue& value, qint64 fallback) {
    // Whole numbers are read as integers, which keeps large ones exact. A number with a fraction
    // makes toInteger() return its default, here the truncated value, so 12.7 becomes 12.
    if (value.isDouble()) {
        return value.toInteger(qint64(value.toDouble()));
    }
    if (value.isString()) {
        // Numbers written as text are accepted, with spaces around them: " 123 " gives 123. Text
        // that does not parse as a whole gives the fallback.
        bool ok = false;
        const qint64 parsed = value.toString().trimmed().toLongLong(&ok);
        return ok ? parsed : fallback;
    }
    return fallback;
}

QDateTime timeOf(const QJsonValue& value, const QDateTime& fallback) {
    // A missing or non-string value reads as an empty string, which does not parse and so gives
    // the fallback. An offset is converted, so 10:00+02:00 becomes 08:00 UTC; a time with no
    // offset is taken as local time first. Day windows rely on the UTC date.
    const QDateTime parsed = QDateTime::fromString(value.toString(), Qt::ISODate);
    return parsed.isValid() ? parsed.toUTC() : fallback;
}

// Works on its own copy, so the caller's object keeps the keys.
QJsonObject without(QJsonObject object, std::initializer_list<const char*> keys) {
    for (const char* key : keys) {
        object.remove(QLatin1String(key));
    }
    return object;
}

CatalogueFile fileFromJson(const QJsonObject& o, const QString& meetingKey, qsizetype index,
                           const CatalogueMeeting& meeting) {
    const QString fileType = o.value(QLatin1String("file_type")).toString(QStringLiteral("MP4"));
    // A missing type is derived from the file type, while one that is given stands even if the two
    // do not fit together.
    const QString recordingType =
        o.value(QLatin1String("recording_type")).toString(recordingTypeForFileType(fileType));
    // toVariant() lets a numeric id through as text. A missing id is derived from positions: the
    // second file of the first meeting uses the seed "meeting#0#1", so loading the same input
    // again gives the same id.
    const QString id = o.contains(QLatin1String("id"))
                           ? o.value(QLatin1String("id")).toVariant().toString()
                           : zoomStyleFileId((meetingKey + u'#' + QString::number(index)).toUtf8());
    CatalogueFile file = makeCatalogueFile(id, fileType, recordingType,
                                           integerOf(o.value(QLatin1String("file_size")), 0),
                                           meeting.start, meeting.duration);
    // makeCatalogueFile() has set the extension and both times from the file type and the meeting.
    // From here on, values given in the JSON replace those defaults.
    file.fileExtension =
        o.value(QLatin1String("file_extension")).toString(extensionForFileType(fileType));
    file.start = timeOf(o.value(QLatin1String("recording_start")), file.start);
    file.end = timeOf(o.value(QLatin1String("recording_end")), file.end);
    file.size = std::max<qint64>(0, file.size);
    file.overrides = o;
    return file;
}

} // namespace

// ---------------------------------------------------------------------------------------------

QString extensionForFileType(const QString& fileType) {
    // Case does not matter, so "cc" gives "VTT". Any type not named below, the empty one included,
    // counts as MP4.
    const QString t = fileType.toUpper();
    if (t == u"TRANSCRIPT" || t == u"CC") {
        return QStringLiteral("VTT");
    }
    if (t == u"CHAT") {
        return QStringLiteral("TXT");
    }
    if (t == u"TIMELINE" || t == u"SUMMARY") {
        return QStringLiteral("JSON");
    }
    if (t == u"CSV" || t == u"POLL") {
        return QStringLiteral("CSV");
    }
    return t == u"M4A" ? t : QStringLiteral("MP4");
}

QString recordingTypeForFileType(const QString& fileType) {
    // Types that are not listed, MP4 among them, end at the speaker view on the last line.
    const QString t = fileType.toUpper();
    if (t == u"M4A") {
        return QStringLiteral("audio_only");
    }
    if (t == u"TRANSCRIPT") {
        return QStringLiteral("audio_transcript");
    }
    if (t == u"CHAT") {
        return QStringLiteral("chat_file");
    }
    if (t == u"TIMELINE") {
        return QStringLiteral("timeline");
    }
    if (t == u"CC") {
        return QStringLiteral("closed_caption");
    }
    if (t == u"CSV" || t == u"POLL") {
        return QStringLiteral("poll");
    }
    if (t == u"SUMMARY") {
        return QStringLiteral("summary");
    }
    return QStringLiteral("shared_screen_with_speaker_view");
}

CatalogueFile makeCatalogueFile(const QString& id, const QString& fileType,
                                const QString& recordingType, qint64 size, const QDateTime& start,
                                int minutes) {
    CatalogueFile file;
    file.id = id;
    file.fileType = fileType;
    file.fileExtension = extensionForFileType(fileType);
    file.recordingType = recordingType;
    file.size = size;
    file.start = start;
    file.end = start.addSecs(qint64(minutes) * 60);
    return file;
}

// Two mixed words give 16 bytes, taken low byte first so that the result does not depend on the
// machine's byte order. Their Base64 form is 24 characters long and ends in "==".
QString zoomStyleUuid(const QByteArray& seed) {
    QByteArray raw;
    const std::uint64_t h = hashOf(seed);
    for (const std::uint64_t w : {mix64(h), mix64(h + 1)}) {
        for (int i = 0; i < 8; ++i) {
            raw.append(char((w >> (8 * i)) & 0xFF));
        }
    }
    // Zoom's uuids are Base64 of 16 bytes; the ones that need double encoding in a path
    // are made on purpose elsewhere, so keep generated ones clear of them.
    QString uuid = QString::fromLatin1(raw.toBase64());
    // Each replacement keeps the length. "/ab//c" would become "Aab/Bc". No new "//" can arise,
    // since every inserted "/" is followed by a "B".
    if (uuid.startsWith(u'/')) {
        uuid[0] = u'A';
    }
    uuid.replace(QStringLiteral("//"), QStringLiteral("/B"));
    return uuid;
}

QString zoomStyleFileId(const QByteArray& seed) {
    const std::uint64_t h = hashOf(seed);
    // number() drops leading zeros, so each half is padded to 16 digits. Without that the text
    // would sometimes be shorter than the 32 digits that the 8-4-4-4-12 grouping below cuts up.
    const QByteArray hex =
        (QByteArray::number(qulonglong(mix64(h)), 16).rightJustified(16, '0') +
         QByteArray::number(qulonglong(mix64(h + 7)), 16).rightJustified(16, '0'));
    return QString::fromLatin1(hex.left(8) + '-' + hex.mid(8, 4) + '-' + hex.mid(12, 4) + '-' +
                               hex.mid(16, 4) + '-' + hex.mid(20, 12));
}

std::unique_ptr<Catalogue> makeListCatalogue(QList<CatalogueUser> users,
                                             QList<CatalogueMeeting> meetings) {
    return std::make_unique<ListCatalogue>(std::move(users), std::move(meetings));
}

std::unique_ptr<Catalogue> makeBenchCatalogue(const BenchShape& shape, QDate today) {
    return std::make_unique<BenchCatalogue>(shape, today);
}

std::unique_ptr<Catalogue> catalogueFromJson(const QJsonObject& root) {
    const QJsonValue usersValue = root.value(QLatin1String("users"));
    const QJsonValue meetingsValue = root.value(QLatin1String("meetings"));
    // A missing key counts as an empty list, but a key that is present must hold an array; even
    // null is refused.
    if ((!usersValue.isUndefined() && !usersValue.isArray()) ||
        (!meetingsValue.isUndefined() && !meetingsValue.isArray())) {
        throw std::runtime_error("\"users\" and \"meetings\" must be arrays");
    }
    QList<CatalogueUser> users;
    for (const QJsonValue& v : usersValue.toArray()) {
        // An entry that is not an object reads as an empty one and gets all defaults. These are
        // numbered by position, so a third user without an id becomes sandbox_user_3.
        const QJsonObject o = v.toObject();
        CatalogueUser user;
        user.id = o.value(QLatin1String("id"))
                      .toString(QStringLiteral("sandbox_user_%1").arg(users.size() + 1));
        user.email = o.value(QLatin1String("email"))
                         .toString(QStringLiteral("user%1@example.com").arg(users.size() + 1));
        user.firstName = o.value(QLatin1String("first_name")).toString(QStringLiteral("Sandbox"));
        user.lastName = o.value(QLatin1String("last_name"))
                            .toString(QStringLiteral("User %1").arg(users.size() + 1));
        user.type = int(integerOf(o.value(QLatin1String("type")), 2));
        user.overrides = o;
        users.append(user);
    }
    // At least one user must exist from here on: meetings without a "user" are given to
    // users.first().
    if (users.isEmpty()) {
        users.append({QStringLiteral("sandbox_user_1"),
                      QStringLiteral("user1@example.com"),
                      QStringLiteral("Sandbox"),
                      QStringLiteral("User 1"),
                      2,
                      {}});
    }

    QList<CatalogueMeeting> meetings;
    // Meetings with no usable start time all share this moment, and the sort then orders them by
    // uuid.
    const QDateTime noon(QDate::currentDate(), QTime(12, 0), Qt::UTC);
    for (const QJsonValue& v : meetingsValue.toArray()) {
        if (!v.isObject()) {
            throw std::runtime_error("each meeting must be an object");
        }
        const QJsonObject o = v.toObject();
        // Seeds the missing uuid and id from the meeting's position. The same input gives the same
        // values on each load, but putting a meeting in front shifts those of the later ones.
        const QString key = QStringLiteral("meeting#%1").arg(meetings.size());
        CatalogueMeeting m;
        // The id is not checked against the users. A meeting naming an unknown one is kept, and
        // user() will not find its host.
        m.userId = o.value(QLatin1String("user")).toString(users.first().id);
        m.uuid = o.value(QLatin1String("uuid")).toString(zoomStyleUuid(key.toUtf8()));
        m.id = integerOf(o.value(QLatin1String("id")),
                         81000000000LL + qint64(hashOf(key.toUtf8()) % 1000000000ULL));
        m.topic = o.value(QLatin1String("topic")).toString(QStringLiteral("Sandbox meeting"));
        m.type = int(integerOf(o.value(QLatin1String("type")), 2));
        m.start = timeOf(o.value(QLatin1String("start_time")), noon);
        m.timezone = o.value(QLatin1String("timezone")).toString(QStringLiteral("UTC"));
        m.duration = int(integerOf(o.value(QLatin1String("duration")), 30));
        // Files come after the meeting's own fields, because fileFromJson() takes its default
        // times from m.start and m.duration.
        const QJsonValue files = o.value(QLatin1String("recording_files"));
        if (files.isArray()) {
            const QJsonArray list = files.toArray();
            for (qsizetype i = 0; i < list.size(); ++i) {
                m.files.append(fileFromJson(list[i].toObject(), key, i, m));
            }
        }
        // "user" only links the meeting to its host within the catalogue, so it is kept out of the
        // fields that are served.
        m.overrides = without(o, {"user"});
        // Only an array is taken over into m.files. Any other value, such as null, stays in the
        // overrides as it was given.
        if (files.isArray()) {
            m.overrides.remove(QLatin1String("recording_files")); // rendered from m.files
        }
        meetings.append(m);
    }
    return makeListCatalogue(std::move(users), std::move(meetings));
}

} // namespace stowline::sandbox
