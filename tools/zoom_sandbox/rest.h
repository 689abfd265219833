#pragma once

// Zoom's REST host: the users list, a user's recordings in a date window with
// paging, and one meeting's recordings by numeric id or uuid.

#include "catalogue.h"
#include "http_server.h"

#include <QDate>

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
    // `rawMeetingId` is the path segment as sent, still percent-encoded.
    void meeting(const HttpRequest& request, HttpResponse& response, const Catalogue& catalogue,
                 const QByteArray& rawMeetingId) const;

    // A meeting as Zoom's JSON, with its "recording_files" and their "download_url".
    void writeMeeting(JsonWriter& writer, const CatalogueMeeting& meeting) const;

private:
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
