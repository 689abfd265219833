/*
 * Answers a download request with a redirect to a signed link that expires, and serves such links
 * with generated bytes. download() signs the file id and the expiry with a key made in the
 * constructor, and cdn() computes the same signature again, so a link works only with the FileHost
 * that issued it. After its checks cdn() settles the byte range, lets the faults override it, and
 * gives the response a GeneratedBody that the connection reads piece by piece.
 */
#include "files.h"

#include "form_fields.h"
#include "oauth.h"
#include "rest.h"
#include "sandbox_bytes.h"

#include <QDateTime>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>
#include <QUrl>

namespace stowline::sandbox {

namespace {

// The bytes of one file from an offset on, produced as the connection asks for them.
class GeneratedBody : public BodySource {
public:
    GeneratedBody(std::uint64_t seed, qint64 offset)
        : _seed(seed)
        , _offset(offset) {}
    // Fills all of `max` and knows nothing of the file's end; the length given to setStream() is
    // what stops the reading. Advancing the offset makes the next block follow on.
    qint64 read(char* out, qint64 max) override {
        fillFileBytes(_seed, _offset, out, max);
        _offset += max;
        return max;
    }

private:
    std::uint64_t _seed;
    qint64 _offset;
};

// `code` and `message` go into the XML unescaped, so pass only text without markup characters, as
// the callers here do.
void cdnError(HttpResponse& response, int status, const char* code, const char* message) {
    response.setBody(status, "application/xml",
                     QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error><Code>") +
                         code + "</Code><Message>" + message + "</Message></Error>\n");
}

struct ByteRange {
    qint64 start = 0;
    qint64 end = 0; // inclusive
};

enum class RangeResult { None, Satisfiable, Unsatisfiable };

// "bytes=N-", "bytes=N-M" or "bytes=-SUFFIX"; anything else (several ranges, bad syntax) is
// ignored and the whole body is served, as HTTP allows.
RangeResult parseRange(const QByteArray& header, qint64 total, ByteRange& range) {
    // `range` may be written even when the result is not Satisfiable, so read it only in that
    // case.
    if (!header.startsWith("bytes=") || header.contains(',')) {
        return RangeResult::None;
    }
    const QByteArray rangeText = header.mid(6).trimmed();
    const qsizetype dash = rangeText.indexOf('-');
    if (dash < 0) {
        return RangeResult::None;
    }
    const QByteArray first = rangeText.left(dash).trimmed();
    const QByteArray last = rangeText.mid(dash + 1).trimmed();
    bool ok = false;
    // Suffix form, counted from the end: with 1000 bytes, "bytes=-200" gives 800 to 999, and
    // "bytes=-5000" is clamped to 0 to 999.
    if (first.isEmpty()) {
        const qint64 suffix = last.toLongLong(&ok);
        if (!ok || suffix < 0) {
            return RangeResult::None;
        }
        if (suffix == 0 || total == 0) {
            return RangeResult::Unsatisfiable;
        }
        range = {std::max<qint64>(0, total - suffix), total - 1};
        return RangeResult::Satisfiable;
    }
    range.start = first.toLongLong(&ok);
    if (!ok || range.start < 0) {
        return RangeResult::None;
    }
    range.end = total - 1;
    if (!last.isEmpty()) {
        // An end before the start makes the header invalid, so it is ignored; an end past the file
        // is cut. With 1000 bytes, "bytes=900-5000" gives 900 to 999.
        const qint64 end = last.toLongLong(&ok);
        if (!ok || end < range.start) {
            return RangeResult::None;
        }
        range.end = std::min(end, total - 1);
    }
    // The last valid start is total - 1: "bytes=1000-" on 1000 bytes is unsatisfiable.
    return range.start >= total ? RangeResult::Unsatisfiable : RangeResult::Satisfiable;
}

} // namespace

FileHost::FileHost(const OAuthHost& oauth, QString cdnBase, int linkLifetimeSecs)
    : _oauth(oauth)
    , _cdnBase(std::move(cdnBase))
    , _linkLifetimeSecs(linkLifetimeSecs) {
    _key.resize(32);
    // Writes 8 words of 4 bytes, exactly the 32 bytes reserved above; change both numbers
    // together.
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(_key.data()), 8);
}

QByteArray FileHost::signature(const QString& fileId, qint64 expiry) const {
    // The newline keeps the two parts apart. Without it, id "a1" with expiry 23 and id "a" with
    // expiry 123 would both sign "a123".
    return QMessageAuthenticationCode::hash(fileId.toUtf8() + '\n' + QByteArray::number(expiry),
                                            _key, QCryptographicHash::Sha256)
        .toHex();
}

void FileHost::download(const HttpRequest& request, HttpResponse& response,
                        const Catalogue& catalogue, const QString& fileId) const {
    if (!_oauth.isValidAccessToken(OAuthHost::accessTokenOf(request, true))) {
        zoomError(response, 401, 124, QStringLiteral("Invalid access token."));
        return;
    }
    if (request.method != "GET" && request.method != "HEAD") {
        zoomError(response, 405, 405, QStringLiteral("Method not allowed."));
        return;
    }
    if (!catalogue.fileSize(fileId)) {
        zoomError(response, 404, 3301, QStringLiteral("This recording does not exist."));
        return;
    }
    const qint64 expiry = QDateTime::currentSecsSinceEpoch() + _linkLifetimeSecs;
    // The path carries the id percent-encoded while the signature covers the plain id, so cdn()
    // has to be given the decoded one.
    const QByteArray location = _cdnBase.toUtf8() + "/file/" + QUrl::toPercentEncoding(fileId) +
                                "?sig=" + signature(fileId, expiry) +
                                "&exp=" + QByteArray::number(expiry);
    response.setBody(302, "text/html;charset=UTF-8", {});
    response.setHeader("Location", location);
}

void FileHost::cdn(const HttpRequest& request, HttpResponse& response, const Catalogue& catalogue,
                   const QString& fileId, CdnFaults faults) const {
    const FormFields fields = FormFields::fromQuery(request.rawQuery);
    bool ok = false;
    const qint64 expiry = fields.value(u"exp").toLongLong(&ok);
    const QByteArray given = fields.value(u"sig").toLatin1();
    // Checked before the expiry, so that only a link with a matching signature is told it has
    // expired. A missing or non-numeric "exp" ends here too.
    if (!ok || given.isEmpty() || given != signature(fileId, expiry)) {
        cdnError(response, 403, "AccessDenied", "Request signature does not match.");
        return;
    }
    // The link still works during the second that equals its expiry.
    if (expiry < QDateTime::currentSecsSinceEpoch()) {
        cdnError(response, 403, "AccessDenied", "Request has expired.");
        return;
    }
    if (request.method != "GET" && request.method != "HEAD") {
        cdnError(response, 405, "MethodNotAllowed", "The method is not allowed.");
        return;
    }
    const std::optional<qint64> size = catalogue.fileSize(fileId);
    // Tests for a missing size, not for 0: an empty file goes on and is served with length 0.
    if (!size) {
        cdnError(response, 404, "NoSuchKey", "The file does not exist.");
        return;
    }
    const qint64 total = *size;
    const std::uint64_t seed = fileSeed(fileId.toUtf8());
    // Set here because setStream() leaves the headers alone; setBody() in the 416 case replaces
    // the type.
    response.setHeader("Content-Type", "application/octet-stream");
    response.setHeader("Accept-Ranges", "bytes");
    response.setHeader("ETag",
                       '"' + QByteArray::number(qulonglong(seed ^ quint64(total)), 16) + '"');

    ByteRange range;
    RangeResult result =
        faults.ignoreRange ? RangeResult::None : parseRange(request.header("range"), total, range);
    // Overrides ignoreRange and an unsatisfiable range as well. With 1000 bytes, a request from
    // 400 gets 200 to 999, and one from 0 or without a range gets 500 to 999. A file of one byte
    // has no other offset to answer from.
    if (faults.wrongContentRange && total > 1) {
        // A broken server: a partial answer, but not from where the client asked.
        const qint64 asked = result == RangeResult::Satisfiable ? range.start : 0;
        range = {asked > 0 ? asked / 2 : total / 2, total - 1};
        result = RangeResult::Satisfiable;
    }
    switch (result) {
    case RangeResult::Unsatisfiable:
        response.setBody(416, "application/octet-stream", {});
        response.setHeader("Content-Range", "bytes */" + QByteArray::number(total));
        return;
    case RangeResult::Satisfiable:
        response.setStream(206, std::make_unique<GeneratedBody>(seed, range.start),
                           range.end - range.start + 1);
        // Names the range really sent, also under wrongContentRange, so a client can notice the
        // difference.
        response.setHeader("Content-Range", "bytes " + QByteArray::number(range.start) + '-' +
                                                QByteArray::number(range.end) + '/' +
                                                QByteArray::number(total));
        return;
    case RangeResult::None:
        response.setStream(200, std::make_unique<GeneratedBody>(seed, 0), total);
        return;
    }
}

} // namespace stowline::sandbox
