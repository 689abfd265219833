#pragma once

// Zoom's file host and its CDN. /rec/download/{fileId} checks the access token
// and redirects to a signed, expiring address on the CDN port; the CDN serves
// the file's deterministic bytes (sandbox_bytes.h) with Range support.

#include "catalogue.h"
#include "http_server.h"

namespace stowline::sandbox {

class OAuthHost;

struct CdnFaults {
    bool ignoreRange = false;       // answer 200 with the whole body
    bool wrongContentRange = false; // answer 206 for a range that starts elsewhere
};

class FileHost {
public:
    FileHost(const OAuthHost& oauth, QString cdnBase, int linkLifetimeSecs = 3600);

    void download(const HttpRequest& request, HttpResponse& response, const Catalogue& catalogue,
                  const QString& fileId) const;
    void cdn(const HttpRequest& request, HttpResponse& response, const Catalogue& catalogue,
             const QString& fileId, CdnFaults faults) const;

private:
    QByteArray signature(const QString& fileId, qint64 expiry) const;

    const OAuthHost& _oauth;
    QString _cdnBase;
    int _linkLifetimeSecs;
    QByteArray _key;
};

} // namespace stowline::sandbox
