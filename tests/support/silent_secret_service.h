#pragma once

// A desktop keyring that never answers: it owns the secret service's name
// (org.freedesktop.secrets) on the session bus and takes every call without
// ever replying, as a secret service started on demand that hangs, or one
// waiting on an unlock prompt nobody sees. Only on a private session bus (the
// test runs under dbus-run-session with tests/support/private_session_bus.conf,
// STOWLINE_TEST_PRIVATE_BUS=1).
#include <QAtomicInt>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>

namespace stowline::test {

class SilentSecretService : public QDBusVirtualObject {
public:
    static constexpr const char* kService = "org.freedesktop.secrets";

    SilentSecretService()
        : _bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus,
                                             QStringLiteral("stowline-silent-secrets"))) {}
    ~SilentSecretService() override {
        _bus.unregisterService(QString::fromLatin1(kService));
        _bus.unregisterObject(QStringLiteral("/"), QDBusConnection::UnregisterTree);
        QDBusConnection::disconnectFromBus(QStringLiteral("stowline-silent-secrets"));
    }
    SilentSecretService(const SilentSecretService&) = delete;
    SilentSecretService& operator=(const SilentSecretService&) = delete;

    static bool onPrivateBus() { return qgetenv("STOWLINE_TEST_PRIVATE_BUS") == "1"; }

    // Owns the name and swallows every call to any object path.
    bool start() {
        return _bus.isConnected() &&
               _bus.registerVirtualObject(QStringLiteral("/"), this, QDBusConnection::SubPath) &&
               _bus.registerService(QString::fromLatin1(kService));
    }
    // Calls received (and left without an answer).
    int calls() const { return _calls.loadAcquire(); }

    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage&, const QDBusConnection&) override {
        _calls.ref();
        return true; // taken, never answered
    }

private:
    QDBusConnection _bus;
    QAtomicInt _calls;
};

} // namespace stowline::test
