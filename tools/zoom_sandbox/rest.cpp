/*
 * Answers the REST calls of the sandbox from a Catalogue, in Zoom's JSON. A caller runs
 * authorised() first and goes on only if it returns true, since the other calls don't check the
 * token themselves. users() filters and pages its own list, while recordings() and
 * accountRecordings() hand a query callback to recordingsPage(), which checks the window, pages
 * and writes the answer. The catalogue comes in with each call and a RestHost keeps nothing
 * between requests, so a listing is continued from the client's query alone.
 */
#include "rest.h"

#include "form_fields.h"
#include "json_writer.h"
#include "oauth.h"
#include "sandbox_bytes.h"

#include <QJsonArray>
#include <QUrl>

#include <algorithm>

namespace stowline::sandbox {

namespace {

constexpr int kDefaultPageSize = 30;
constexpr int kMaxPageSize = 300;

// A missing, non-numeric, zero or negative page_size gives 30, and one above 300 is cut, not
// refused: 1000 gives 300. The result is at least 1, which the divisions by the page size in
// users() and recordingsPage() rely on.
int pageSizeOf(const FormFields& fields) {
    bool ok = false;
    const int size = fields.value(u"page_size").toInt(&ok);
    if (!ok || size <= 0) {
        return kDefaultPageSize;
    }
    return std::min(size, kMaxPageSize);
}

// Page tokens carry the offset of the next page; opaque to the client.
QString pageToken(qsizetype offset) {
    // Offset 30 becomes "page:30" and then "cGFnZTozMA". The URL-safe alphabet without "=" padding
    // lets a client put the token in a query as it is.
    return QString::fromLatin1(
        QByteArray("page:" + QByteArray::number(offset))
            .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// Undoes pageToken(). The decoding skips stray characters instead of failing, so the "page:"
// prefix is what tells a token from garbage. A missing number, a non-number or a negative offset
// gives nullopt, which both callers answer with a 400.
std::optional<qsizetype> pageOffset(const QString& token) {
    const QByteArray raw = QByteArray::fromBase64(
        token.toLatin1(), QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    if (!raw.startsWith("page:")) {
        return std::nullopt;
    }
    bool ok = false;
    const qsizetype offset = raw.mid(5).toLongLong(&ok);
    return ok && offset >= 0 ? std::optional(offset) : std::nullopt;
}

// A uuid such as "/ab==" or "a//b==" has to be percent-encoded twice in the path; meeting() uses
// this to turn down one that came encoded once.
bool needsDoubleEncoding(const QString& uuid) {
    return uuid.startsWith(u'/') || uuid.contains(QStringLiteral("//"));
}

} // namespace

void zoomError(HttpResponse& response, int status, int code, const QString& message) {
    response.setJson(
        status, QJsonObject{{QStringLiteral("code"), code}, {QStringLiteral("message"), message}});
}

// `oauth` is kept by reference and must outlive this object. `base` is put straight in front of
// paths such as "/rec/download/".
RestHost::RestHost(const OAuthHost& oauth, QString base, QString accountId)
    : _oauth(oauth)
    , _base(std::move(base))
    , _accountId(std::move(accountId)) {}

// Passes false for `allowQuery`, so a token in the access_token parameter doesn't count here. On
// false the response is already filled in and the caller has to stop there.
bool RestHost::authorised(const HttpRequest& request, HttpResponse& response) const {
    if (_oauth.isValidAccessToken(OAuthHost::accessTokenOf(request, false))) {
        return true;
    }
    zoomError(response, 401, 124, QStringLiteral("Invalid access token."));
    return false;
}

void RestHost::users(const HttpRequest& request, HttpResponse& response, const Catalogue& catalogue,
                     bool forbidden) const {
    if (forbidden) {
        zoomError(
            response, 400, 4711,
            QStringLiteral("Invalid access token, does not contain scopes:[user:read:admin]."));
        return;
    }
    const FormFields fields = FormFields::fromQuery(request.rawQuery);
    const QString status = fields.value(u"status", QStringLiteral("active"));
    QList<CatalogueUser> all;
    // The filter reads the user's overrides, where a missing status counts as "active". It runs
    // before paging, so total_records and page_count count the matching users and not the whole
    // catalogue.
    for (const CatalogueUser& user : catalogue.users()) {
        if (user.overrides.value(QLatin1String("status")).toString(QStringLiteral("active")) ==
            status) {
            all.append(user);
        }
    }
    const int pageSize = pageSizeOf(fields);
    // Paged by next_page_token (Zoom's way now) or, without one, page_number.
    int pageNumber = std::max(1, fields.value(u"page_number", QStringLiteral("1")).toInt());
    const QString token = fields.value(u"next_page_token");
    if (!token.isEmpty()) {
        const auto offset = pageOffset(token);
        // The offset has to be the start of a page of the current size, because the answer is
        // built from a page number. Offset 60 with page_size 30 becomes page 3; with page_size 50
        // it is refused.
        if (!offset || *offset % pageSize != 0) {
            zoomError(response, 400, 300, QStringLiteral("Invalid next_page_token."));
            return;
        }
        pageNumber = int(*offset / pageSize) + 1;
    }
    // The offset just past this page. With 61 users at 30 a page, page 2 gives 60, which is below
    // 61, so a token follows; page 3 gives 90 and the token is empty, which ends the listing.
    const qsizetype nextOffset = qsizetype(pageNumber) * pageSize;
    JsonWriter out;
    out.beginObject();
    out.key(QLatin1StringView("page_count"));
    out.value(qint64((all.size() + pageSize - 1) / pageSize));
    out.key(QLatin1StringView("page_number"));
    out.value(pageNumber);
    out.key(QLatin1StringView("page_size"));
    out.value(pageSize);
    out.key(QLatin1StringView("total_records"));
    out.value(qint64(all.size()));
    out.key(QLatin1StringView("next_page_token"));
    out.value(nextOffset < all.size() ? pageToken(nextOffset) : QString());
    out.key(QLatin1StringView("users"));
    out.beginArray();
    for (qsizetype i = qsizetype(pageNumber - 1) * pageSize;
         i < std::min<qsizetype>(all.size(), qsizetype(pageNumber) * pageSize); ++i) {
        writeUser(out, all[i]);
    }
    out.endArray();
    out.endObject();
    response.setBody(200, "application/json;charset=UTF-8", out.take());
}

void RestHost::recordings(const HttpRequest& request, HttpResponse& response,
                          const Catalogue& catalogue, const QString& user, QDate today) const {
    const std::optional<CatalogueUser> found = catalogue.user(user);
    if (!found) {
        zoomError(response, 404, 1001, QStringLiteral("User does not exist: %1.").arg(user));
        return;
    }
    const QString userId = found->id;
    // A user's listing names the host by id only; the account's names its address too.
    recordingsPage(request, response, today, std::nullopt, false,
                   [&](QDate from, QDate to, qsizetype offset, qsizetype limit) {
                       return catalogue.meetingsOf(userId, from, to, offset, limit);
                   });
}

void RestHost::accountRecordings(const HttpRequest& request, HttpResponse& response,
                                 const Catalogue& catalogue, const QString& account, QDate today,
                                 bool scopeMissing) const {
    if (account != u"me" && account != _accountId) {
        zoomError(response, 404, 2001, QStringLiteral("Account does not exist: %1.").arg(account));
        return;
    }
    if (scopeMissing) {
        zoomError(
            response, 400, 4711,
            QStringLiteral("Invalid access token, does not contain scopes:[account:read:admin, "
                           "cloud_recording:read:list_account_recordings:admin]."));
        return;
    }
    // The limit moves with `today`: on 2024-08-15 the earliest "from" is 2024-02-15. The lambda
    // can capture by reference because recordingsPage() calls it before returning and doesn't keep
    // it.
    recordingsPage(request, response, today, today.addMonths(-kAccountMonths), true,
                   [&](QDate from, QDate to, qsizetype offset, qsizetype limit) {
                       return catalogue.accountMeetings(from, to, offset, limit);
                   });
}

// Checks the window, then the token, and runs `meetings` once with the final window, offset and
// page size. A failed check writes a 400 and returns before the query. The token holds the offset
// and nothing of the window, so a client has to repeat "from" and "to" for each page.
void RestHost::recordingsPage(
    const HttpRequest& request, HttpResponse& response, QDate today, std::optional<QDate> earliest,
    bool withHostEmail,
    const std::function<MeetingPage(QDate, QDate, qsizetype, qsizetype)>& meetings) const {
    const FormFields fields = FormFields::fromQuery(request.rawQuery);
    QDate from = today;
    QDate to = today;
    for (const auto& [name, date] :
         {std::pair{QStringLiteral("from"), &from}, std::pair{QStringLiteral("to"), &to}}) {
        if (fields.contains(name)) {
            *date = QDate::fromString(fields.value(name), Qt::ISODate);
            if (!date->isValid()) {
                zoomError(
                    response, 400, 300,
                    QStringLiteral("Invalid date format for %1, expected yyyy-MM-dd.").arg(name));
                return;
            }
        }
    }
    if (from > to) {
        zoomError(response, 400, 300, QStringLiteral("The to date must be after the from date."));
        return;
    }
    if (earliest && from < *earliest) {
        zoomError(
            response, 400, 300,
            QStringLiteral("The from date must be within the last %1 months.").arg(kAccountMonths));
        return;
    }
    // The cut keeps `from` and moves `to`: 2024-01-10 to 2024-03-31 becomes 2024-01-10 to
    // 2024-02-10. The answer carries the cut date, so a client can see where its next window has
    // to start.
    to = std::min(to, from.addMonths(1)); // a window longer than a month is cut to one month

    qsizetype offset = 0;
    const QString token = fields.value(u"next_page_token");
    if (!token.isEmpty()) {
        const auto parsed = pageOffset(token);
        if (!parsed) {
            zoomError(response, 400, 300, QStringLiteral("Invalid next_page_token."));
            return;
        }
        offset = *parsed;
    }
    const int pageSize = pageSizeOf(fields);
    const MeetingPage page = meetings(from, to, offset, pageSize);
    JsonWriter out;
    out.reserve(page.meetings.size() * 2048 + 512); // about what a meeting with its files takes
    out.beginObject();
    out.key(QLatin1StringView("from"));
    out.value(from.toString(Qt::ISODate));
    out.key(QLatin1StringView("to"));
    out.value(to.toString(Qt::ISODate));
    out.key(QLatin1StringView("page_count"));
    out.value(qint64((page.total + pageSize - 1) / pageSize));
    out.key(QLatin1StringView("page_size"));
    out.value(pageSize);
    out.key(QLatin1StringView("total_records"));
    out.value(qint64(page.total));
    out.key(QLatin1StringView("next_page_token"));
    out.value(offset + pageSize < page.total ? pageToken(offset + pageSize) : QString());
    out.key(QLatin1StringView("meetings"));
    out.beginArray();
    for (const CatalogueMeeting& meeting : page.meetings) {
        writeMeeting(out, meeting, withHostEmail);
    }
    out.endArray();
    out.endObject();
    response.setBody(200, "application/json;charset=UTF-8", out.take());
}

// Decodes the segment once and decides by what is left: a plain number is a meeting id, a
// remaining "%" means a second layer of encoding, anything else is a uuid. Each way of finding
// nothing ends in the same 404.
void RestHost::meeting(const HttpRequest&, HttpResponse& response, const Catalogue& catalogue,
                       const QByteArray& rawMeetingId) const {
    std::optional<CatalogueMeeting> found;
    // A literal "/" cannot be part of the id: Zoom's router would not even reach this call.
    if (!rawMeetingId.isEmpty() && !rawMeetingId.contains('/')) {
        const QString once = QString::fromUtf8(QByteArray::fromPercentEncoding(rawMeetingId));
        bool numeric = false;
        const qint64 id = once.toLongLong(&numeric);
        // toLongLong() takes a leading sign, so "+123" would pass for a number; it is treated as a
        // uuid instead, as is a number too large for 64 bits.
        if (numeric && !once.startsWith(u'+') && !once.startsWith(u'-')) {
            found = catalogue.latestMeetingById(id);
        } else if (once.contains(u'%')) {
            // Encoded twice: any uuid may come this way.
            found = catalogue.meetingByUuid(
                QString::fromUtf8(QByteArray::fromPercentEncoding(once.toUtf8())));
        } else {
            // Encoded once: fine unless the uuid starts with "/" or holds "//".
            found = catalogue.meetingByUuid(once);
            // For the uuid "/ab==" the segment "%2Fab%3D%3D" decodes to the uuid itself and is
            // dropped here, while "%252Fab%253D%253D" decodes to "%2Fab%3D%3D" and takes the
            // branch above.
            if (found && needsDoubleEncoding(found->uuid)) {
                found.reset();
            }
        }
    }
    if (!found) {
        zoomError(response, 404, 3301, QStringLiteral("This recording does not exist."));
        return;
    }
    JsonWriter out;
    writeMeeting(out, *found);
    response.setBody(200, "application/json;charset=UTF-8", out.take());
}

void RestHost::writeUser(JsonWriter& writer, const CatalogueUser& user) const {
    OverridableObject object(writer, user.overrides);
    object.field(QLatin1StringView("id"), user.id);
    object.field(QLatin1StringView("first_name"), user.firstName);
    object.field(QLatin1StringView("last_name"), user.lastName);
    object.field(QLatin1StringView("display_name"), QString(user.firstName + u' ' + user.lastName));
    object.field(QLatin1StringView("email"), user.email);
    object.field(QLatin1StringView("type"), user.type);
    object.field(QLatin1StringView("status"), u"active");
    object.field(QLatin1StringView("verified"), 1);
    object.field(QLatin1StringView("timezone"), u"UTC");
}

void RestHost::writeFile(JsonWriter& writer, const CatalogueMeeting& meeting,
                         const CatalogueFile& file) const {
    // toPercentEncoding() also encodes "/", so the id "a/b" becomes "a%2Fb" and stays one path
    // segment. The download route needs that: it accepts no literal "/" in the segment, and the id
    // is decoded again after routing.
    const QString encodedId = QString::fromLatin1(QUrl::toPercentEncoding(file.id));
    OverridableObject object(writer, file.overrides);
    object.field(QLatin1StringView("id"), file.id);
    object.field(QLatin1StringView("meeting_id"), meeting.uuid);
    object.field(QLatin1StringView("recording_start"), file.start);
    object.field(QLatin1StringView("recording_end"), file.end);
    object.field(QLatin1StringView("file_type"), file.fileType);
    object.field(QLatin1StringView("file_extension"), file.fileExtension);
    object.field(QLatin1StringView("file_size"), file.size);
    object.field(QLatin1StringView("play_url"), QString(_base + u"/rec/play/" + encodedId));
    object.field(QLatin1StringView("download_url"), QString(_base + u"/rec/download/" + encodedId));
    object.field(QLatin1StringView("status"), u"completed");
    object.field(QLatin1StringView("recording_type"), file.recordingType);
}

void RestHost::writeMeeting(JsonWriter& writer, const CatalogueMeeting& meeting,
                            bool withHostEmail) const {
    qint64 total = 0;
    for (const CatalogueFile& file : meeting.files) {
        total += file.size;
    }
    // The share link is derived from the uuid alone and written in base 36, which has only digits
    // and letters and so needs no percent-encoding.
    const QByteArray share = QByteArray::number(qulonglong(fileSeed(meeting.uuid.toUtf8())), 36);
    OverridableObject object(writer, meeting.overrides);
    object.field(QLatin1StringView("uuid"), meeting.uuid);
    object.field(QLatin1StringView("id"), meeting.id);
    object.field(QLatin1StringView("account_id"), _accountId);
    object.field(QLatin1StringView("host_id"), meeting.userId);
    if (withHostEmail) {
        object.field(QLatin1StringView("host_email"), meeting.hostEmail);
    }
    object.field(QLatin1StringView("topic"), meeting.topic);
    object.field(QLatin1StringView("type"), meeting.type);
    object.field(QLatin1StringView("start_time"), meeting.start);
    object.field(QLatin1StringView("timezone"), meeting.timezone);
    object.field(QLatin1StringView("duration"), meeting.duration);
    object.field(QLatin1StringView("total_size"), total);
    object.field(QLatin1StringView("recording_count"), qint64(meeting.files.size()));
    object.field(QLatin1StringView("share_url"),
                 QString(_base + u"/rec/share/" + QString::fromLatin1(share)));
    // The callback writes the field's value through the same writer. A meeting without files gives
    // an empty array.
    object.fieldWith(QLatin1StringView("recording_files"), [&] {
        writer.beginArray();
        for (const CatalogueFile& file : meeting.files) {
            writeFile(writer, meeting, file);
        }
        writer.endArray();
    });
}

} // namespace stowline::sandbox
