#pragma once

// A real S3 server for the tests: Ceph's RADOS Gateway on a one-node cluster
// on 127.0.0.1, started by scripts/s3-gateway.sh. CTest starts one for the
// whole run (STOWLINE_TEST_S3_ENV names its settings file); a test
// executable run by hand starts its own on first use and stops it at exit.
// Buckets, objects to seed or corrupt, and read-backs go through the curl
// command line (its own SigV4 signer), independent of the client under test.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>

namespace stowline::test {

class S3Gateway {
public:
    // The gateway of this test process (started at the first call).
    static S3Gateway& shared();
    ~S3Gateway();
    S3Gateway(const S3Gateway&) = delete;
    S3Gateway& operator=(const S3Gateway&) = delete;

    bool isReady() const { return _ready; }
    QString reason() const { return _reason; }

    QUrl endpoint() const { return _endpoint; } // http://127.0.0.1:PORT
    QString region() const { return _region; }
    QString accessKey() const { return _accessKey; }
    QString secretKey() const { return _secretKey; }

    // A bucket name not used before in this process ("<stem>-<n>-<random>").
    QString freshBucketName(const QString& stem = QStringLiteral("test")) const;
    bool createBucket(const QString& bucket) const;
    // Puts (or overwrites) an object through the gateway.
    bool putObject(const QString& bucket, const QString& key, const QByteArray& bytes) const;
    // The object's bytes; empty with ok false when it cannot be read.
    QByteArray objectBytes(const QString& bucket, const QString& key, bool* ok = nullptr) const;
    // Every key in the bucket (first 1000), and the keys of unfinished
    // multipart uploads.
    QStringList objectKeys(const QString& bucket) const;
    QStringList multipartUploadKeys(const QString& bucket) const;
    // The gateway's log tail, for failure messages.
    QString logs() const;

private:
    S3Gateway();
    bool _readEnv(const QString& envFile);
    // Runs curl with the gateway's keys; its exit code 0 and a 2xx status: true.
    bool _curl(const QStringList& arguments, QByteArray* out = nullptr) const;
    QUrl _url(const QString& bucket, const QString& key = {}) const;

    bool _ready = false;
    QString _reason;
    QString _ownDir; // set when this process started the gateway
    QString _envFile;
    QUrl _endpoint;
    QString _region;
    QString _accessKey;
    QString _secretKey;
};

} // namespace stowline::test

// Skips the test when the gateway is not there (not installed on a
// developer's machine); fails under CI, where scripts/install-deps.sh puts it.
#define STOWLINE_REQUIRE_S3()                                                                      \
    do {                                                                                           \
        auto& gateway_ = ::stowline::test::S3Gateway::shared();                                    \
        if (!gateway_.isReady()) {                                                                 \
            if (qEnvironmentVariableIsSet("CI")) {                                                 \
                QFAIL(qPrintable(QStringLiteral("S3 gateway: ") + gateway_.reason()));             \
            }                                                                                      \
            QSKIP(qPrintable(QStringLiteral("S3 gateway: ") + gateway_.reason()));                 \
        }                                                                                          \
    } while (false)
