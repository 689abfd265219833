/*
 * Runs the two ends of a transfer with real parts around them. The first test builds a request
 * with transferRequest, sends it through HttpClient to the sandbox, passes the answer through
 * transferAnswer to decideTransfer, and then checks the body and the sandbox's request log. The
 * second puts a finished file and its database row in place, calls finishTransfer, and reads back
 * the row and the checksum lists. Both work on the same 10,000-byte file, whose content comes from
 * ZoomSandbox::expectedBytes.
 */
#include "account/zoom_endpoints.h"
#include "backup/transfer_digest.h"
#include "backup/transfer_steps.h"
#include "base/checksum_files.h"
#include "base/clock.h"
#include "database/database.h"
#include "net/http_client.h"
#include "support/await.h"
#include "support/test_registry.h"
#include "support/zoom_sandbox_fixture.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

using namespace stowline;
using stowline::test::await;
using stowline::test::ZoomSandbox;
using namespace std::chrono_literals;

// The nested enum is a column type of its own here, so it needs its own declaration.
Q_DECLARE_METATYPE(TransferDecision::Step)

namespace {

// Used both as the file_size in the catalogue and as the expected size given to the code under
// test, so the two sides agree on the total.
constexpr qint64 kSize = 10'000;
// Serves as the file's id in the catalogue, the last part of its download path and its name on
// disk.
const QString kFile = QStringLiteral("small");

QJsonObject oneFile() {
    return QJsonObject{
        {QStringLiteral("meetings"),
         QJsonArray{QJsonObject{
             {QStringLiteral("id"), 812},
             {QStringLiteral("uuid"), QStringLiteral("uuid-812")},
             {QStringLiteral("topic"), QStringLiteral("Review")},
             {QStringLiteral("start_time"), QStringLiteral("2024-03-05T10:00:00Z")},
             {QStringLiteral("recording_files"),
              QJsonArray{QJsonObject{{QStringLiteral("id"), kFile},
                                     {QStringLiteral("file_type"), QStringLiteral("MP4")},
                                     {QStringLiteral("file_size"), kSize}}}}}}}};
}

// Works out the expected digest directly from the bytes, independent of TransferDigest. The result
// is lower-case hex, the form the row is expected to hold.
QString hexOf(const QByteArray& bytes, QCryptographicHash::Algorithm algorithm) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, algorithm).toHex());
}

} // namespace

// The steps of a transfer on their own: the request it opens (resume point
// and headers) against the Zoom stand-in with the answer judged, and its
// finish (digests, the folder's lists, the row) on real files.
class TransferStepsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // In bodyBytes, -1 means that no body is to be read. The range column holds the exact header
    // value, empty when the transfer starts at byte 0.
    void theRequestAsksForTheRestAndIsJudged_data() {
        QTest::addColumn<bool>("zoomAddress"); // else the file host's signed address
        QTest::addColumn<qint64>("from");
        QTest::addColumn<bool>("ignoreRange");
        QTest::addColumn<QString>("range");
        QTest::addColumn<TransferDecision::Step>("step");
        QTest::addColumn<qint64>("offset");
        QTest::addColumn<qint64>("bodyBytes");
        QTest::newRow("whole file, Zoom's address")
            << true << qint64(0) << false << QString() << TransferDecision::ContinueAt << qint64(0)
            << kSize;
        // From byte 4000 on, 10000 - 4000 = 6000 bytes are left to come.
        QTest::newRow("the rest, Zoom's address")
            << true << qint64(4000) << false << QStringLiteral("bytes=4000-")
            << TransferDecision::ContinueAt << qint64(4000) << kSize - 4000;
        QTest::newRow("the rest, another origin")
            << false << qint64(4000) << false << QStringLiteral("bytes=4000-")
            << TransferDecision::ContinueAt << qint64(4000) << kSize - 4000;
        // The request still asks for bytes from 4000, but the whole file arrives, so the offset
        // falls back to 0 and all 10,000 bytes are compared.
        QTest::newRow("range ignored: from the start")
            << false << qint64(4000) << true << QStringLiteral("bytes=4000-")
            << TransferDecision::RestartFromZero << qint64(0) << kSize;
        // The last byte is number 9999, so a range from 10000 is empty. The transfer counts as
        // complete at offset 10000.
        QTest::newRow("nothing left to ask for")
            << false << kSize << false << QStringLiteral("bytes=10000-")
            << TransferDecision::Complete << kSize << qint64(-1);
    }
    void theRequestAsksForTheRestAndIsJudged() {
        QFETCH(bool, zoomAddress);
        QFETCH(qint64, from);
        QFETCH(bool, ignoreRange);
        QFETCH(QString, range);
        QFETCH(TransferDecision::Step, step);
        QFETCH(qint64, offset);
        QFETCH(qint64, bodyBytes);
        ZoomSandbox sandbox{ZoomSandbox::Options{QStringLiteral("empty"), {}}};
        // Has to be set up before ZoomEndpoints::current() is read below, so that the sandbox's
        // address counts as Zoom's own.
        stowline::test::ZoomHostsAt zoomHosts{sandbox.baseUrl()};
        QVERIFY(sandbox.isReady() && sandbox.setCatalogue(oneFile()));
        const QString token = sandbox.issueAccessToken();
        QVERIFY(!token.isEmpty());
        QUrl url = sandbox.baseUrl();
        url.setPath(QStringLiteral("/rec/download/") + kFile);
        if (!zoomAddress) {
            url = sandbox.signedFileUrl(kFile, token);
        }
        // Done after the token and the signed address are fetched, so that the log sizes checked
        // at the end count only the transfer's own requests.
        QVERIFY(sandbox.reset()); // the log starts empty
        if (ignoreRange) {
            QVERIFY(sandbox.addFault({{QStringLiteral("route"), QStringLiteral("cdn")},
                                      {QStringLiteral("ignore_range"), true},
                                      {QStringLiteral("times"), 1}}));
        }

        // The token is handed over in every row; transferRequest decides from the address whether
        // it becomes an Authorization header.
        const HttpRequest request =
            transferRequest(url, from, token, ZoomEndpoints::current(), 30s);
        // As a stream, the body stays unread while the answer is judged, so the decision comes
        // before the first byte is used.
        QCOMPARE(request.responseType, ResponseType::Stream);
        QCOMPARE(request.receiveTimeout, std::optional<std::chrono::milliseconds>(30s));
        QCOMPARE(QString::fromLatin1(request.header("Range")), range);
        QCOMPARE(request.hasHeader("Authorization"), zoomAddress);

        HttpClient http{Clock::system()};
        const HttpResponse response = await(http.send(request));
        const TransferDecision decision = decideTransfer(transferAnswer(response), from, kSize);
        QCOMPARE(decision.step, step);
        QCOMPARE(decision.offset, offset);
        QCOMPARE(decision.total, kSize);
        // The body must match the file from the decided offset, not from the requested one: after
        // an ignored range that is byte 0, although 4000 was asked for.
        if (bodyBytes >= 0) {
            QVERIFY(response.stream);
            QCOMPARE(await(response.stream->readAll()),
                     ZoomSandbox::expectedBytes(kFile, offset, bodyBytes));
        } else if (response.stream) {
            // A body that nobody reads is cancelled, so it does not stay open.
            response.stream->cancel();
        }

        // The file host saw the resume point; the token went to Zoom's
        // origin only, never on to the file host.
        const QJsonArray log = sandbox.requestLog();
        // Zoom's address leaves two entries for one send, its own and then the file host's; the
        // signed address leaves one. In that case first and last are the same entry, and both
        // authorization checks expect false.
        QCOMPARE(log.size(), zoomAddress ? 2 : 1);
        const QJsonObject first = log.first().toObject();
        QCOMPARE(first.value(QStringLiteral("authorization_present")).toBool(), zoomAddress);
        const QJsonObject cdn = log.last().toObject();
        QCOMPARE(cdn.value(QStringLiteral("port")).toString(), QStringLiteral("cdn"));
        QCOMPARE(cdn.value(QStringLiteral("range")).toString(), range);
        QVERIFY(!cdn.value(QStringLiteral("authorization_present")).toBool());
    }

    // The finish: digests taken while writing are used when they cover the
    // file, else a local file is read again; the lists and the row follow;
    // a stop writes nothing.
    void finishRecordsTheDigests_data() {
        // withDigests says whether the row should end up with digests. The checksum lists need a
        // local file as well.
        QTest::addColumn<qint64>("digested"); // bytes the writing digest covers; -1: none
        QTest::addColumn<bool>("local");
        QTest::addColumn<bool>("stop");
        QTest::addColumn<bool>("withDigests");
        QTest::newRow("digests taken while writing") << kSize << true << false << true;
        // A digest of the first 4000 bytes says nothing about all 10,000, so the expected values
        // are still those of the whole file.
        QTest::newRow("digests short of the file: read again")
            << qint64(4000) << true << false << true;
        QTest::newRow("no digests: read from disk") << qint64(-1) << true << false << true;
        // The digests go into the row, but no checksum list is expected in the folder.
        QTest::newRow("remote copy with digests") << kSize << false << false << true;
        // Without a digest and without a local file to read, the row is still completed, just with
        // its digest fields empty.
        QTest::newRow("remote copy without digests") << qint64(-1) << false << false << false;
        // A complete digest is at hand, so only the stop can be what keeps the row unchanged.
        QTest::newRow("stopped") << kSize << true << true << false;
    }
    void finishRecordsTheDigests() {
        QFETCH(qint64, digested);
        QFETCH(bool, local);
        QFETCH(bool, stop);
        QFETCH(bool, withDigests);
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("Review (812)"));
        QVERIFY(QDir().mkpath(folder));
        const QString path = folder + u'/' + kFile;
        const QByteArray bytes = ZoomSandbox::expectedBytes(kFile, 0, kSize);
        {
            // The block closes the file at its end, so all bytes are written out before
            // finishTransfer may read them back.
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QCOMPARE(file.write(bytes), kSize);
        }
        // The lambda holds dir by reference. Since dir is declared first, it is destroyed after
        // the database, and the folder outlives the open database file.
        AppDatabase database{std::make_unique<DatabaseConnection>([&dir]() {
            return DatabaseConnection::Location{dir.filePath(QStringLiteral("db.sqlite")),
                                                QDir::tempPath()};
        })};
        // The row has to exist before the finish, which is looked up by path afterwards; in the
        // stopped case it must still be downloading.
        await(database.registerTransfer(
            DownloadsCompanion::insert(u"812_small"_qs, u"812"_qs, kFile, path, kSize, 0)));
        std::unique_ptr<TransferDigest> digest;
        // For -1 the pointer stays null, which is how finishTransfer is told that there is no
        // digest. Otherwise it is fed just the first `digested` bytes.
        if (digested >= 0) {
            digest = std::make_unique<TransferDigest>(QString(), 0);
            await(digest->add(bytes.first(digested)));
        }
        // This clock does not run on by itself, so the time in the row can be compared to the
        // exact millisecond.
        ManualClock clock;
        bool recorded = false;
        // Takes over the digest and reports through `recorded`, which must therefore live until
        // the await is over. The stop callback gives the same answer however often it is asked.
        await(finishTransfer(
            std::move(digest), path, kSize, local, database, clock, [stop]() { return stop; },
            recorded));

        const Download row = await(database.downloadAt(path)).value();
        QCOMPARE(recorded, !stop);
        QCOMPARE(row.status(), stop ? DownloadStatus::downloading : DownloadStatus::completed);
        QCOMPARE(row.md5(), withDigests ? hexOf(bytes, QCryptographicHash::Md5) : QString());
        QCOMPARE(row.sha256(), withDigests ? hexOf(bytes, QCryptographicHash::Sha256) : QString());
        QCOMPARE(row.digestedAt().isValid(), withDigests);
        if (withDigests) {
            QCOMPARE(row.digestedAt().toMSecsSinceEpoch(), clock.nowMs());
        }
        // A file that is not listed reads back as an empty string, so one comparison covers both
        // cases. Listed values are compared with the row, which was checked against the real
        // digests above.
        const bool listed = withDigests && local;
        QCOMPARE(ChecksumFiles::read(folder, ChecksumFiles::kMd5Name).value(kFile),
                 listed ? row.md5() : QString());
        QCOMPARE(ChecksumFiles::read(folder, ChecksumFiles::kSha256Name).value(kFile),
                 listed ? row.sha256() : QString());
    }
};

// As the class is defined in this .cpp file, the moc output that Q_OBJECT needs is included right
// after it.
STOWLINE_TEST(TransferStepsTest)
#include "test_transfer_steps.moc"
