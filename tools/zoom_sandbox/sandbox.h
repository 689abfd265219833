#pragma once

// The whole stand-in: two HTTP servers on 127.0.0.1 (the main port with the
// OAuth, REST and file hosts and the control endpoint; the CDN port), the
// catalogue, fault injection and the request log.

#include "catalogue.h"
#include "faults.h"
#include "http_server.h"
#include "oauth.h"

#include <QDate>
#include <QObject>

#include <memory>

namespace stowline::sandbox {

class FileHost;
class RestHost;

struct SandboxConfig {
    quint16 port = 0;
    quint16 cdnPort = 0;
    QString catalogue = QStringLiteral("demo"); // demo | empty | bench | path of a JSON file
    BenchShape bench;
    QString faultsFile;
    // A static page served at /redirect (the product's OAuth redirect page),
    // so a demo can complete the browser sign-in on this machine.
    QString redirectPage;
    OAuthConfig oauth;
    QDate today = QDate::currentDate();
    // Added before every answer of the REST host (users, recordings, meeting):
    // a real service's latency seen from afar.
    int restLatencyMs = 0;
    // The tokens it gives may read the whole account's recordings (the account's
    // listing); without, that listing is refused as Zoom refuses a missing scope.
    bool accountScope = true;
};

class Sandbox : public QObject {
    Q_OBJECT
public:
    explicit Sandbox(SandboxConfig config, QObject* parent = nullptr);
    ~Sandbox() override;

    // Loads the catalogue and the faults and starts listening. Throws std::runtime_error.
    void start();
    // The one line printed when the sandbox is ready (JSON, no line break).
    QByteArray readyLine() const;

private:
    void handleMain(const HttpRequest& request, HttpResponse& response);
    void handleCdn(const HttpRequest& request, HttpResponse& response);
    void handleControl(const HttpRequest& request, HttpResponse& response);
    void routeMain(const QString& route, const HttpRequest& request, HttpResponse& response,
                   const std::optional<Fault>& fault);
    void addFaults(const QJsonValue& value); // one fault or action, or an array of them
    std::unique_ptr<Catalogue> loadCatalogue(const QString& name) const;

    SandboxConfig _config;
    HttpServer* _main = nullptr;
    HttpServer* _cdn = nullptr;
    QString _base;
    QString _cdnBase;
    std::unique_ptr<Catalogue> _catalogue;
    std::unique_ptr<OAuthHost> _oauth;
    std::unique_ptr<RestHost> _rest;
    std::unique_ptr<FileHost> _files;
    FaultInjector _faults;
    RequestLog _log;
};

// Splits a main-port path into its route name and the id it names (still percent-encoded).
QString classifyMainRoute(const QByteArray& rawPath, QByteArray* segment);

} // namespace stowline::sandbox
