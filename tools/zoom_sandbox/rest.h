#pragma once

// Zoom's REST host: the users list, a user's recordings and the account's
// recordings in a date window with paging, and one meeting's recordings by
// numeric id or uuid.

#include "catalogue.h"
#include "http_server.h"

#include <QDate>

#include <functional>
#include <optional>

namespace stowline::sandbox {

class JsonWriter;
class OAuthHost;

class RestHost {
public:
    RestHost(const OAuthHost& oauth, QString base, QString accountId);

    // False (with Zoom's 401 in `response`) when the request has no valid bearer token.
    bool authorised(const HttpRequest& request, HttpResponse& response) const;

    void users(const HttpRequest& request, HttpResponse& response, const Catalogue& catalogue,
               bool forbidden) const;
    void recordings(const HttpRequest& request, HttpResponse& response, const Catalogue& catalogue,
                    const QString& user, QDate today) const;
    // Every user's recordings in one listing, for a window within the last kAccountMonths
    // (an older one is refused); refused as Zoom refuses a token without the account's
    // scopes when `scopeMissing`. `account`: "me" or the account's id.
    void accountRecordings(const HttpRequest& request, HttpResponse& response,
                           const Catalogue& catalogue, const QString& account, QDate today,
                           bool scopeMissing) const;
    // `rawMeetingId` is the path segment as sent, still percent-encoded.
    void meeting(const HttpRequest& request, HttpResponse& response, const Catalogue& catalogue,
                 const QByteArray& rawMeetingId) const;

    // A meeting as Zoom's JSON, with its "recording_files" and their "download_url"
    // ("host_email" too when asked for).
    void writeMeeting(JsonWriter& writer, const CatalogueMeeting& meeting,
                      bool withHostEmail = false) const;

    static constexpr int kAccountMonths = 6;

private:
    // A page of a recordings listing: the window ("from", "to", a month at most, from
    // `earliest` on), the page ("page_size", "next_page_token") and its meetings.
    void recordingsPage(
        const HttpRequest& request, HttpResponse& response, QDate today,
        std::optional<QDate> earliest, bool withHostEmail,
        const std::function<MeetingPage(QDate, QDate, qsizetype, qsizetype)>& meetings) const;
    void writeUser(JsonWriter& writer, const CatalogueUser& user) const;
    void writeFile(JsonWriter& writer, const CatalogueMeeting& meeting,
                   const CatalogueFile& file) const;

    const OAuthHost& _oauth;
    QString _base;
    QString _accountId;
};

// Zoom's error body {"code": code, "message": message}.
void zoomError(HttpResponse& response, int status, int code, const QString& message);

} // namespace stowline::sandbox
