#pragma once

// A self-made TLS certificate for 127.0.0.1, made with the openssl tool for
// the length of a test. Waits synchronously, which is fine in test code.

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

namespace stowline::test {

struct LoopbackCertificate {
    QByteArray certificatePem;
    QByteArray keyPem;
    QString certificateFile;
    QString keyFile;
    bool isNull() const { return certificatePem.isEmpty(); }
};

// Made in `folder`; null when openssl is missing or fails.
inline LoopbackCertificate makeLoopbackCertificate(const QString& folder) {
    const QString openssl = QStandardPaths::findExecutable(QStringLiteral("openssl"));
    if (openssl.isEmpty()) {
        return {};
    }
    LoopbackCertificate made;
    made.keyFile = folder + QStringLiteral("/key.pem");
    made.certificateFile = folder + QStringLiteral("/cert.pem");
    QProcess make;
    make.start(openssl, {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                         QStringLiteral("rsa:2048"), QStringLiteral("-nodes"),
                         QStringLiteral("-days"), QStringLiteral("1"), QStringLiteral("-subj"),
                         QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"),
                         QStringLiteral("subjectAltName=IP:127.0.0.1"), QStringLiteral("-keyout"),
                         made.keyFile, QStringLiteral("-out"), made.certificateFile});
    if (!make.waitForFinished(60000) || make.exitCode() != 0) {
        return {};
    }
    QFile key(made.keyFile);
    QFile certificate(made.certificateFile);
    if (!key.open(QIODevice::ReadOnly) || !certificate.open(QIODevice::ReadOnly)) {
        return {};
    }
    made.keyPem = key.readAll();
    made.certificatePem = certificate.readAll();
    return made;
}

} // namespace stowline::test
