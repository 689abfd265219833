/*
 * Checks, tidies and stores the choice of remote tier and its S3 details. The functions ending in
 * "Problem" return a text for the user, empty when the value is acceptable, and s3Problem() runs
 * those for the destination together. load() and save() exchange plain entries with the credential
 * manager, while access keys are filed as credentials under an id built from the endpoint's
 * origin. Equivalent addresses must therefore give the same text in originOf(), or stored keys are
 * not found. parseS3Url() applies the same bucket and prefix rules but throws.
 */
#include "backup/remote_tier_settings.h"

#include "account/secure_credential_manager.h"
#include "backup/webdav_storage.h"
#include "base/app_error.h"

#include <QHostAddress>
#include <QRegularExpression>
#include <QUrl>

#include <algorithm>

namespace stowline {

namespace {

// Tabs and line breaks fall under Other_Control, invisible marks such as the zero-width space
// under Other_Format. The line and paragraph separators have categories of their own, so they are
// compared by value.
bool hasControlCharacter(const QString& text) {
    return std::any_of(text.cbegin(), text.cend(), [](QChar c) {
        return c.category() == QChar::Other_Control || c.category() == QChar::Other_Format ||
               c == QChar::LineSeparator || c == QChar::ParagraphSeparator;
    });
}

// Removes all of them, not just one: "a//" gives "a", and "///" gives an empty text.
QString chopTrailingSlashes(QString text) {
    while (text.endsWith(u'/')) {
        text.chop(1);
    }
    return text;
}

} // namespace

// These words are what save() stores, so they must stay the ones remoteTierKindFrom() recognises.
QString nameOf(RemoteTierKind kind) {
    switch (kind) {
    case RemoteTierKind::WebDav:
        return QStringLiteral("webdav");
    case RemoteTierKind::S3:
        return QStringLiteral("s3");
    case RemoteTierKind::None:
        break;
    }
    return QStringLiteral("none");
}

QString nameOf(RemoteTierUse use) {
    return use == RemoteTierUse::Mirror ? QStringLiteral("mirror") : QStringLiteral("fallback");
}

QString nameOf(S3Addressing addressing) {
    return addressing == S3Addressing::VirtualHosted ? QStringLiteral("virtual")
                                                     : QStringLiteral("path");
}

// Ignores case and outer spaces, so " S3 " is S3. An unknown word gives nullopt, not None, which
// lets load() treat it as no choice made.
std::optional<RemoteTierKind> remoteTierKindFrom(const QString& text) {
    const QString name = text.trimmed().toLower();
    if (name == u"none") {
        return RemoteTierKind::None;
    }
    if (name == u"webdav") {
        return RemoteTierKind::WebDav;
    }
    if (name == u"s3") {
        return RemoteTierKind::S3;
    }
    return std::nullopt;
}

// load() turns nullopt into Fallback, so an unreadable entry never switches mirroring on.
std::optional<RemoteTierUse> remoteTierUseFrom(const QString& text) {
    const QString name = text.trimmed().toLower();
    if (name == u"fallback") {
        return RemoteTierUse::Fallback;
    }
    if (name == u"mirror") {
        return RemoteTierUse::Mirror;
    }
    return std::nullopt;
}

std::optional<S3Addressing> s3AddressingFrom(const QString& text) {
    const QString name = text.trimmed().toLower();
    if (name == u"path") {
        return S3Addressing::PathStyle;
    }
    if (name == u"virtual") {
        return S3Addressing::VirtualHosted;
    }
    return std::nullopt;
}

// Applying it twice changes nothing more, so load(), save() and their callers may each do it.
// Leading slashes of the prefix are kept for prefixProblem() to refuse: " /a/ " becomes "/a".
RemoteTierSettings RemoteTierSettings::normalised() const {
    RemoteTierSettings out = *this;
    out.endpoint = endpoint.trimmed();
    out.region = region.trimmed();
    if (out.region.isEmpty()) {
        out.region = kDefaultRegion;
    }
    out.bucket = bucket.trimmed();
    out.prefix = chopTrailingSlashes(prefix.trimmed());
    return out;
}

QString RemoteTierSettings::s3Problem() const {
    if (kind != RemoteTierKind::S3) {
        return {};
    }
    // The order decides which problem the user sees first. All five are worked out before the
    // loop, so addressingProblem() may be given a bad endpoint; its answer counts only when the
    // endpoint's own is empty.
    for (const QString& problem :
         {endpointProblem(endpoint), regionProblem(region), bucketProblem(bucket),
          prefixProblem(prefix), addressingProblem(endpoint, bucket, addressing)}) {
        if (!problem.isEmpty()) {
            return problem;
        }
    }
    return {};
}

QString RemoteTierSettings::endpointProblem(const QString& endpoint) {
    // The address itself is never repeated: a key pasted into it would be
    // shown in the clear.
    const QString text = endpoint.trimmed();
    if (text.isEmpty()) {
        return QStringLiteral(
            "Give the S3 endpoint's address, for example https://s3.example.com.");
    }
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || hasControlCharacter(text) || text.contains(u' ')) {
        return QStringLiteral("The S3 endpoint is not a valid address.");
    }
    const QString scheme = url.scheme().toLower();
    if (scheme != u"http" && scheme != u"https") {
        return QStringLiteral("The S3 endpoint must be an http:// or https:// address.");
    }
    if (!url.userInfo().isEmpty() || text.section(u'/', 2, 2).contains(u'@')) {
        return QStringLiteral("The S3 endpoint must not hold a user name or key: give the access "
                              "key in its own fields, which keep it in the secure store.");
    }
    if (url.host().isEmpty()) {
        return QStringLiteral("The S3 endpoint has no host name.");
    }
    // A bare "?" or "#" at the end counts as well, even with nothing after it.
    if (url.hasQuery() || url.hasFragment()) {
        return QStringLiteral("The S3 endpoint must not have a query or a fragment (?… or #…).");
    }
    // A lone "/" is accepted because originOf() leaves the path out anyway.
    if (!url.path().isEmpty() && url.path() != u"/") {
        return QStringLiteral("The S3 endpoint is the server's address alone, without a path: "
                              "the bucket and the key prefix have fields of their own.");
    }
    return {};
}

QString RemoteTierSettings::regionProblem(const QString& region) {
    static const QRegularExpression allowed(QStringLiteral("^[A-Za-z0-9_-]{1,64}$"));
    const QString text = region.trimmed();
    // An empty region passes because normalised() replaces it with kDefaultRegion. The text is
    // trimmed first, so "$" cannot match ahead of a trailing line break.
    if (text.isEmpty() || allowed.match(text).hasMatch()) {
        return {};
    }
    return QStringLiteral("The region is up to 64 letters, digits, hyphens and underscores "
                          "(for example us-east-1).");
}

// The order of the tests matters: the length test guarantees that front() and back() exist, and
// the character test leaves only ASCII digits for isDigit(), which would otherwise accept digits
// of other scripts.
QString RemoteTierSettings::bucketProblem(const QString& bucket) {
    const QString name = bucket.trimmed();
    if (name.isEmpty()) {
        return QStringLiteral("Give the bucket's name.");
    }
    if (name.size() < 3 || name.size() > 63) {
        return QStringLiteral("A bucket name is 3 to 63 characters long.");
    }
    static const QRegularExpression allowed(QStringLiteral("^[a-z0-9.-]+$"));
    if (!allowed.match(name).hasMatch()) {
        return QStringLiteral("A bucket name has only lowercase letters, digits, dots and "
                              "hyphens.");
    }
    const auto alnum = [](QChar c) { return c.isDigit() || (c >= u'a' && c <= u'z'); };
    if (!alnum(name.front()) || !alnum(name.back())) {
        return QStringLiteral("A bucket name begins and ends with a letter or a digit.");
    }
    if (name.contains(QStringLiteral(".."))) {
        return QStringLiteral("A bucket name has no two dots in a row.");
    }
    QHostAddress address;
    if (address.setAddress(name) && address.protocol() == QAbstractSocket::IPv4Protocol) {
        return QStringLiteral("A bucket name is not written like an IP address (192.168.5.4).");
    }
    if (name.startsWith(QStringLiteral("xn--")) || name.startsWith(QStringLiteral("sthree-")) ||
        name.endsWith(QStringLiteral("-s3alias")) || name.endsWith(QStringLiteral("--ol-s3"))) {
        return QStringLiteral("A bucket name cannot begin with \"xn--\" or \"sthree-\", nor end "
                              "with \"-s3alias\" or \"--ol-s3\".");
    }
    return {};
}

QString RemoteTierSettings::prefixProblem(const QString& prefix) {
    // Trailing slashes go first, so "a/b/" passes while "a//b" is refused for its empty middle
    // part.
    const QString text = chopTrailingSlashes(prefix.trimmed());
    if (text.isEmpty()) {
        return {};
    }
    if (text.startsWith(u'/')) {
        return QStringLiteral("The key prefix must not begin with \"/\".");
    }
    if (hasControlCharacter(text)) {
        return QStringLiteral("The key prefix must not hold control characters.");
    }
    for (const QString& part : text.split(u'/')) {
        if (part.isEmpty()) {
            return QStringLiteral("The key prefix must not have empty parts (\"//\").");
        }
        // Dot parts may be resolved away when a key becomes part of a URL, which would then name a
        // different object.
        if (part == u"." || part == u"..") {
            return QStringLiteral("The key prefix must not have \".\" or \"..\" parts.");
        }
    }
    // Counted in UTF-8 bytes, as S3 counts key lengths: 300 letters "é" take 600 bytes and are
    // refused.
    if (text.toUtf8().size() > 512) {
        return QStringLiteral("The key prefix is at most 512 bytes long.");
    }
    return {};
}

// Virtual-hosted addressing puts the bucket in front of the host name, which an IP address cannot
// take. A wildcard certificate covers a single label, so bucket "a.b" would not match over https;
// plain http has no certificate to match.
QString RemoteTierSettings::addressingProblem(const QString& endpoint, const QString& bucket,
                                              S3Addressing addressing) {
    if (addressing != S3Addressing::VirtualHosted) {
        return {};
    }
    const QUrl url(endpoint.trimmed(), QUrl::StrictMode);
    // QHostAddress is null for text that is not an IP address, so a non-null one means the host is
    // numeric.
    if (!QHostAddress(url.host()).isNull()) {
        return QStringLiteral("Virtual-hosted addressing needs a host name, not an IP address: "
                              "choose path-style addressing.");
    }
    if (url.scheme().toLower() == u"https" && bucket.trimmed().contains(u'.')) {
        return QStringLiteral("A bucket name with dots cannot be reached virtual-hosted over "
                              "https (the server's certificate would not match): choose "
                              "path-style addressing.");
    }
    return {};
}

QString RemoteTierSettings::keysProblem(const S3Keys& keys) {
    const QString id = keys.accessKeyId.trimmed();
    if (id.isEmpty()) {
        return QStringLiteral("Give the access key ID.");
    }
    if (keys.secretAccessKey.trimmed().isEmpty()) {
        return QStringLiteral("Give the secret access key.");
    }
    // In a signed request the ID stands in a header as "Credential=ID/date/region/…", followed by
    // a comma and further fields, so these separators would break it up. A secret is never sent
    // and may contain "/", so it is tested for control characters only.
    if (hasControlCharacter(id) || std::any_of(id.cbegin(), id.cend(), [](QChar c) {
            return c.isSpace() || c == u'/' || c == u',' || c == u'=';
        })) {
        return QStringLiteral("The access key ID has characters no access key ID has (spaces, "
                              "\"/\", \",\", \"=\" or control characters).");
    }
    if (hasControlCharacter(keys.secretAccessKey.trimmed())) {
        return QStringLiteral("The secret access key has line breaks or control characters.");
    }
    return {};
}

QString RemoteTierSettings::originOf(const QString& endpoint) {
    if (!endpointProblem(endpoint).isEmpty()) {
        return {};
    }
    const QUrl url(endpoint.trimmed(), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    QString host = url.host(QUrl::FullyEncoded).toLower();
    // QUrl returns an IPv6 host without its brackets; they are put back so that the port stays
    // distinguishable, as in "[::1]:443".
    if (host.contains(u':')) {
        host = u'[' + host + u']';
    }
    const int port = url.port(scheme == u"https" ? 443 : 80);
    return scheme + QStringLiteral("://") + host + u':' + QString::number(port);
}

// Missing or unknown entries fall back to defaults instead of failing. The result is not checked,
// so callers that need a usable bucket ask s3Problem().
QCoro::Task<RemoteTierSettings> RemoteTierSettings::load(SecureCredentialManager& store) {
    RemoteTierSettings s;
    const auto kind = co_await store.readPlain(kKindKey);
    const auto webDavSwitch = co_await store.readPlain(WebDavStorage::kEnabledKey);
    s.endpoint = (co_await store.readPlain(kS3EndpointKey)).value_or(QString());
    s.region = (co_await store.readPlain(kS3RegionKey)).value_or(kDefaultRegion);
    s.bucket = (co_await store.readPlain(kS3BucketKey)).value_or(QString());
    s.prefix = (co_await store.readPlain(kS3PrefixKey)).value_or(QString());
    s.addressing =
        s3AddressingFrom((co_await store.readPlain(kS3AddressingKey)).value_or(QString()))
            .value_or(S3Addressing::PathStyle);
    s.use = remoteTierUseFrom((co_await store.readPlain(kS3UseKey)).value_or(QString()))
                .value_or(RemoteTierUse::Fallback);
    s = s.normalised();

    // The WebDAV switch keeps its meaning: choosing S3 or none turns it off,
    // so a switch that reads on was turned on later (a WebDAV test, or a
    // version of the app without the choice) and WebDAV is the tier.
    const std::optional<RemoteTierKind> chosen =
        kind ? remoteTierKindFrom(*kind) : std::optional<RemoteTierKind>();
    const QString switchText = webDavSwitch.value_or(QString());
    // The order of these branches is the rule. Switch "true" with kind "s3" gives WebDAV; "false"
    // with "s3" gives S3, the normal state after saveKind(); "false" with "webdav" gives None. The
    // kind alone decides only when the switch holds neither word.
    if (switchText == u"true") {
        s.kind = RemoteTierKind::WebDav;
    } else if (chosen == RemoteTierKind::S3) {
        s.kind = RemoteTierKind::S3;
    } else if (switchText == u"false") {
        s.kind = RemoteTierKind::None;
    } else if (chosen) {
        s.kind = *chosen;
    } else {
        // Never chosen, never switched: on when a WebDAV server is set up,
        // as the backup engine has always read it.
        const auto url = co_await store.readPlain(WebDavStorage::kPrimaryUrlKey);
        // Either a stored address or stored credentials will do; the credentials are looked up
        // only when the address is blank.
        const bool server = !url.value_or(QString()).trimmed().isEmpty() ||
                            (co_await store.getCredentials(WebDavStorage::kPrimaryId)).has_value();
        s.kind = server ? RemoteTierKind::WebDav : RemoteTierKind::None;
    }
    co_return s;
}

// The kind is written last, so if an earlier write throws, the previous choice of tier stays in
// force. Nothing is validated here.
QCoro::Task<void> RemoteTierSettings::save(SecureCredentialManager& store) const {
    const RemoteTierSettings s = normalised();
    co_await store.writePlain(kS3EndpointKey, s.endpoint);
    co_await store.writePlain(kS3RegionKey, s.region);
    co_await store.writePlain(kS3BucketKey, s.bucket);
    co_await store.writePlain(kS3PrefixKey, s.prefix);
    co_await store.writePlain(kS3AddressingKey, nameOf(s.addressing));
    co_await store.writePlain(kS3UseKey, nameOf(s.use));
    co_await saveKind(store, s.kind);
}

// Both entries have to change together: with the switch left at "true", load() would read WebDAV
// whatever kind was stored.
QCoro::Task<void> RemoteTierSettings::saveKind(SecureCredentialManager& store,
                                               RemoteTierKind kind) {
    co_await store.writePlain(kKindKey, nameOf(kind));
    co_await store.writePlain(WebDavStorage::kEnabledKey, kind == RemoteTierKind::WebDav
                                                              ? QStringLiteral("true")
                                                              : QStringLiteral("false"));
}

// The origin is part of the id, so each server has its own keys and changing the endpoint never
// picks up those of another.
QString RemoteTierSettings::keysIdFor(const QString& origin) {
    return QStringLiteral("s3_keys:") + origin;
}

QCoro::Task<void> RemoteTierSettings::saveS3Keys(SecureCredentialManager& store, QString origin,
                                                 S3Keys keys) {
    // Without this, keys for an unusable address would all share the id made from an empty origin.
    if (origin.isEmpty()) {
        throw AppError(QStringLiteral("The S3 endpoint is not a usable address"));
    }
    const QString problem = keysProblem(keys);
    if (!problem.isEmpty()) {
        throw AppError(problem);
    }
    co_await store.saveCredentials(keysIdFor(origin), keys.accessKeyId.trimmed(),
                                   keys.secretAccessKey.trimmed());
}

QCoro::Task<std::optional<S3Keys>> RemoteTierSettings::loadS3Keys(SecureCredentialManager& store,
                                                                  QString origin) {
    if (origin.isEmpty()) {
        co_return std::nullopt;
    }
    const auto stored = co_await store.getCredentials(keysIdFor(origin));
    if (!stored) {
        co_return std::nullopt;
    }
    // A field missing from the entry comes back as an empty string, so having a value does not
    // mean the keys are complete; RemoteTier::s3Destination() tests both.
    co_return S3Keys{stored->value(QStringLiteral("user")), stored->value(QStringLiteral("pass"))};
}

S3Url parseS3Url(const QString& text) {
    const QString given = text.trimmed();
    const QString scheme = QStringLiteral("s3://");
    if (!given.startsWith(scheme, Qt::CaseInsensitive)) {
        throw AppError(
            QStringLiteral("Give the destination as s3://bucket or s3://bucket/prefix."));
    }
    if (given.contains(u'?') || given.contains(u'#')) {
        throw AppError(QStringLiteral("An s3:// address has no query or fragment (?… or #…)."));
    }
    const QString rest = given.mid(scheme.size());
    const qsizetype slash = rest.indexOf(u'/');
    S3Url url;
    url.bucket = slash < 0 ? rest : rest.left(slash);
    url.prefix = slash < 0 ? QString() : chopTrailingSlashes(rest.mid(slash + 1));
    if (url.bucket.isEmpty()) {
        throw AppError(QStringLiteral("The address names no bucket: give s3://bucket/prefix."));
    }
    for (const QString& problem : {RemoteTierSettings::bucketProblem(url.bucket),
                                   RemoteTierSettings::prefixProblem(url.prefix)}) {
        if (!problem.isEmpty()) {
            throw AppError(problem);
        }
    }
    return url;
}

} // namespace stowline
