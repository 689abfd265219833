#include "backup/s3_client.h"
#include "backup/s3_location.h"
#include "backup/s3_stream_upload.h"
#include "base/clock.h"
#include "support/await.h"
#include "support/s3_gateway_fixture.h"
#include "support/test_registry.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <sys/resource.h>

#include <stop_token>

using namespace stowline;
using stowline::test::await;
using stowline::test::S3Gateway;

Q_DECLARE_METATYPE(S3FailureKind)
Q_DECLARE_METATYPE(HttpErrorKind)
Q_DECLARE_METATYPE(S3VerifyResult::Status)

namespace {

constexpr qint64 kMiB = 1024 * 1024;

// Bytes that differ from offset to offset, so a part sent twice or in the
// wrong place shows.
QByteArray pattern(qint64 offset, qint64 length, quint32 seed = 1) {
    QByteArray bytes(length, Qt::Uninitialized);
    for (qint64 i = 0; i < length; ++i) {
        const quint64 at = quint64(offset + i);
        bytes[i] = char(((at * 2654435761u) >> 13) ^ (at >> 20) ^ seed);
    }
    return bytes;
}

// A file of patterned bytes, with holes (every third MiB left unwritten).
QString writeFile(const QTemporaryDir& dir, const QString& name, qint64 size, quint32 seed = 1) {
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || !file.resize(size)) {
        return {};
    }
    for (qint64 offset = 0, block = 0; offset < size; offset += kMiB, ++block) {
        if (block % 3 == 2) {
            continue;
        }
        file.seek(offset);
        file.write(pattern(offset, std::min(kMiB, size - offset), seed));
    }
    return path;
}

QByteArray fileBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// MD5 and SHA-256 of a file, read a block at a time.
std::pair<QString, QString> fileDigests(const QString& path) {
    QFile file(path);
    QCryptographicHash md5(QCryptographicHash::Md5);
    QCryptographicHash sha(QCryptographicHash::Sha256);
    if (file.open(QIODevice::ReadOnly)) {
        while (!file.atEnd()) {
            const QByteArray block = file.read(kMiB);
            md5.addData(block);
            sha.addData(block);
        }
    }
    return {QString::fromLatin1(md5.result().toHex()), QString::fromLatin1(sha.result().toHex())};
}

QString hexDigest(const QByteArray& bytes, QCryptographicHash::Algorithm algorithm) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, algorithm).toHex());
}

qint64 peakRssBytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return qint64(usage.ru_maxrss) * 1024;
}

QCoro::Task<std::optional<HttpResponse>> noteRequest(QList<QByteArray>* log, QByteArray line) {
    log->append(line);
    co_return std::nullopt;
}

// Every request the client sends, as "METHOD path?query".
void watchRequests(S3Client& client, QList<QByteArray>* log) {
    client.http().addRequestHook([log](HttpRequest& request) {
        return noteRequest(log,
                           request.method + ' ' +
                               request.url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority));
    });
}

qsizetype countMatching(const QList<QByteArray>& log, const QByteArray& method,
                        const QByteArray& part) {
    return std::count_if(log.begin(), log.end(), [&](const QByteArray& line) {
        return line.startsWith(QByteArray(method + ' ')) && line.contains(part);
    });
}

S3Location locationFor(const QString& bucket) {
    const auto& gateway = S3Gateway::shared();
    return S3Location{gateway.endpoint(), gateway.region(), bucket, QStringLiteral("archive/"),
                      true};
}

std::unique_ptr<S3Client> clientFor(const QString& bucket, Clock& clock = Clock::system(),
                                    std::optional<AwsCredentials> credentials = {}) {
    const auto& gateway = S3Gateway::shared();
    return std::make_unique<S3Client>(
        clock, locationFor(bucket),
        credentials.value_or(AwsCredentials{gateway.accessKey(), gateway.secretKey()}));
}

QString freshBucket() {
    auto& gateway = S3Gateway::shared();
    const QString bucket = gateway.freshBucketName(QStringLiteral("s3client"));
    return gateway.createBucket(bucket) ? bucket : QString();
}

template <typename T> S3Error s3FailureOf(QCoro::Task<T> task) {
    try {
        await(std::move(task), 120'000);
    } catch (const S3Error& error) {
        return error;
    }
    throw std::runtime_error("the request did not fail");
}

} // namespace

class TestS3Client : public QObject {
    Q_OBJECT

private slots:
    // Addresses, part sizes and error readings: no server needed.

    void partSizesKeepUnderTenThousandParts_data() {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<qint64>("partSize");
        QTest::newRow("empty") << qint64(0) << 8 * kMiB;
        QTest::newRow("64 MiB") << 64 * kMiB << 8 * kMiB;
        QTest::newRow("78.125 GiB: 8 MiB parts still fit") << 80'000 * kMiB << 8 * kMiB;
        QTest::newRow("80 GiB") << 80 * 1024 * kMiB << 9 * kMiB;
        QTest::newRow("1 TiB") << 1024 * 1024 * kMiB << 105 * kMiB;
        QTest::newRow("5 TiB") << 5 * 1024 * 1024 * kMiB << 525 * kMiB;
    }
    void partSizesKeepUnderTenThousandParts() {
        QFETCH(qint64, size);
        QFETCH(qint64, partSize);
        QCOMPARE(S3Client::partSizeFor(size), partSize);
        QVERIFY((size + partSize - 1) / partSize <= S3Client::kMaxParts);
        QCOMPARE(partSize % kMiB, 0);
    }

    void addresses_data() {
        QTest::addColumn<QString>("endpoint");
        QTest::addColumn<bool>("pathStyle");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QueryItems>("query");
        QTest::addColumn<QByteArray>("url");
        const QueryItems none;
        const QueryItems uploads{{QStringLiteral("uploads"), QString()},
                                 {QStringLiteral("prefix"), QStringLiteral("a b/c+d")}};
        QTest::newRow("path-style object")
            << "http://127.0.0.1:7480" << true << "dir/file.mp4" << none
            << QByteArray("http://127.0.0.1:7480/bkt/dir/file.mp4");
        QTest::newRow("path-style, key encoded once")
            << "http://127.0.0.1:7480/" << true << "Team Sync+1/ሴ (1)$.mp4" << none
            << QByteArray("http://127.0.0.1:7480/bkt/Team%20Sync%2B1/%E1%88%B4%20%281%29%24.mp4");
        QTest::newRow("path-style bucket with a query")
            << "http://127.0.0.1:7480" << true << "" << uploads
            << QByteArray("http://127.0.0.1:7480/bkt?uploads&prefix=a%20b%2Fc%2Bd");
        QTest::newRow("path-style under a base path")
            << "https://storage.example.com/s3/" << true << "k" << none
            << QByteArray("https://storage.example.com/s3/bkt/k");
        QTest::newRow("virtual-hosted object")
            << "https://s3.eu-west-1.amazonaws.com" << false << "dir/a b.mp4" << none
            << QByteArray("https://bkt.s3.eu-west-1.amazonaws.com/dir/a%20b.mp4");
        QTest::newRow("virtual-hosted bucket")
            << "https://s3.example.com:9000" << false << "" << uploads
            << QByteArray("https://bkt.s3.example.com:9000/?uploads&prefix=a%20b%2Fc%2Bd");
    }
    void addresses() {
        QFETCH(QString, endpoint);
        QFETCH(bool, pathStyle);
        QFETCH(QString, key);
        QFETCH(QueryItems, query);
        QFETCH(QByteArray, url);
        S3Client client(
            Clock::system(),
            S3Location{
                QUrl(endpoint), QStringLiteral("us-east-1"), QStringLiteral("bkt"), {}, pathStyle},
            {QStringLiteral("id"), QStringLiteral("secret")});
        const QUrl made = key.isEmpty() ? client.bucketUrl(query) : client.objectUrl(key, query);
        QCOMPARE(made.toEncoded(), url);
    }

    void objectKeys_data() {
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("key"); // empty: refused
        QTest::newRow("prefix") << "archive"
                                << "Team 123/Video.mp4"
                                << "archive/Team 123/Video.mp4";
        QTest::newRow("prefix with slashes") << "/a/b/"
                                             << "m/f"
                                             << "a/b/m/f";
        QTest::newRow("no prefix") << ""
                                   << "m/f"
                                   << "m/f";
        QTest::newRow("dot-dot refused") << "archive"
                                         << "m/../f"
                                         << "";
        QTest::newRow("dot refused") << "archive"
                                     << "./f"
                                     << "";
        QTest::newRow("empty segment refused") << "archive"
                                               << "m//f"
                                               << "";
        QTest::newRow("leading slash refused") << "archive"
                                               << "/f"
                                               << "";
    }
    void objectKeys() {
        QFETCH(QString, prefix);
        QFETCH(QString, path);
        QFETCH(QString, key);
        const S3Location location{{}, {}, QStringLiteral("b"), prefix, true};
        if (key.isEmpty()) {
            QVERIFY_THROWS_EXCEPTION(AppError, location.objectKey(path));
        } else {
            QCOMPARE(location.objectKey(path), key);
        }
    }

    // Which failures are asked again and which are the user's to fix. (The
    // gateway cannot be made to answer SlowDown or InternalError, so those
    // are read here from the documents S3 sends.)
    void failuresAreClassified_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<HttpErrorKind>("transport");
        QTest::addColumn<S3FailureKind>("kind");
        QTest::addColumn<bool>("retried");
        const auto doc = [](const char* code) -> QByteArray {
            return QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?><Error><Code>") + code +
                   "</Code><Message>Something &amp; more</Message><RequestId>r</RequestId>"
                   "</Error>";
        };
        using K = S3FailureKind;
        const auto bad = HttpErrorKind::BadResponse;
        QTest::newRow("503 SlowDown") << 503 << doc("SlowDown") << bad << K::Transient << true;
        QTest::newRow("500 InternalError")
            << 500 << doc("InternalError") << bad << K::Transient << true;
        QTest::newRow("503 without a body") << 503 << QByteArray() << bad << K::Transient << true;
        QTest::newRow("400 RequestTimeout")
            << 400 << doc("RequestTimeout") << bad << K::Transient << true;
        QTest::newRow("cut connection")
            << 0 << QByteArray() << HttpErrorKind::ConnectionError << K::Transient << true;
        QTest::newRow("receive time-out")
            << 0 << QByteArray() << HttpErrorKind::ReceiveTimeout << K::Transient << true;
        QTest::newRow("403 SignatureDoesNotMatch")
            << 403 << doc("SignatureDoesNotMatch") << bad << K::WrongSecret << false;
        QTest::newRow("403 InvalidAccessKeyId")
            << 403 << doc("InvalidAccessKeyId") << bad << K::UnknownKey << false;
        QTest::newRow("403 RequestTimeTooSkewed")
            << 403 << doc("RequestTimeTooSkewed") << bad << K::ClockSkew << false;
        QTest::newRow("404 NoSuchBucket")
            << 404 << doc("NoSuchBucket") << bad << K::NoSuchBucket << false;
        QTest::newRow("403 QuotaExceeded")
            << 403 << doc("QuotaExceeded") << bad << K::QuotaExceeded << false;
        QTest::newRow("403 AccessDenied")
            << 403 << doc("AccessDenied") << bad << K::AccessDenied << false;
        QTest::newRow("404 NoSuchUpload")
            << 404 << doc("NoSuchUpload") << bad << K::NoSuchUpload << false;
        QTest::newRow("404 without a body") << 404 << QByteArray() << bad << K::NotFound << false;
        QTest::newRow("400 BadDigest") << 400 << doc("BadDigest") << bad << K::Other << false;
        QTest::newRow("cancelled")
            << 0 << QByteArray() << HttpErrorKind::Cancelled << K::Cancelled << false;
    }
    void failuresAreClassified() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(HttpErrorKind, transport);
        QFETCH(S3FailureKind, kind);
        QFETCH(bool, retried);
        const S3Client::ErrorBody parsed = S3Client::parseErrorBody(body);
        if (!body.isEmpty()) {
            QCOMPARE(parsed.message, QStringLiteral("Something & more"));
        }
        const S3FailureKind found = S3Client::classify(status, parsed.code, transport);
        QCOMPARE(found, kind);
        QCOMPARE(S3Client::isRetried(found), retried);
    }

    // A connection that fails is asked again (kAttempts in all), the waits
    // between on the client's clock; the message names the server only.
    void cutConnectionsAreRetriedOnTheClock() {
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        const quint16 port = closed.serverPort();
        closed.close(); // nothing listens there now
        ManualClock clock;
        HttpClient::Options options;
        options.connectTimeout = std::chrono::milliseconds(0);
        options.receiveTimeout = std::chrono::milliseconds(0);
        S3Client client(clock,
                        S3Location{QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port)),
                                   QStringLiteral("us-east-1"),
                                   QStringLiteral("b"),
                                   {},
                                   true},
                        {QStringLiteral("id"), QStringLiteral("the-secret")}, options);
        QList<QByteArray> requests;
        watchRequests(client, &requests);
        const S3Error error = s3FailureOf(client.checkBucket());
        QCOMPARE(error.kind(), S3FailureKind::Transient);
        QCOMPARE(requests.size(), S3Client::kAttempts);
        QList<std::chrono::milliseconds> retryWaits;
        for (const auto wait : clock.sleeps()) {
            if (wait >= std::chrono::seconds(2)) {
                retryWaits.append(wait);
            }
        }
        QCOMPARE(retryWaits.size(), S3Client::kAttempts - 1);
        QVERIFY(retryWaits[0] < std::chrono::seconds(3));
        QVERIFY(retryWaits[1] >= std::chrono::seconds(4));
        QVERIFY2(error.message().contains(QStringLiteral("127.0.0.1")),
                 qPrintable(error.message()));
        QVERIFY(!error.message().contains(QStringLiteral("the-secret")));
    }

    // Against the real gateway from here on.

    void singlePutReadsBackWithItsMetadata_data() {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("withDigests");
        QTest::newRow("empty file") << qint64(0) << "m/empty.txt" << true;
        QTest::newRow("one byte") << qint64(1) << "m/one.bin" << true;
        QTest::newRow("3 MiB, a name to encode")
            << 3 * kMiB + 5 << "Team Sync+1 (2024)/ሴ $&=;.mp4" << true;
        QTest::newRow("3 MiB, digests computed") << 3 * kMiB << "m/unknown.bin" << false;
    }
    void singlePutReadsBackWithItsMetadata() {
        STOWLINE_REQUIRE_S3();
        QFETCH(qint64, size);
        QFETCH(QString, path);
        QFETCH(bool, withDigests);
        auto& gateway = S3Gateway::shared();
        const QString bucket = freshBucket();
        QVERIFY2(!bucket.isEmpty(), qPrintable(gateway.logs()));
        QTemporaryDir dir;
        const QString file = writeFile(dir, QStringLiteral("f"), size);
        const QByteArray bytes = fileBytes(file);
        const QString md5 = hexDigest(bytes, QCryptographicHash::Md5);
        const QString sha = hexDigest(bytes, QCryptographicHash::Sha256);

        auto client = clientFor(bucket);
        const QString key = client->location().objectKey(path);
        QList<qint64> progress;
        await(client->uploadFile(file, key, withDigests ? md5 : QString(),
                                 withDigests ? sha : QString(),
                                 [&](qint64 done, qint64) { progress.append(done); }));
        QCOMPARE(progress, QList<qint64>{size});

        bool ok = false;
        QVERIFY(gateway.objectBytes(bucket, key, &ok) == bytes);
        QVERIFY(ok);
        const auto info = await(client->headObject(key));
        QVERIFY(info.has_value());
        QCOMPARE(info->size, size);
        QCOMPARE(info->etag, md5);
        QCOMPARE(info->md5, md5);
        QCOMPARE(info->sha256, withDigests ? sha : QString());
        QVERIFY(!await(client->headObject(key + QStringLiteral(".absent"))).has_value());

        const auto stream = await(client->openRead(key));
        QVERIFY(await(stream->readAll()) == bytes);
    }

    // Above the threshold: parts streamed from the file, several at a time,
    // each checked by its Content-MD5; the object reads back byte for byte.
    void multipartReadsBackByteForByte() {
        STOWLINE_REQUIRE_S3();
        auto& gateway = S3Gateway::shared();
        const QString bucket = freshBucket();
        QVERIFY2(!bucket.isEmpty(), qPrintable(gateway.logs()));
        QTemporaryDir dir;
        const qint64 size = 70 * kMiB + 12'345;
        const QString file = writeFile(dir, QStringLiteral("big.mp4"), size);
        QVERIFY(!file.isEmpty());
        const auto [md5, sha] = fileDigests(file);

        auto client = clientFor(bucket);
        client->setPartSize(5 * kMiB);
        QList<QByteArray> requests;
        watchRequests(*client, &requests);
        const QString key = client->location().objectKey(QStringLiteral("m/big.mp4"));
        qint64 last = 0;
        bool ordered = true;
        const qint64 rssBefore = peakRssBytes();
        await(client->uploadFile(file, key, md5, sha, [&](qint64 done, qint64 total) {
            ordered = ordered && done >= last && total == size;
            last = done;
        }));
        const qint64 rssGrowth = peakRssBytes() - rssBefore;
        qInfo("peak memory grew by %lld KiB while 70 MiB went up in 15 parts, 4 at a time",
              rssGrowth / 1024);
        // Parts are read from the file as they go: never the file, nor four
        // parts, in memory.
        QVERIFY2(rssGrowth < 16 * kMiB, qPrintable(QString::number(rssGrowth)));
        QVERIFY(ordered);
        QCOMPARE(last, size);
        QCOMPARE(countMatching(requests, "PUT", "partNumber="), 15);
        QCOMPARE(countMatching(requests, "POST", "uploads"), 1);

        const auto info = await(client->headObject(key));
        QVERIFY(info.has_value());
        QCOMPARE(info->size, size);
        QVERIFY2(info->etag.endsWith(QStringLiteral("-15")), qPrintable(info->etag));
        QCOMPARE(info->md5, md5);
        QCOMPARE(info->sha256, sha);
        QVERIFY(gateway.multipartUploadKeys(bucket).isEmpty());
        bool ok = false;
        const QByteArray stored = gateway.objectBytes(bucket, key, &ok);
        QVERIFY(ok);
        QCOMPARE(stored.size(), size);
        QVERIFY(stored == fileBytes(file));
    }

    // A multipart upload cut off (its client gone) continues with a new
    // client from the parts the server holds: only the missing ones go.
    void interruptedUploadResumes() {
        STOWLINE_REQUIRE_S3();
        auto& gateway = S3Gateway::shared();
        const QString bucket = freshBucket();
        QVERIFY2(!bucket.isEmpty(), qPrintable(gateway.logs()));
        QTemporaryDir dir;
        const qint64 size = 66 * kMiB;
        const QString file = writeFile(dir, QStringLiteral("resume.mp4"), size, 7);
        const QString key = locationFor(bucket).objectKey(QStringLiteral("m/resume.mp4"));

        {
            auto first = clientFor(bucket);
            first->setPartSize(5 * kMiB);
            first->setConcurrency(1);
            int parts = 0;
            try {
                await(first->uploadFile(file, key, {}, {}, [&](qint64 done, qint64) {
                    if (done > 0 && ++parts == 3) {
                        throw std::runtime_error("the process ends here");
                    }
                }));
                QFAIL("the upload went on");
            } catch (const std::runtime_error&) {
            }
        } // the first client is gone, the upload unfinished
        QCOMPARE(gateway.multipartUploadKeys(bucket), QStringList{key});

        auto second = clientFor(bucket);
        second->setPartSize(5 * kMiB);
        QList<QByteArray> requests;
        watchRequests(*second, &requests);
        QList<qint64> progress;
        await(second->uploadFile(file, key, {}, {},
                                 [&](qint64 done, qint64) { progress.append(done); }));
        QCOMPARE(progress.value(0), 3 * 5 * kMiB); // the kept parts count from the start
        QCOMPARE(countMatching(requests, "PUT", "partNumber="), 14 - 3);
        QCOMPARE(countMatching(requests, "POST", "uploads"), 0);
        QCOMPARE(countMatching(requests, "GET", "uploadId="), 1); // one page of parts
        QVERIFY(gateway.multipartUploadKeys(bucket).isEmpty());
        QVERIFY(gateway.objectBytes(bucket, key) == fileBytes(file));
    }

    // An unfinished upload whose parts hold other bytes (the file changed)
    // is dropped and the file sent afresh.
    void unfinishedUploadOfOtherBytesStartsAfresh() {
        STOWLINE_REQUIRE_S3();
        auto& gateway = S3Gateway::shared();
        const QString bucket = freshBucket();
        QVERIFY(!bucket.isEmpty());
        QTemporaryDir dir;
        const QString key = locationFor(bucket).objectKey(QStringLiteral("m/changed.mp4"));
        auto client = clientFor(bucket);
        client->setPartSize(5 * kMiB);
        const QString uploadId = await(client->createMultipartUpload(key, {}, {}));
        const QByteArray other = pattern(0, 5 * kMiB, 99);
        await(client->uploadPart(key, uploadId, 1, {}, 0, 0, other,
                                 hexDigest(other, QCryptographicHash::Md5)));

        const QString file = writeFile(dir, QStringLiteral("changed.mp4"), 65 * kMiB, 3);
        QList<QByteArray> requests;
        watchRequests(*client, &requests);
        await(client->uploadFile(file, key, {}, {}));
        QCOMPARE(countMatching(requests, "DELETE", "uploadId=" + uploadId.toLatin1()), 1);
        QCOMPARE(countMatching(requests, "PUT", "partNumber="), 13);
        QVERIFY(gateway.multipartUploadKeys(bucket).isEmpty());
        QVERIFY(gateway.objectBytes(bucket, key) == fileBytes(file));
    }

    // A cancelled upload is aborted: no parts stay behind, no object appears.
    void cancelledUploadLeavesNothing() {
        STOWLINE_REQUIRE_S3();
        auto& gateway = S3Gateway::shared();
        const QString bucket = freshBucket();
        QVERIFY(!bucket.isEmpty());
        QTemporaryDir dir;
        const QString file = writeFile(dir, QStringLiteral("cancel.mp4"), 70 * kMiB);
        auto client = clientFor(bucket);
        client->setPartSize(5 * kMiB);
        const QString key = client->location().objectKey(QStringLiteral("m/cancel.mp4"));
        std::stop_source stop;
        const S3Error error = s3FailureOf(client->uploadFile(
            file, key, {}, {},
            [&](qint64 done, qint64) {
                if (done >= 2 * 5 * kMiB) {
                    stop.request_stop();
                }
            },
            stop.get_token()));
        QCOMPARE(error.kind(), S3FailureKind::Cancelled);
        QVERIFY(gateway.multipartUploadKeys(bucket).isEmpty());
        QVERIFY(!gateway.objectKeys(bucket).contains(key));

        // abortUpload() drops what an earlier run left.
        await(client->createMultipartUpload(key, {}, {}));
        QCOMPARE(gateway.multipartUploadKeys(bucket), QStringList{key});
        QCOMPARE(await(client->abortUpload(key)), 1);
        QVERIFY(gateway.multipartUploadKeys(bucket).isEmpty());
    }

    // Refusals a user must act on: a clear message, one request, no retry,
    // nothing secret in the text.
    void refusalsAreClearAndNotRetried_data() {
        QTest::addColumn<QString>("what");
        QTest::addColumn<S3FailureKind>("kind");
        QTest::addColumn<QString>("says");
        QTest::newRow("wrong secret")
            << "secret" << S3FailureKind::WrongSecret << "check the key ID and secret";
        QTest::newRow("unknown key id")
            << "keyId" << S3FailureKind::UnknownKey << "does not know the access key ID";
        QTest::newRow("missing bucket")
            << "bucket" << S3FailureKind::NoSuchBucket << "does not exist";
        QTest::newRow("clock an hour ahead")
            << "skew" << S3FailureKind::ClockSkew << "clock differs too much";
    }
    void refusalsAreClearAndNotRetried() {
        STOWLINE_REQUIRE_S3();
        QFETCH(QString, what);
        QFETCH(S3FailureKind, kind);
        QFETCH(QString, says);
        auto& gateway = S3Gateway::shared();
        const QString bucket = freshBucket();
        QVERIFY(!bucket.isEmpty());
        QTemporaryDir dir;
        const QString file = writeFile(dir, QStringLiteral("f"), 1000);
        const QString wrongSecret = QStringLiteral("Wrong") + gateway.secretKey().mid(5);
        AwsCredentials credentials{gateway.accessKey(), gateway.secretKey()};
        if (what == u"secret") {
            credentials.secretAccessKey = wrongSecret;
        } else if (what == u"keyId") {
            credentials.accessKeyId = QStringLiteral("NOSUCHKEY0000000000");
        }
        auto client = clientFor(what == u"bucket" ? bucket + QStringLiteral("-absent") : bucket,
                                Clock::system(), credentials);
        if (what == u"skew") {
            client->setSigningTimeOffset(std::chrono::hours(1));
        }
        QList<QByteArray> requests;
        watchRequests(*client, &requests);

        const S3Error put =
            s3FailureOf(client->uploadFile(file, QStringLiteral("archive/f"), {}, {}));
        QCOMPARE(put.kind(), kind);
        QVERIFY2(put.message().contains(says), qPrintable(put.message()));
        QCOMPARE(requests.size(), 1);
        for (const QString& secret : {gateway.secretKey(), wrongSecret}) {
            QVERIFY(!put.message().contains(secret));
        }
        QVERIFY(!put.message().contains(QStringLiteral("Signature")));

        // HEAD has no body to say why; the client asks for the reason.
        requests.clear();
        const S3Error check = s3FailureOf(client->checkBucket());
        QCOMPARE(check.kind(), kind);
        QVERIFY2(check.message().contains(says), qPrintable(check.message()));
        QVERIFY(requests.size() <= 2);
    }

    // Size and recorded digests by HEAD; with the deep check, the bytes.
    void verificationFindsChangedObjects_data() {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("deep");
        QTest::addColumn<S3VerifyResult::Status>("status");
        using S = S3VerifyResult::Status;
        for (const bool deep : {false, true}) {
            const char* mode = deep ? "deep" : "shallow";
            QTest::addRow("intact, %s", mode) << "none" << deep << S::Verified;
            QTest::addRow("missing, %s", mode) << "delete" << deep << S::Missing;
            QTest::addRow("shorter, %s", mode) << "shorter" << deep << S::SizeDiffers;
            // Overwritten through the gateway: same size, other bytes, no
            // metadata; the ETag (its MD5) gives it away.
            QTest::addRow("overwritten, %s", mode) << "overwrite" << deep << S::DigestDiffers;
        }
        // Other bytes under metadata that still names the file's digests:
        // only reading the bytes finds it.
        QTest::newRow("stale metadata, shallow") << "stale" << false << S::Verified;
        QTest::newRow("stale metadata, deep") << "stale" << true << S::ContentDiffers;
    }
    void verificationFindsChangedObjects() {
        STOWLINE_REQUIRE_S3();
        QFETCH(QString, change);
        QFETCH(bool, deep);
        QFETCH(S3VerifyResult::Status, status);
        auto& gateway = S3Gateway::shared();
        const QString bucket = freshBucket();
        QVERIFY(!bucket.isEmpty());
        QTemporaryDir dir;
        const qint64 size = 2 * kMiB + 3;
        const QString file = writeFile(dir, QStringLiteral("v"), size, 5);
        const QByteArray bytes = fileBytes(file);
        const QString md5 = hexDigest(bytes, QCryptographicHash::Md5);
        const QString sha = hexDigest(bytes, QCryptographicHash::Sha256);
        auto client = clientFor(bucket);
        const QString key = client->location().objectKey(QStringLiteral("m/v.mp4"));
        QByteArray other = bytes;
        other[size / 2] = char(other[size / 2] ^ 0x40);

        if (change == u"stale") {
            const QString id = await(client->createMultipartUpload(key, md5, sha));
            const QString etag = await(client->uploadPart(
                key, id, 1, {}, 0, 0, other, hexDigest(other, QCryptographicHash::Md5)));
            await(client->completeMultipartUpload(key, id, {{1, size, etag}}));
        } else {
            await(client->putObject(key, file, md5, sha));
        }
        const QString checked = change == u"delete" ? key + QStringLiteral(".gone") : key;
        if (change == u"shorter") {
            QVERIFY(gateway.putObject(bucket, key, bytes.left(size - 1)));
        } else if (change == u"overwrite") {
            QVERIFY(gateway.putObject(bucket, key, other));
        }
        const S3VerifyResult result = await(client->verifyObject(checked, size, md5, sha, deep));
        QCOMPARE(result.status, status);
        QCOMPARE(result.verified(), status == S3VerifyResult::Status::Verified);
        QVERIFY(result.verified() || !result.message.isEmpty());
    }

    // Bytes that arrive in order go into the bucket one part at a time; what
    // ends before a part is full goes in one PUT. The digests are computed on
    // the way and recorded in the metadata.
    void streamedUploadWritesInOrder_data() {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<qint64>("chunk");
        QTest::newRow("nothing") << qint64(0) << qint64(1000);
        QTest::newRow("less than a part") << qint64(300 * 1024 + 1) << qint64(65'536);
        QTest::newRow("three parts, odd chunks") << 12 * kMiB + 7 << qint64(65'536 + 13);
        QTest::newRow("exactly two parts, large chunks") << 10 * kMiB << 3 * kMiB;
    }
    void streamedUploadWritesInOrder() {
        STOWLINE_REQUIRE_S3();
        QFETCH(qint64, size);
        QFETCH(qint64, chunk);
        auto& gateway = S3Gateway::shared();
        const QString bucket = freshBucket();
        QVERIFY(!bucket.isEmpty());
        auto client = clientFor(bucket);
        client->setPartSize(5 * kMiB);
        const QString key = client->location().objectKey(QStringLiteral("direct/s.mp4"));
        const QByteArray bytes = pattern(0, size, 11);
        S3StreamUpload upload(*client, key, size);
        QCOMPARE(upload.partSize(), 5 * kMiB);
        for (qint64 at = 0; at < size; at += chunk) {
            await(upload.write(bytes.mid(at, chunk)));
        }
        const S3StreamUpload::Result result = await(upload.finish());
        QCOMPARE(result.size, size);
        QCOMPARE(result.md5, hexDigest(bytes, QCryptographicHash::Md5));
        QCOMPARE(result.sha256, hexDigest(bytes, QCryptographicHash::Sha256));
        bool ok = false;
        QVERIFY(gateway.objectBytes(bucket, key, &ok) == bytes);
        QVERIFY(ok);
        const auto info = await(client->headObject(key));
        QVERIFY(info.has_value());
        QCOMPARE(info->md5, result.md5);
        QCOMPARE(info->sha256, result.sha256);
        QVERIFY(gateway.multipartUploadKeys(bucket).isEmpty());
        QCOMPARE(await(client->verifyObject(key, size, result.md5, result.sha256, true)).status,
                 S3VerifyResult::Status::Verified);
    }

    void streamedUploadAborts() {
        STOWLINE_REQUIRE_S3();
        auto& gateway = S3Gateway::shared();
        const QString bucket = freshBucket();
        QVERIFY(!bucket.isEmpty());
        auto client = clientFor(bucket);
        client->setPartSize(5 * kMiB);
        const QString key = client->location().objectKey(QStringLiteral("direct/a.mp4"));
        S3StreamUpload upload(*client, key, 20 * kMiB);
        await(upload.write(pattern(0, 6 * kMiB)));
        QCOMPARE(gateway.multipartUploadKeys(bucket), QStringList{key});
        await(upload.abort());
        QVERIFY(gateway.multipartUploadKeys(bucket).isEmpty());
        QVERIFY(!gateway.objectKeys(bucket).contains(key));
    }
};

STOWLINE_TEST(TestS3Client)
#include "test_s3_client.moc"
