/*
 * Runs the sandbox as two local HTTP servers, one for the API host and one for the CDN. start()
 * has to come first: it loads the catalogue, opens both ports and builds the OAuth, REST and file
 * hosts, and it throws when a step fails. handleMain() and handleCdn() then take a fault, if there
 * is one, answer from it or from a host, apply its wire effects and log the result. Requests under
 * "/control/" skip that path and change what later ones see: the faults, the log, the catalogue
 * and the tokens.
 */
#include "sandbox.h"

#include "files.h"
#include "form_fields.h"
#include "rest.h"

#include <QFile>
#include <QJsonDocument>

#include <stdexcept>

namespace stowline::sandbox {

namespace {

// The part of `rawPath` between `prefix` and `suffix`, when it has both and something between.
bool splitPath(const QByteArray& rawPath, const char* prefix, const char* suffix,
               QByteArray* segment) {
    if (!rawPath.startsWith(prefix) || !rawPath.endsWith(suffix)) {
        return false;
    }
    const qsizetype start = qsizetype(qstrlen(prefix));
    // Prefix and suffix may share a slash, which makes the length negative. "/v2/users/recordings"
    // has 20 characters, the prefix "/v2/users/" 10 and the suffix "/recordings" 11, so the length
    // is -1 and the path is no match.
    const qsizetype length = rawPath.size() - start - qsizetype(qstrlen(suffix));
    if (length <= 0) {
        return false;
    }
    *segment = rawPath.mid(start, length);
    return true;
}

QByteArray defaultFaultMessage(int status) {
    switch (status) {
    case 401:
        return "Invalid access token.";
    case 403:
        return "Forbidden.";
    case 404:
        return "Not found.";
    case 429:
        return "You have reached the maximum per-second rate limit for this API. Try again later.";
    case 500:
        return "Internal server error.";
    case 503:
        return "Service is temporarily unavailable.";
    default:
        return "Injected fault.";
    }
}

// A fault's own body is sent as it is and parsed just to choose the content type. Without one the
// body follows Zoom's error form, where 401 gets the code 124 that RestHost::authorised() uses and
// another status is repeated as the code: 429 gives 429.
void answerFault(const Fault& fault, HttpResponse& response) {
    if (fault.hasBody) {
        QJsonParseError error{};
        QJsonDocument::fromJson(fault.body, &error);
        response.setBody(fault.status,
                         error.error == QJsonParseError::NoError ? "application/json;charset=UTF-8"
                                                                 : "text/plain;charset=UTF-8",
                         fault.body);
    } else {
        response.setJson(
            fault.status,
            QJsonObject{{QStringLiteral("code"), fault.status == 401 ? 124 : fault.status},
                        {QStringLiteral("message"),
                         QString::fromLatin1(defaultFaultMessage(fault.status))}});
    }
    for (const auto& [name, value] : fault.headers) {
        response.setHeader(name, value);
    }
}

void answerHtmlErrorPage(HttpResponse& response) {
    response.setBody(200, "text/html;charset=UTF-8",
                     "<!DOCTYPE html>\n<html><head><title>Error - Zoom</title></head>"
                     "<body><h1>Sorry, something went wrong.</h1>"
                     "<p>Please try again later.</p></body></html>\n");
}

// Overwrites the response's values rather than adding to them, so it has to run once the answer is
// built and before handleMain() adds its latency.
void applyWireFaults(const std::optional<Fault>& fault, HttpResponse& response) {
    if (!fault) {
        return;
    }
    response.delayMs = fault->delayMs;
    response.dropAfterBytes = fault->dropAfterBytes;
    response.endAfterBytes = fault->endAfterBytes;
    response.bytesPerSecond = fault->bytesPerSecond;
}

QJsonDocument parseBody(const QByteArray& body) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError) {
        throw std::runtime_error("the body is not JSON: " + error.errorString().toStdString());
    }
    return document;
}

} // namespace

// Works on the path still percent-encoded, so "%2F" inside an id doesn't split it. `segment` means
// something just for the routes that have one: "/v2/users/a/b/recordings" sets it to "a/b" and
// still ends as "other".
QString classifyMainRoute(const QByteArray& rawPath, QByteArray* segment) {
    if (rawPath == "/oauth/authorize") {
        return QStringLiteral("authorize");
    }
    if (rawPath == "/oauth/token") {
        return QStringLiteral("token");
    }
    if (rawPath == "/redirect") {
        return QStringLiteral("redirect");
    }
    if (rawPath == "/v2/users" || rawPath == "/v2/users/") {
        return QStringLiteral("users");
    }
    if (splitPath(rawPath, "/v2/accounts/", "/recordings", segment) && !segment->contains('/')) {
        return QStringLiteral("account_recordings");
    }
    if (splitPath(rawPath, "/v2/users/", "/recordings", segment) && !segment->contains('/')) {
        return QStringLiteral("recordings");
    }
    if (splitPath(rawPath, "/v2/meetings/", "/recordings", segment)) {
        return QStringLiteral("meeting");
    }
    if (splitPath(rawPath, "/rec/download/", "", segment) && !segment->contains('/')) {
        return QStringLiteral("download");
    }
    return QStringLiteral("other");
}

Sandbox::Sandbox(SandboxConfig config, QObject* parent)
    : QObject(parent)
    , _config(std::move(config)) {}

Sandbox::~Sandbox() = default;

void Sandbox::start() {
    // Loaded before the ports are opened, so a bad catalogue name throws without a server
    // listening.
    _catalogue = loadCatalogue(_config.catalogue);
    _main = new HttpServer([this](const HttpRequest& rq, HttpResponse& rs) { handleMain(rq, rs); },
                           this);
    _cdn = new HttpServer([this](const HttpRequest& rq, HttpResponse& rs) { handleCdn(rq, rs); },
                          this);
    if (!_main->listen(_config.port)) {
        throw std::runtime_error("cannot listen on port " + std::to_string(_config.port) + ": " +
                                 _main->errorString().toStdString());
    }
    if (!_cdn->listen(_config.cdnPort)) {
        throw std::runtime_error("cannot listen on CDN port " + std::to_string(_config.cdnPort) +
                                 ": " + _cdn->errorString().toStdString());
    }
    // Asks the servers for their ports, not the configuration, so these lines have to follow both
    // listen() calls.
    _base = QStringLiteral("http://127.0.0.1:%1").arg(_main->port());
    _cdnBase = QStringLiteral("http://127.0.0.1:%1").arg(_cdn->port());
    // apiBase is known only now and is set on a copy, so _config.oauth stays as given. The
    // OAuthHost is made first because RestHost keeps a reference to it.
    OAuthConfig oauth = _config.oauth;
    oauth.apiBase = _base;
    _oauth = std::make_unique<OAuthHost>(oauth);
    _rest = std::make_unique<RestHost>(*_oauth, _base, oauth.accountId);
    _files = std::make_unique<FileHost>(*_oauth, _cdnBase);

    // Comes last because an entry may be an action, and "expire_all_tokens" needs _oauth.
    if (!_config.faultsFile.isEmpty()) {
        QFile file(_config.faultsFile);
        if (!file.open(QIODevice::ReadOnly)) {
            throw std::runtime_error("cannot read " + _config.faultsFile.toStdString());
        }
        const QJsonDocument document = parseBody(file.readAll());
        addFaults(document.isArray() ? QJsonValue(document.array())
                                     : QJsonValue(document.object()));
    }
}

// The compact form has no line breaks, so this is one line. start() fills in the two URLs, so call
// it after that.
QByteArray Sandbox::readyLine() const {
    return QJsonDocument(QJsonObject{
                             {QStringLiteral("ready"), true},
                             {QStringLiteral("base"), _base},
                             {QStringLiteral("cdn"), _cdnBase},
                             {QStringLiteral("client_id"), _config.oauth.clientId},
                             {QStringLiteral("client_secret"), _config.oauth.clientSecret},
                             {QStringLiteral("account_id"), _config.oauth.accountId},
                         })
        .toJson(QJsonDocument::Compact);
}

void Sandbox::handleMain(const HttpRequest& request, HttpResponse& response) {
    if (request.rawPath.startsWith("/control/")) {
        handleControl(request, response); // neither logged nor subject to faults
        return;
    }
    QByteArray segment;
    const QString route = classifyMainRoute(request.rawPath, &segment);
    const bool hasPageToken =
        !FormFields::fromQuery(request.rawQuery).value(u"next_page_token").isEmpty();
    const std::optional<Fault> fault = _faults.take(route, hasPageToken);
    // A status wins over the HTML page, and both keep the request from reaching a host. A fault
    // with status 0 and no page, such as a pure delay, lets routeMain() answer and still gets its
    // wire effects below.
    if (fault && fault->status != 0) {
        answerFault(*fault, response);
    } else if (fault && fault->htmlErrorPage) {
        answerHtmlErrorPage(response);
    } else {
        routeMain(route, request, response, fault);
    }
    applyWireFaults(fault, response);
    // Added after applyWireFaults(), which would overwrite it: a fault's 500 ms and a latency of
    // 200 make 700 ms. It applies to faulted answers of these routes as well, and not to OAuth or
    // downloads.
    if (route == u"users" || route == u"recordings" || route == u"account_recordings" ||
        route == u"meeting") {
        response.delayMs += _config.restLatencyMs;
    }
    _log.append("main", request, response.status);
}

// Classifies the path again to get the segment, which handleMain() doesn't pass on. The user,
// account and download routes get it decoded once; "meeting" gets it raw, because
// RestHost::meeting() has to tell one layer of encoding from two.
void Sandbox::routeMain(const QString& route, const HttpRequest& request, HttpResponse& response,
                        const std::optional<Fault>& fault) {
    QByteArray segment;
    classifyMainRoute(request.rawPath, &segment);
    const QString decoded = QString::fromUtf8(QByteArray::fromPercentEncoding(segment));
    if (route == u"authorize") {
        _oauth->authorize(request, response);
    } else if (route == u"token") {
        _oauth->token(request, response);
    } else if (route == u"users" || route == u"recordings" || route == u"account_recordings" ||
               route == u"meeting") {
        // The token is checked before the method and the fault's `forbidden`, so a POST without a
        // valid token is a 401 and not a 405.
        if (!_rest->authorised(request, response)) {
            return;
        }
        if (request.method != "GET") {
            zoomError(response, 405, 405, QStringLiteral("Method not allowed."));
        } else if (route == u"users") {
            _rest->users(request, response, *_catalogue, fault && fault->forbidden);
        } else if (route == u"recordings") {
            _rest->recordings(request, response, *_catalogue, decoded, _config.today);
        } else if (route == u"account_recordings") {
            _rest->accountRecordings(request, response, *_catalogue, decoded, _config.today,
                                     !_config.accountScope || (fault && fault->forbidden));
        } else {
            _rest->meeting(request, response, *_catalogue, segment);
        }
    } else if (route == u"download") {
        _files->download(request, response, *_catalogue, decoded);
    } else if (route == u"redirect" && !_config.redirectPage.isEmpty()) {
        // The page is read again for each request, so an edited file shows without a restart. With
        // no page configured the route falls to the 404 at the end.
        QFile page(_config.redirectPage);
        if (page.open(QIODevice::ReadOnly)) {
            response.setBody(200, "text/html; charset=utf-8", page.readAll());
        } else {
            zoomError(response, 404, 404, QStringLiteral("Not found."));
        }
    } else {
        zoomError(response, 404, 404, QStringLiteral("Not found."));
    }
}

void Sandbox::handleCdn(const HttpRequest& request, HttpResponse& response) {
    QByteArray segment;
    // Both servers draw on the same _faults, and both use "other" for paths they don't know, so a
    // fault for "other" can be taken by either.
    const bool isFile =
        splitPath(request.rawPath, "/file/", "", &segment) && !segment.contains('/');
    const std::optional<Fault> fault =
        _faults.take(isFile ? QStringLiteral("cdn") : QStringLiteral("other"));
    if (fault && fault->status != 0) {
        answerFault(*fault, response);
    } else if (fault && fault->htmlErrorPage) {
        answerHtmlErrorPage(response);
    } else if (isFile) {
        CdnFaults cdnFaults;
        cdnFaults.ignoreRange = fault && fault->ignoreRange;
        cdnFaults.wrongContentRange = fault && fault->wrongContentRange;
        _files->cdn(request, response, *_catalogue,
                    QString::fromUtf8(QByteArray::fromPercentEncoding(segment)), cdnFaults);
    } else {
        response.setBody(404, "text/plain", "Not found\n");
    }
    applyWireFaults(fault, response);
    _log.append("cdn", request, response.status);
}

// "/control/faults" with a method other than POST lists the faults, while "/control/catalogue"
// without POST is a 404. Exceptions from parsing or loading become a 400 with their text and don't
// leave the handler.
void Sandbox::handleControl(const HttpRequest& request, HttpResponse& response) {
    const QByteArray& path = request.rawPath;
    const bool post = request.method == "POST";
    try {
        if (path == "/control/faults" && post) {
            const QJsonDocument document = parseBody(request.body);
            addFaults(document.isArray() ? QJsonValue(document.array())
                                         : QJsonValue(document.object()));
            response.setJson(200, QJsonObject{{QStringLiteral("ok"), true},
                                              {QStringLiteral("faults"), _faults.toJson()}});
        } else if (path == "/control/faults") {
            response.setJson(200, QJsonDocument(_faults.toJson()));
        } else if (path == "/control/log") {
            response.setJson(200, QJsonDocument(_log.toJson()));
        } else if (path == "/control/catalogue" && post) {
            const QJsonObject root = parseBody(request.body).object();
            const QString preset = root.value(QLatin1String("preset")).toString();
            // The new catalogue is built before it is assigned, so when this throws the old one
            // stays in use. A preset can also be a file name, as loadCatalogue() falls back to
            // one.
            _catalogue = preset.isEmpty() ? catalogueFromJson(root) : loadCatalogue(preset);
            response.setJson(200, QJsonObject{{QStringLiteral("ok"), true}});
        } else {
            response.setJson(404, QJsonObject{{QStringLiteral("ok"), false},
                                              {QStringLiteral("error"),
                                               QStringLiteral("unknown control request")}});
        }
    } catch (const std::exception& e) {
        response.setJson(400, QJsonObject{{QStringLiteral("ok"), false},
                                          {QStringLiteral("error"), QString::fromUtf8(e.what())}});
    }
}

// Takes one fault, one action or an array of them, and calls itself for each array entry in turn.
// Order counts: a "reset" before a fault leaves that fault in place, one after it removes it.
void Sandbox::addFaults(const QJsonValue& value) {
    if (value.isArray()) {
        // Check them all before the first one takes effect.
        const QJsonArray list = value.toArray();
        for (const QJsonValue& item : list) {
            if (!item.toObject().contains(QLatin1String("action"))) {
                FaultInjector::parse(item.toObject());
            }
        }
        for (const QJsonValue& item : list) {
            addFaults(item);
        }
        return;
    }
    if (!value.isObject()) {
        throw std::runtime_error("a fault must be a JSON object");
    }
    const QJsonObject object = value.toObject();
    if (object.contains(QLatin1String("action"))) {
        const QString action = object.value(QLatin1String("action")).toString();
        if (action == u"expire_all_tokens") {
            _oauth->expireAllTokens();
        } else if (action == u"reset") {
            // Clears the faults and the log but leaves the catalogue and the tokens as they are.
            _faults.clear();
            _log.clear();
        } else {
            throw std::runtime_error("unknown action \"" + action.toStdString() + "\"");
        }
        return;
    }
    _faults.add(FaultInjector::parse(object));
}

// The built-in names are tried first, so a file that is itself called "demo" has to be given as
// "./demo". Another name is taken as a path, and one that can't be opened is reported as an
// unknown catalogue.
std::unique_ptr<Catalogue> Sandbox::loadCatalogue(const QString& name) const {
    if (name == u"demo") {
        return makeDemoCatalogue(_config.today);
    }
    if (name == u"empty") {
        return catalogueFromJson(QJsonObject{});
    }
    if (name == u"bench") {
        return makeBenchCatalogue(_config.bench, _config.today);
    }
    QFile file(name);
    if (!file.open(QIODevice::ReadOnly)) {
        throw std::runtime_error("unknown catalogue \"" + name.toStdString() +
                                 "\" (demo, empty, bench or a JSON file)");
    }
    const QJsonDocument document = parseBody(file.readAll());
    // parseBody() accepts an array too, and object() would quietly turn that into an empty object.
    if (!document.isObject()) {
        throw std::runtime_error("a catalogue file holds one JSON object");
    }
    return catalogueFromJson(document.object());
}

} // namespace stowline::sandbox
