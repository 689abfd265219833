#include "net/aws_sigv4.h"
#include "support/test_registry.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QTest>

using stowline::AwsCredentials;
using stowline::AwsSigV4;
using stowline::SigV4PathEncoding;
using stowline::SigV4Request;

Q_DECLARE_METATYPE(SigV4PathEncoding)

namespace {

// AWS's own examples: the generic test suite's key and time, and the S3
// guide's.
const AwsCredentials kSuiteKey{QStringLiteral("AKIDEXAMPLE"),
                               QStringLiteral("wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY")};
const AwsCredentials kS3Key{QStringLiteral("AKIAIOSFODNN7EXAMPLE"),
                            QStringLiteral("wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY")};

qint64 utcMs(const char* iso) {
    return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate).toUTC().toMSecsSinceEpoch();
}

QByteArray sha256Hex(const QByteArray& bytes) {
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

} // namespace

class TestAwsSigV4 : public QObject {
    Q_OBJECT

private slots:
    // AWS's published vectors: the generic suite (service "service", paths
    // encoded as sent) and the S3 guide's examples (service "s3").
    void signsLikeThePublishedVectors_data() {
        QTest::addColumn<bool>("s3");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QByteArrayList>("query");   // "name=value"
        QTest::addColumn<QByteArrayList>("headers"); // "Name:value", Host added
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("signedHeaders");
        QTest::addColumn<QByteArray>("signature");

        const QByteArray plain = "host;x-amz-date";
        const auto suite = [&](const char* name, const QByteArray& method, const QByteArray& path,
                               const QByteArrayList& query, const QByteArrayList& headers,
                               const QByteArray& body, const QByteArray& signedHeaders,
                               const QByteArray& signature) {
            QTest::newRow(name) << false << method << path << query << headers << body
                                << signedHeaders << signature;
        };
        suite("get-vanilla", "GET", "/", {}, {}, {}, plain,
              "5fa00fa31553b73ebf1942676e86291e8372ff2a2260956d9b8aae1d763fbf31");
        suite("get-vanilla-empty-query-key", "GET", "/", {"Param1=value1"}, {}, {}, plain,
              "a67d582fa61cc504c4bae71f336f98b97f1ea3c7a6bfe1b6e45aec72011b9aeb");
        suite("get-vanilla-query-order-key-case", "GET", "/", {"Param2=value2", "Param1=value1"},
              {}, {}, plain, "b97d918cfa904a5beff61c982a1b6f458b799221646efd99d3219ec94cdf2500");
        const QByteArray unreserved =
            "-._~0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
        suite("get-vanilla-query-unreserved", "GET", "/", {unreserved + '=' + unreserved}, {}, {},
              plain, "9c3e54bfcdf0b19771a7f523ee5669cdf59bc7cc0884027167c21bb143a40197");
        suite("get-vanilla-utf8-query", "GET", "/", {"\xe1\x88\xb4=bar"}, {}, {}, plain,
              "2cdec8eed098649ff3a119c94853b13c643bcf08f8b0a1d91e12c9027818dd04");
        suite("get-unreserved", "GET", "/" + unreserved, {}, {}, {}, plain,
              "07ef7494c76fa4850883e2b006601f940f8a34d404d0cfa977f52a65bbf5f24f");
        suite("get-utf8", "GET", "/\xe1\x88\xb4", {}, {}, {}, plain,
              "8318018e0b0f223aa2bbf98705b62bb787dc9c0e678f255a891fd03141be5d85");
        suite("get-space", "GET", "/example space/", {}, {}, {}, plain,
              "652487583200325589f1fba4c7e578f72c47cb61beeca81406b39ddec1366741");
        suite("get-header-key-duplicate", "GET", "/", {},
              {"My-Header1:value2", "My-Header1:value2", "My-Header1:value1"}, {},
              "host;my-header1;x-amz-date",
              "c9d5ea9f3f72853aea855b47ea873832890dbdd183b4468f858259531a5138ea");
        suite("get-header-value-order", "GET", "/", {},
              {"My-Header1:value4", "My-Header1:value1", "My-Header1:value3", "My-Header1:value2"},
              {}, "host;my-header1;x-amz-date",
              "08c7e5a9acfcfeb3ab6b2185e75ce8b1deb5e634ec47601a50643f830c755c01");
        suite("get-header-value-trim", "GET", "/", {},
              {"My-Header1: value1", "My-Header2: \"a   b   c\""}, {},
              "host;my-header1;my-header2;x-amz-date",
              "acc3ed3afb60bb290fc8d2dd0098b9911fcaa05412b367055dee359757a9c736");
        suite("post-vanilla", "POST", "/", {}, {}, {}, plain,
              "5da7c1a2acd57cee7505fc6676e4e544621c30862966e37dddb68e92efbe5d6b");
        suite("post-header-key-sort", "POST", "/", {}, {"My-Header1:value1"}, {},
              "host;my-header1;x-amz-date",
              "c5410059b04c1ee005303aed430f6e6645f61f4dc9e1461ec8f8916fdf18852c");
        suite("post-header-value-case", "POST", "/", {}, {"My-Header1:VALUE1"}, {},
              "host;my-header1;x-amz-date",
              "cdbc9802e29d2942e5e10b5bccfdd67c5f22c7c4e8ae67b53629efa58b974b7d");
        suite("post-vanilla-query", "POST", "/", {"Param1=value1"}, {}, {}, plain,
              "28038455d6de14eafc1f9222cf5aa6f1a96197d7deb8263271d420d138af7f11");
        suite("post-vanilla-query-nonunreserved", "POST", "/", {"@#$%^=", "+=/,?><`\";:\\|][{}"},
              {}, {}, plain, "66c82657c86e26fb25238d0e69f011edc4c6df5ae71119d7cb98ed9b87393c1e");
        suite("post-x-www-form-urlencoded", "POST", "/", {},
              {"Content-Type:application/x-www-form-urlencoded"}, "Param1=value1",
              "content-type;host;x-amz-date",
              "ff11897932ad3f4e8b18135d722051e5ac45fc38421b1da7b9d196a0fe09473a");
        suite("post-x-www-form-urlencoded-parameters", "POST", "/", {},
              {"Content-Type:application/x-www-form-urlencoded; charset=utf8"}, "Param1=value1",
              "content-type;host;x-amz-date",
              "1a72ec8f64bd914b0e42e42607c7fbce7fb2c7465f63e3092b3b0d39fa77a6fe");

        const auto s3 = [&](const char* name, const QByteArray& method, const QByteArray& path,
                            const QByteArrayList& query, const QByteArrayList& headers,
                            const QByteArray& body, const QByteArray& signedHeaders,
                            const QByteArray& signature) {
            QTest::newRow(name) << true << method << path << query << headers << body
                                << signedHeaders << signature;
        };
        s3("s3 GET object with a range", "GET", "/test.txt", {}, {"Range:bytes=0-9"}, {},
           "host;range;x-amz-content-sha256;x-amz-date",
           "f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41");
        s3("s3 PUT object, \"$\" in the key", "PUT", "/test$file.text", {},
           {"Date:Fri, 24 May 2013 00:00:00 GMT", "x-amz-storage-class:REDUCED_REDUNDANCY"},
           "Welcome to Amazon S3.", "date;host;x-amz-content-sha256;x-amz-date;x-amz-storage-class",
           "98ad721746da40c64f1a55b78f14c238d841ea1380cd77a1b5971af0ece108bd");
        s3("s3 GET bucket lifecycle", "GET", "/", {"lifecycle="}, {}, {},
           "host;x-amz-content-sha256;x-amz-date",
           "fea454ca298b7da1c68078a5d1bdbfbbe0d65c699e0f91ac7a200a0136783543");
        s3("s3 GET bucket listing", "GET", "/", {"max-keys=2", "prefix=J"}, {}, {},
           "host;x-amz-content-sha256;x-amz-date",
           "34b48302e7b5fa45bde8084f4b7868a86f0a534bc59db6670ed5711ef69dc6f7");
    }
    void signsLikeThePublishedVectors() {
        QFETCH(bool, s3);
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, path);
        QFETCH(QByteArrayList, query);
        QFETCH(QByteArrayList, headers);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, signedHeaders);
        QFETCH(QByteArray, signature);

        SigV4Request request;
        request.method = method;
        request.path = path;
        for (const QByteArray& item : std::as_const(query)) {
            const qsizetype equals = item.indexOf('=');
            request.query.append({item.first(equals), item.mid(equals + 1)});
        }
        request.headers.append(
            qMakePair(QByteArray("Host"),
                      QByteArray(s3 ? "examplebucket.s3.amazonaws.com" : "example.amazonaws.com")));
        for (const QByteArray& item : std::as_const(headers)) {
            const qsizetype colon = item.indexOf(':');
            request.headers.append({item.first(colon), item.mid(colon + 1)});
        }
        request.payloadHash = sha256Hex(body);

        // The generic suite encodes the path as sent; S3 once. With these
        // paths (no "%" in them) both give the same canonical URI.
        const auto signature4 =
            AwsSigV4::sign(request, s3 ? kS3Key : kSuiteKey, QStringLiteral("us-east-1"),
                           s3 ? QStringLiteral("s3") : QStringLiteral("service"),
                           s3 ? utcMs("2013-05-24T00:00:00Z") : utcMs("2015-08-30T12:36:00Z"),
                           s3 ? SigV4PathEncoding::Once : SigV4PathEncoding::Twice);
        QCOMPARE(signature4.signature, signature);
        const QByteArray credential = s3 ? "AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/s3/aws4_request"
                                         : "AKIDEXAMPLE/20150830/us-east-1/service/aws4_request";
        QCOMPARE(signature4.authorization, "AWS4-HMAC-SHA256 Credential=" + credential +
                                               ", SignedHeaders=" + signedHeaders +
                                               ", Signature=" + signature);
        QCOMPARE(signature4.amzDate,
                 s3 ? QByteArray("20130524T000000Z") : QByteArray("20150830T123600Z"));
        QCOMPARE(signature4.contentSha256, s3 ? request.payloadHash : QByteArray());
        // The secret is in nothing that is sent or shown.
        const QByteArray secret = (s3 ? kS3Key : kSuiteKey).secretAccessKey.toUtf8();
        QVERIFY(!signature4.authorization.contains(secret));
        QVERIFY(!signature4.canonicalRequest.contains(secret));
        QVERIFY(!signature4.stringToSign.contains(secret));
    }

    // S3 takes the path as sent, each segment encoded once; other services
    // encode the sent path again.
    void pathEncodings_data() {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<SigV4PathEncoding>("encoding");
        QTest::addColumn<QByteArray>("canonical");
        using E = SigV4PathEncoding;
        QTest::newRow("empty, s3") << QByteArray() << E::Once << QByteArray("/");
        QTest::newRow("empty, others") << QByteArray() << E::Twice << QByteArray("/");
        QTest::newRow("encoded space, s3")
            << QByteArray("/a%20b") << E::Once << QByteArray("/a%20b");
        QTest::newRow("encoded space, others")
            << QByteArray("/a%20b") << E::Twice << QByteArray("/a%2520b");
        QTest::newRow("raw space, s3") << QByteArray("/a b/") << E::Once << QByteArray("/a%20b/");
        QTest::newRow("plus, s3") << QByteArray("/a+b") << E::Once << QByteArray("/a%2Bb");
        QTest::newRow("encoded plus, s3")
            << QByteArray("/a%2Bb") << E::Once << QByteArray("/a%2Bb");
        QTest::newRow("encoded plus, others")
            << QByteArray("/a%2Bb") << E::Twice << QByteArray("/a%252Bb");
        QTest::newRow("dollar, s3")
            << QByteArray("/test$file.text") << E::Once << QByteArray("/test%24file.text");
        QTest::newRow("utf-8 encoded, s3")
            << QByteArray("/dir/%E1%88%B4") << E::Once << QByteArray("/dir/%E1%88%B4");
        QTest::newRow("utf-8 encoded, others")
            << QByteArray("/dir/%E1%88%B4") << E::Twice << QByteArray("/dir/%25E1%2588%25B4");
        QTest::newRow("sub-delimiters, s3") << QByteArray("/k/!'()*,;=:@&") << E::Once
                                            << QByteArray("/k/%21%27%28%29%2A%2C%3B%3D%3A%40%26");
        QTest::newRow("unreserved and slashes kept, s3")
            << QByteArray("/a-b_c.d~e//f/") << E::Once << QByteArray("/a-b_c.d~e//f/");
    }
    void pathEncodings() {
        QFETCH(QByteArray, path);
        QFETCH(SigV4PathEncoding, encoding);
        QFETCH(QByteArray, canonical);
        QCOMPARE(AwsSigV4::canonicalUri(path, encoding), canonical);
    }

    // What curl sends as Host, and the request a URL makes.
    void requestForAUrl() {
        const QUrl url(QStringLiteral(
            "http://127.0.0.1:7480/bucket/a%20b%2Bc?uploadId=x%2By&partNumber=3&uploads"));
        const SigV4Request request = AwsSigV4::requestFor("PUT", url);
        QCOMPARE(request.path, QByteArray("/bucket/a%20b%2Bc"));
        QCOMPARE(AwsSigV4::canonicalUri(request.path, SigV4PathEncoding::Once),
                 QByteArray("/bucket/a%20b%2Bc"));
        QCOMPARE(AwsSigV4::canonicalQuery(request.query),
                 QByteArray("partNumber=3&uploadId=x%2By&uploads="));
        QCOMPARE(request.headers.value(0).second, QByteArray("127.0.0.1:7480"));
        QCOMPARE(AwsSigV4::hostHeader(QUrl(QStringLiteral("https://s3.example.com:443/"))),
                 QByteArray("s3.example.com"));
        QCOMPARE(AwsSigV4::hostHeader(QUrl(QStringLiteral("http://[::1]:9000/"))),
                 QByteArray("[::1]:9000"));
    }
};

STOWLINE_TEST(TestAwsSigV4)
#include "test_aws_sigv4.moc"
