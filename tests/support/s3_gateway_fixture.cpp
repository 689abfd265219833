/*
 * Starts or joins an S3 gateway and lets tests fill and inspect its buckets without the client
 * under test. The constructor reads the settings file named by the environment, or runs the
 * gateway script in a new folder and reads the settings from there; on failure the reason is kept
 * and _ready stays false. Requests go through _curl(), which sends nothing until _ready is set.
 * The destructor stops only a gateway this process started.
 */
#include "s3_gateway_fixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtDebug>

#include <atomic>

namespace stowline::test {

namespace {
constexpr int kStartTimeoutMs = 120'000;
constexpr int kCurlTimeoutMs = 120'000;

QString gatewayScript() {
    return QStringLiteral(STOWLINE_S3_GATEWAY_SCRIPT);
}

QStringList matches(const QByteArray& xml, const QString& element) {
    QStringList out;
    const QRegularExpression re(QStringLiteral("<%1>([^<]*)</%1>").arg(element));
    for (auto it = re.globalMatch(QString::fromUtf8(xml)); it.hasNext();) {
        out << it.next().captured(1);
    }
    return out;
}
} // namespace

S3Gateway& S3Gateway::shared() {
    static S3Gateway gateway;
    return gateway;
}

S3Gateway::S3Gateway() {
    const QString given = qEnvironmentVariable("STOWLINE_TEST_S3_ENV");
    if (!given.isEmpty()) {
        _ready = _readEnv(given);
        return;
    }
    // Short, private and ours: the daemons' sockets live under it, and a
    // socket's path is limited to about a hundred bytes.
    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/s3gw-XXXXXX"));
    if (!dir.isValid()) {
        _reason = QStringLiteral("no temporary folder");
        return;
    }
    // The daemons go on using the folder after this local object is gone, so it must not be
    // deleted here.
    dir.setAutoRemove(false);
    // Set before the script runs, so the destructor calls stop even when the start failed half-way
    // or timed out.
    _ownDir = dir.path();
    QProcess start;
    start.setProcessChannelMode(QProcess::MergedChannels);
    start.start(QStringLiteral("bash"), {gatewayScript(), QStringLiteral("start"), _ownDir});
    if (!start.waitForFinished(kStartTimeoutMs) || start.exitStatus() != QProcess::NormalExit ||
        start.exitCode() != 0) {
        _reason = QStringLiteral("the gateway did not start: ") +
                  QString::fromLocal8Bit(start.readAll()).right(4000);
        return;
    }
    _ready = _readEnv(_ownDir + QStringLiteral("/env"));
}

S3Gateway::~S3Gateway() {
    if (!_ownDir.isEmpty()) {
        QProcess::execute(QStringLiteral("bash"),
                          {gatewayScript(), QStringLiteral("stop"), _ownDir});
    }
}

bool S3Gateway::_readEnv(const QString& envFile) {
    QFile file(envFile);
    if (!file.open(QIODevice::ReadOnly)) {
        _reason = QStringLiteral("cannot read %1 (did the gateway start?)").arg(envFile);
        return false;
    }
    // Kept before the values are checked: logs() finds the log folder from this path even when the
    // settings are incomplete.
    _envFile = envFile;
    for (const QByteArray& line : file.readAll().split('\n')) {
        const int eq = line.indexOf('=');
        // Skips blank lines and lines without a name. Only the first equals sign splits, so
        // NAME=ab=c gives the value ab=c.
        if (eq <= 0) {
            continue;
        }
        const QByteArray name = line.left(eq);
        const QString value = QString::fromUtf8(line.mid(eq + 1)).trimmed();
        if (name == "S3_ENDPOINT") {
            _endpoint = QUrl(value);
        } else if (name == "S3_REGION") {
            _region = value;
        } else if (name == "S3_ACCESS_KEY") {
            _accessKey = value;
        } else if (name == "S3_SECRET_KEY") {
            _secretKey = value;
        }
    }
    if (!_endpoint.isValid() || _accessKey.isEmpty() || _secretKey.isEmpty()) {
        _reason = QStringLiteral("%1 lacks the endpoint or the keys").arg(envFile);
        return false;
    }
    return true;
}

// S3 bucket names allow no capitals, hence the lower case. The counter keeps names apart within
// this process, the random part between processes that share one gateway. A stem of Test on the
// third call could give test-3-0000002a.
QString S3Gateway::freshBucketName(const QString& stem) const {
    static std::atomic<int> counter{0};
    return QStringLiteral("%1-%2-%3")
        .arg(stem.toLower())
        .arg(++counter)
        .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
}

QUrl S3Gateway::_url(const QString& bucket, const QString& key) const {
    // Each segment encoded once with only the unreserved characters left
    // (the gateway signs the path that way; curl signs it as given).
    QUrl url = _endpoint;
    QByteArray path = '/' + QUrl::toPercentEncoding(bucket);
    if (!key.isEmpty()) {
        for (const QString& segment : key.split(QLatin1Char('/'))) {
            path += '/' + QUrl::toPercentEncoding(segment);
        }
    }
    // The path is encoded already. Tolerant mode keeps its percent signs, where decoded mode would
    // turn %20 into %2520. Bucket b with key "x y/z" gives /b/x%20y/z.
    url.setPath(QString::fromLatin1(path), QUrl::TolerantMode);
    return url;
}

bool S3Gateway::_curl(const QStringList& arguments, QByteArray* out) const {
    if (!_ready) {
        return false;
    }
    QProcess curl;
    // The keys go through a config file on standard input, not the command
    // line another process could read.
    QStringList args{QStringLiteral("-s"),
                     QStringLiteral("-K"),
                     QStringLiteral("-"),
                     QStringLiteral("--aws-sigv4"),
                     QStringLiteral("aws:amz:%1:s3").arg(_region),
                     QStringLiteral("-H"),
                     QStringLiteral("x-amz-content-sha256: UNSIGNED-PAYLOAD"),
                     QStringLiteral("-w"),
                     QStringLiteral("\n%{http_code}")};
    args << arguments;
    curl.start(QStringLiteral("curl"), args);
    if (!curl.waitForStarted()) {
        return false;
    }
    curl.write(QStringLiteral("user = \"%1:%2\"\n").arg(_accessKey, _secretKey).toUtf8());
    // curl reads the config to its end before it sends the request; with the channel left open it
    // would wait until the time-out.
    curl.closeWriteChannel();
    if (!curl.waitForFinished(kCurlTimeoutMs) || curl.exitCode() != 0) {
        return false;
    }
    QByteArray output = curl.readAllStandardOutput();
    // The -w option puts a line break and the status after the body. For the body abc, cut is 3,
    // the status is 200 and the output is cut back to abc. Searching from the end leaves line
    // breaks within the body alone.
    const int cut = output.lastIndexOf('\n');
    const int status = output.mid(cut + 1).trimmed().toInt();
    output.truncate(qMax(cut, 0));
    if (out) {
        *out = output;
    }
    // curl exits with 0 on an HTTP error too, so the status decides. On such an error out holds
    // the server's error text.
    return status >= 200 && status < 300;
}

bool S3Gateway::createBucket(const QString& bucket) const {
    return _curl({QStringLiteral("-X"), QStringLiteral("PUT"), _url(bucket).toString()});
}

bool S3Gateway::putObject(const QString& bucket, const QString& key,
                          const QByteArray& bytes) const {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("object"));
    QFile file(path);
    if (!dir.isValid() || !file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
        return false;
    }
    // Closing writes out the buffered bytes; curl opens the file by name and could otherwise see
    // it short.
    file.close();
    return _curl({QStringLiteral("-T"), path, _url(bucket, key).toString(QUrl::FullyEncoded)});
}

QByteArray S3Gateway::objectBytes(const QString& bucket, const QString& key, bool* ok) const {
    QByteArray body;
    const bool read = _curl({_url(bucket, key).toString(QUrl::FullyEncoded)}, &body);
    if (ok) {
        *ok = read;
    }
    // The body of a failed request may be an error document, so it is dropped.
    return read ? body : QByteArray();
}

// A failed request and an empty bucket both give an empty list.
QStringList S3Gateway::objectKeys(const QString& bucket) const {
    QByteArray body;
    if (!_curl({_url(bucket).toString() + QStringLiteral("?list-type=2")}, &body)) {
        return {};
    }
    return matches(body, QStringLiteral("Key"));
}

QStringList S3Gateway::multipartUploadKeys(const QString& bucket) const {
    QByteArray body;
    // "uploads=": curl signs a name without a value differently from S3.
    if (!_curl({_url(bucket).toString() + QStringLiteral("?uploads=")}, &body)) {
        return {};
    }
    return matches(body, QStringLiteral("Key"));
}

QString S3Gateway::logs() const {
    const QString dir = QFileInfo(_envFile).path() + QStringLiteral("/log");
    QFile log(dir + QStringLiteral("/client.rgw.a.log"));
    if (!log.open(QIODevice::ReadOnly)) {
        return {};
    }
    const QByteArray all = log.readAll();
    return QString::fromUtf8(all.right(4000));
}

} // namespace stowline::test
