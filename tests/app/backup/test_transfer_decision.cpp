/*
 * Checks two pure rules by table: what decideTransfer makes of an answer, and how long
 * RetryWait::after waits after a refusal. Each _data slot fills rows, and Qt Test runs the slot of
 * the same name once per row, so a new case is a new row and no new code. The helpers above the
 * class build the inputs and the expected decisions; neither network nor disk is touched.
 */
#include "backup/transfer_decision.h"
#include "support/test_registry.h"

#include <QTest>

using namespace stowline;
using namespace std::chrono_literals;

// Qt Test stores column values in QVariants, so both types must be declared as metatypes, outside
// any namespace, before addColumn and QFETCH can use them.
Q_DECLARE_METATYPE(TransferAnswer)
Q_DECLARE_METATYPE(TransferDecision)

namespace {
// The defaults describe a plain media answer, so a row names only what it is about. A length left
// out stays an empty optional, which is different from a length of 0.
TransferAnswer answer(int status, QByteArray contentRange = {}, std::optional<qint64> length = {},
                      QByteArray type = "video/mp4") {
    TransferAnswer a;
    a.status = status;
    a.contentRange = std::move(contentRange);
    a.contentLength = length;
    a.contentType = std::move(type);
    return a;
}
// An answer whose body has already been read up to byte `at`. Status and headers keep their
// defaults, so these rows are decided by endedAt and the expected size.
TransferAnswer ended(qint64 at) {
    TransferAnswer a;
    a.endedAt = at;
    return a;
}
// Offset and total are 0 in the rows that expect Fail or RetryLater. The reason is compared word
// for word, so a changed message breaks its row.
TransferDecision is(TransferDecision::Step step, qint64 offset, qint64 total, QString reason = {}) {
    return {step, offset, total, std::move(reason)};
}
} // namespace

// What each answer of the file host means for a transfer, as one table.
class TransferDecisionTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The column names must match the QFETCH names in decides(). An expected size of 0 means that
    // the size is not known beforehand.
    void decides_data() {
        QTest::addColumn<TransferAnswer>("answer");
        QTest::addColumn<qint64>("onDisk");
        QTest::addColumn<qint64>("expected");
        QTest::addColumn<TransferDecision>("decision");
        using D = TransferDecision;
        QTest::newRow("200, first request")
            << answer(200, {}, 1000) << qint64(0) << qint64(1000) << is(D::ContinueAt, 0, 1000);
        QTest::newRow("200, size from Content-Length")
            << answer(200, {}, 700) << qint64(0) << qint64(0) << is(D::ContinueAt, 0, 700);
        QTest::newRow("200, no size at all")
            << answer(200) << qint64(0) << qint64(0) << is(D::ContinueAt, 0, 0);
        // With 400 bytes on disk, a 200 still carries the file from byte 0, so appending it would
        // repeat the beginning.
        QTest::newRow("200 to a Range request: start over")
            << answer(200, {}, 1000) << qint64(400) << qint64(1000)
            << is(D::RestartFromZero, 0, 1000);
        QTest::newRow("200 announcing a shorter body")
            << answer(200, {}, 900) << qint64(0) << qint64(1000)
            << is(D::Fail, 0, 0, u"size differs: 900 of 1000 bytes"_qs);
        QTest::newRow("206 from where the file ends")
            << answer(206, "bytes 400-999/1000", 600) << qint64(400) << qint64(1000)
            << is(D::ContinueAt, 400, 1000);
        // The size is not known beforehand, so the total is the 1000 after the slash.
        QTest::newRow("206, total only in Content-Range")
            << answer(206, "bytes 400-999/1000", 600) << qint64(400) << qint64(0)
            << is(D::ContinueAt, 400, 1000);
        // The star hides the total, which is then worked out as resume point plus remaining
        // length: 400 + 600 = 1000.
        QTest::newRow("206, unknown total: from Content-Length")
            << answer(206, "bytes 400-999/*", 600) << qint64(400) << qint64(0)
            << is(D::ContinueAt, 400, 1000);
        QTest::newRow("206 from elsewhere")
            << answer(206, "bytes 0-999/1000", 1000) << qint64(400) << qint64(1000)
            << is(D::RetryLater, 0, 0, u"The server sent bytes from 0 instead of 400"_qs);
        QTest::newRow("206 without Content-Range")
            << answer(206, {}, 600) << qint64(400) << qint64(1000)
            << is(D::RetryLater, 0, 0, u"The server sent part of the file without saying which"_qs);
        // The first byte, 999, lies after the last, 400. Such a range counts as none at all and
        // gets the same reason as a missing header.
        QTest::newRow("206 with an unreadable Content-Range")
            << answer(206, "bytes 999-400/1000", 600) << qint64(400) << qint64(1000)
            << is(D::RetryLater, 0, 0, u"The server sent part of the file without saying which"_qs);
        // The range starts at the right byte, yet a total of 1200 against the expected 1000 ends
        // the transfer.
        QTest::newRow("206 of another file's size")
            << answer(206, "bytes 400-1199/1200", 800) << qint64(400) << qint64(1000)
            << is(D::Fail, 0, 0, u"size differs: 1200 of 1000 bytes"_qs);
        // A resume from byte 1000 of a 1000-byte file cannot be satisfied. The size in the header
        // equals what is on disk, so the refusal means success.
        QTest::newRow("416, the file is complete") << answer(416, "bytes */1000") << qint64(1000)
                                                   << qint64(0) << is(D::Complete, 1000, 1000);
        QTest::newRow("416, the file is not complete")
            << answer(416, "bytes */1000") << qint64(400) << qint64(1000)
            << is(D::RetryLater, 0, 0, u"The server refused the range from byte 400"_qs);
        // Here the first number of the reason is the size on disk and the second the server's
        // total.
        QTest::newRow("416, the server's file is shorter")
            << answer(416, "bytes */300") << qint64(400) << qint64(0)
            << is(D::Fail, 0, 0, u"size differs: 400 of 300 bytes"_qs);
        QTest::newRow("416 without a size")
            << answer(416) << qint64(400) << qint64(0)
            << is(D::RetryLater, 0, 0, u"The server refused the range from byte 400"_qs);
        // The type is recognised despite the leading space, the capitals and the charset. The
        // length of 120 also differs from 1000, but the page is reported and not the size, so the
        // type has to be judged first.
        QTest::newRow("HTML where media is expected")
            << answer(200, {}, 120, " Text/HTML; charset=UTF-8") << qint64(0) << qint64(1000)
            << is(D::RetryLater, 0, 0, u"The server sent a web page instead of the recording"_qs);
        QTest::newRow("204") << answer(204) << qint64(0) << qint64(1000)
                             << is(D::RetryLater, 0, 0,
                                   u"The server answered 204 without the file"_qs);
        // Unlike the restart with 400 bytes on disk, 1200 bytes are already more than the expected
        // 1000, and even a good 200 does not lead to a new start.
        QTest::newRow("more on disk than the file has")
            << answer(200, {}, 1000) << qint64(1200) << qint64(1000)
            << is(D::Fail, 0, 0, u"size differs: 1200 of 1000 bytes"_qs);
        QTest::newRow("body ended whole")
            << ended(1000) << qint64(0) << qint64(1000) << is(D::Complete, 1000, 1000);
        QTest::newRow("short body: go on from its end")
            << ended(640) << qint64(0) << qint64(1000) << is(D::ContinueAt, 640, 1000);
        QTest::newRow("body longer than the file")
            << ended(1100) << qint64(0) << qint64(1000)
            << is(D::Fail, 0, 0, u"size differs: 1100 of 1000 bytes"_qs);
        // With nothing to compare against, the end of the body is taken as the size: 640 bytes
        // read make a total of 640.
        QTest::newRow("body ended, size unknown")
            << ended(640) << qint64(0) << qint64(0) << is(D::Complete, 640, 640);
    }
    // The fields are compared one by one, so a failure shows which one differs; the first mismatch
    // ends the row.
    void decides() {
        QFETCH(TransferAnswer, answer);
        QFETCH(qint64, onDisk);
        QFETCH(qint64, expected);
        QFETCH(TransferDecision, decision);
        const TransferDecision got = decideTransfer(answer, onDisk, expected);
        QCOMPARE(int(got.step), int(decision.step));
        QCOMPARE(got.offset, decision.offset);
        QCOMPARE(got.total, decision.total);
        QCOMPARE(got.reason, decision.reason);
    }

    // Retry-After wins (capped); without it the back-off doubles, with up
    // to a second of jitter.
    void waitsAfterARefusal_data() {
        QTest::addColumn<int>("failures");
        QTest::addColumn<qint64>("retryAfterMs"); // -1: none
        QTest::addColumn<int>("jitter");
        QTest::addColumn<qint64>("waitMs");
        QTest::newRow("first back-off") << 1 << qint64(-1) << 0 << qint64(2000);
        // The fifth failure gives 2000 doubled four times, 32000 ms, plus 999 ms of jitter.
        QTest::newRow("fifth back-off, jitter") << 5 << qint64(-1) << 999 << qint64(32999);
        // The second failure gives 4000 ms, and a jitter of 5000 is cut to 999, which makes 4999.
        QTest::newRow("jitter out of range") << 2 << qint64(-1) << 5000 << qint64(4999);
        // The back-off alone would be 8000 ms. The server's 1000 is used as it stands, without the
        // 500 ms of jitter.
        QTest::newRow("Retry-After shorter than the back-off")
            << 3 << qint64(1000) << 500 << qint64(1000);
        // Zero is a real answer, meaning no wait, and must not be mistaken for a missing header.
        QTest::newRow("Retry-After zero") << 3 << qint64(0) << 500 << qint64(0);
        QTest::newRow("Retry-After capped") << 1 << qint64(86'400'000) << 0 << qint64(120'000);
    }
    void waitsAfterARefusal() {
        QFETCH(int, failures);
        QFETCH(qint64, retryAfterMs);
        QFETCH(int, jitter);
        QFETCH(qint64, waitMs);
        // Stays empty for -1, while 0 is passed on as a value.
        std::optional<std::chrono::milliseconds> retryAfter;
        if (retryAfterMs >= 0) {
            retryAfter = std::chrono::milliseconds(retryAfterMs);
        }
        QCOMPARE(RetryWait::after(failures, retryAfter, jitter).count(), waitMs);
    }
};

// The class with Q_OBJECT is defined in a .cpp file, so its moc output has to be included here,
// after the definition.
STOWLINE_TEST(TransferDecisionTest)
#include "test_transfer_decision.moc"
