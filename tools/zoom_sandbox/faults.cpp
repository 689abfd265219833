/*
 * Turns JSON descriptions of faults into checked Fault records, hands them out to requests, and
 * logs the requests answered. parse() stores nothing: its result has to go through add() before
 * take() can find it, and take() counts the uses down and drops a fault that is used up.
 * RequestLog works apart from this and reduces each request to one JSON object in which the values
 * of secret fields are replaced.
 */
#include "faults.h"

#include "form_fields.h"

#include <QJsonDocument>
#include <QSet>

#include <stdexcept>

namespace stowline::sandbox {

namespace {

// parse() refuses a route that is not in this set, so a new route name has to be added here too.
const QSet<QString>& knownRoutes() {
    static const QSet<QString> routes = {QStringLiteral("*"),
                                         QStringLiteral("authorize"),
                                         QStringLiteral("token"),
                                         QStringLiteral("users"),
                                         QStringLiteral("recordings"),
                                         QStringLiteral("meeting"),
                                         QStringLiteral("account_recordings"),
                                         QStringLiteral("download"),
                                         QStringLiteral("cdn"),
                                         QStringLiteral("other")};
    return routes;
}

// Must hold each field parse() reads, or that field is refused before it is read. "remaining",
// which toJson() adds, is not among them, so an entry from toJson() cannot go back into parse()
// unchanged.
const QSet<QString>& knownKeys() {
    static const QSet<QString> keys = {QStringLiteral("route"),
                                       QStringLiteral("times"),
                                       QStringLiteral("status"),
                                       QStringLiteral("headers"),
                                       QStringLiteral("body"),
                                       QStringLiteral("forbidden"),
                                       QStringLiteral("html_error_page"),
                                       QStringLiteral("ignore_range"),
                                       QStringLiteral("wrong_content_range"),
                                       QStringLiteral("drop_after_bytes"),
                                       QStringLiteral("end_after_bytes"),
                                       QStringLiteral("slow_body_bytes_per_sec"),
                                       QStringLiteral("delay_ms"),
                                       QStringLiteral("with_page_token")};
    return keys;
}

// Query fields whose values are secrets: the log keeps the name only.
bool isSecretField(const QString& name) {
    return name == u"access_token" || name == u"refresh_token" || name == u"code" ||
           name == u"code_verifier" || name == u"client_secret" || name == u"token";
}

// A missing field gives the fallback unchecked, which lets callers use -1 for "off". A null or a
// string throws, and a fraction is cut: 2.9 becomes 2.
qint64 nonNegative(const QJsonObject& object, const char* key, qint64 fallback) {
    const QJsonValue value = object.value(QLatin1String(key));
    if (value.isUndefined()) {
        return fallback;
    }
    if (!value.isDouble() || value.toDouble() < 0) {
        throw std::runtime_error(std::string("\"") + key + "\" must be a number of at least 0");
    }
    return qint64(value.toDouble());
}

} // namespace

Fault FaultInjector::parse(const QJsonObject& object) {
    // Checked first, so that a misspelt field is reported instead of having no effect.
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!knownKeys().contains(it.key())) {
            throw std::runtime_error("unknown fault field \"" + it.key().toStdString() + "\"");
        }
    }
    Fault fault;
    fault.source = object;
    // A route that is missing or not a string falls back to "*".
    fault.route = object.value(QLatin1String("route")).toString(QStringLiteral("*"));
    if (!knownRoutes().contains(fault.route)) {
        throw std::runtime_error("unknown route \"" + fault.route.toStdString() + "\"");
    }
    // Without "times" the fault has no limit. With 0 it is stored, but take() passes over it.
    fault.remaining =
        object.contains(QLatin1String("times")) ? int(nonNegative(object, "times", 0)) : -1;
    fault.status = int(nonNegative(object, "status", 0));
    if (fault.status != 0 && (fault.status < 200 || fault.status > 599)) {
        throw std::runtime_error("\"status\" must lie between 200 and 599");
    }
    const QJsonObject headers = object.value(QLatin1String("headers")).toObject();
    for (auto it = headers.begin(); it != headers.end(); ++it) {
        fault.headers.append({it.key().toUtf8(), it.value().toVariant().toString().toUtf8()});
    }
    const QJsonValue body = object.value(QLatin1String("body"));
    if (body.isString()) {
        fault.body = body.toString().toUtf8();
        // Kept apart from the bytes, so that an empty string still counts as a given body. A
        // number, a boolean or null leaves it false.
        fault.hasBody = true;
    } else if (body.isObject() || body.isArray()) {
        fault.body = body.isObject() ? QJsonDocument(body.toObject()).toJson(QJsonDocument::Compact)
                                     : QJsonDocument(body.toArray()).toJson(QJsonDocument::Compact);
        fault.hasBody = true;
    }
    // toBool() gives false for anything but a JSON boolean, so 1 or "true" does not switch a flag
    // on.
    fault.forbidden = object.value(QLatin1String("forbidden")).toBool();
    fault.htmlErrorPage = object.value(QLatin1String("html_error_page")).toBool();
    fault.ignoreRange = object.value(QLatin1String("ignore_range")).toBool();
    fault.wrongContentRange = object.value(QLatin1String("wrong_content_range")).toBool();
    // Off is -1 here because 0 is a real limit: no body byte at all.
    fault.dropAfterBytes = nonNegative(object, "drop_after_bytes", -1);
    fault.endAfterBytes = nonNegative(object, "end_after_bytes", -1);
    fault.bytesPerSecond = nonNegative(object, "slow_body_bytes_per_sec", 0);
    fault.delayMs = int(nonNegative(object, "delay_ms", 0));
    fault.withPageTokenOnly = object.value(QLatin1String("with_page_token")).toBool();
    return fault;
}

// Searches in the order of add(), so for a request that both match, an earlier "*" fault hides a
// later one for the exact route until its uses run out.
std::optional<Fault> FaultInjector::take(const QString& route, bool hasPageToken) {
    for (qsizetype i = 0; i < _faults.size(); ++i) {
        Fault& fault = _faults[i];
        if ((fault.route == u"*" || fault.route == route) && fault.remaining != 0 &&
            (!fault.withPageTokenOnly || hasPageToken)) {
            // Copied before the count changes, because removeAt() below destroys what `fault`
            // refers to. The copy shows the count before this use: 2 on the first of two.
            Fault taken = fault;
            if (fault.remaining > 0 && --fault.remaining == 0) {
                _faults.removeAt(i);
            }
            return taken;
        }
    }
    return std::nullopt;
}

QJsonArray FaultInjector::toJson() const {
    QJsonArray out;
    for (const Fault& fault : _faults) {
        QJsonObject entry = fault.source;
        entry.insert(QStringLiteral("remaining"), fault.remaining);
        out.append(entry);
    }
    return out;
}

namespace {
QJsonObject loggedFields(const QByteArray& encoded) {
    QJsonObject out;
    const FormFields fields = FormFields::fromQuery(encoded);
    for (const auto& [name, value] : fields.items()) {
        // Of a repeated field the first value is logged, the one FormFields::value() returns too.
        if (!out.contains(name)) {
            out.insert(name, isSecretField(name) ? QStringLiteral("(redacted)") : value);
        }
    }
    return out;
}
} // namespace

void RequestLog::append(const char* port, const HttpRequest& request, int status) {
    const QJsonObject query = loggedFields(request.rawQuery);
    // A prefix test on the lower-cased value, so a charset parameter after the type does not
    // matter. Other body types are logged with an empty form.
    const bool formBody =
        request.header("content-type").toLower().startsWith("application/x-www-form-urlencoded");
    const QJsonObject form = formBody ? loggedFields(request.body) : QJsonObject();
    // The scheme only, and only a known one: a header without a scheme would be a token.
    const QByteArray scheme = request.header("authorization").split(' ').first().toLower();
    // split() gives one empty part when the header is missing, so first() above has something to
    // return.
    const bool knownScheme = scheme == "bearer" || scheme == "basic" || scheme == "digest";
    // The sequence number starts at 1 and goes on after clear(), which empties the entries only.
    _entries.append(QJsonObject{
        {QStringLiteral("seq"), ++_seq},
        {QStringLiteral("port"), QString::fromLatin1(port)},
        {QStringLiteral("method"), QString::fromLatin1(request.method)},
        {QStringLiteral("path"), request.path()},
        {QStringLiteral("query"), query},
        {QStringLiteral("form"), form},
        {QStringLiteral("range"), QString::fromLatin1(request.header("range"))},
        {QStringLiteral("authorization_present"), request.hasHeader("authorization")},
        {QStringLiteral("authorization_scheme"),
         request.hasHeader("authorization")
             ? (knownScheme ? QString::fromLatin1(scheme) : QStringLiteral("other"))
             : QString()},
        {QStringLiteral("status"), status},
        // Other bodies still being sent when this request was answered.
        {QStringLiteral("bodies_in_flight"), bodiesInFlight()},
    });
}

QJsonArray RequestLog::toJson() const {
    return _entries;
}

} // namespace stowline::sandbox
