#pragma once

#include "base/app_error.h"

#include <QString>
#include <QStringList>
#include <QUrl>

namespace stowline {

// Where the archive's objects go in an S3-compatible store: the service's
// address, its region, the bucket and a key prefix (may be empty), and how a
// bucket is addressed: in the path (endpoint/bucket/key, what self-hosted
// gateways expect) or as a sub-domain of the endpoint's host
// (bucket.host/key).
struct S3Location {
    QUrl endpoint;
    QString region = QStringLiteral("us-east-1");
    QString bucket;
    QString prefix;
    bool pathStyle = true;

    // The object key of a "/"-separated path relative to the archive folder:
    // the prefix (without its outer slashes), "/", the path. Empty, "." and
    // ".." segments are refused, so a key never climbs out of the prefix.
    QString objectKey(const QString& relativePath) const {
        const QStringList segments = relativePath.split(u'/');
        for (const QString& segment : segments) {
            if (segment.isEmpty() || segment == u"." || segment == u"..") {
                throw AppError(QStringLiteral("The file's path cannot be an object key: it has an "
                                              "empty, \".\" or \"..\" part"));
            }
        }
        QString base = prefix;
        while (base.startsWith(u'/')) {
            base.remove(0, 1);
        }
        while (base.endsWith(u'/')) {
            base.chop(1);
        }
        return base.isEmpty() ? relativePath : base + u'/' + relativePath;
    }
};

} // namespace stowline
