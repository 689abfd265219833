/*
 * Turns an answer's status and headers, the bytes on disk and the expected size into the next step
 * of a transfer, without state or I/O. Sizes that contradict each other give Fail, while refused
 * statuses, web pages and unusable ranges give RetryLater. The order of the checks matters: an
 * ended body is judged by size alone, and 416 is read before the other statuses outside 2xx are
 * turned away.
 */
#include "backup/transfer_decision.h"

#include "net/http_header_values.h"

#include <algorithm>

namespace stowline {

namespace {
TransferDecision retry(QString reason) {
    return {TransferDecision::RetryLater, 0, 0, std::move(reason)};
}
TransferDecision fail(QString reason) {
    return {TransferDecision::Fail, 0, 0, std::move(reason)};
}

// The end of a body: whole, short (a cut: go on from there) or too long.
TransferDecision decideEnd(qint64 end, qint64 total) {
    // With no known size the end of the body counts as the end of the file: 700 bytes of 0 is
    // Complete with a total of 700.
    if (total <= 0 || end == total) {
        return {TransferDecision::Complete, end, end, {}};
    }
    // A body cut at 600 of 1000 gives ContinueAt 600.
    if (end < total) {
        return {TransferDecision::ContinueAt, end, total, {}};
    }
    return fail(sizeDiffersReason(end, total));
}
} // namespace

QString sizeDiffersReason(qint64 got, qint64 expected) {
    return QStringLiteral("size differs: %1 of %2 bytes").arg(got).arg(expected);
}

TransferDecision decideTransfer(const TransferAnswer& answer, qint64 onDisk, qint64 expected) {
    if (expected > 0 && onDisk > expected) {
        // More on disk than the file has: not this recording.
        return fail(sizeDiffersReason(onDisk, expected));
    }
    if (answer.endedAt) {
        return decideEnd(*answer.endedAt, expected);
    }
    const int status = answer.status;
    if (status == 416) {
        // A range at or past the end: whole when the server's size is ours.
        const auto serverTotal = parseUnsatisfiedRange(answer.contentRange);
        // With 1000 bytes on disk, a server total of 1000 and an expected size of 0 or 1000,
        // nothing is left to fetch. An empty file never passes as whole here.
        if (onDisk > 0 && serverTotal && *serverTotal == onDisk &&
            (expected <= 0 || expected == onDisk)) {
            return {TransferDecision::Complete, onDisk, onDisk, {}};
        }
        // A server total of 800 against 1000 bytes on disk cannot be mended by asking again.
        if (serverTotal && *serverTotal < onDisk) {
            return fail(sizeDiffersReason(onDisk, *serverTotal));
        }
        return retry(QStringLiteral("The server refused the range from byte %1").arg(onDisk));
    }
    if (status < 200 || status > 299) {
        return retry(QStringLiteral("The server answered %1").arg(status));
    }
    if (answer.contentType.trimmed().toLower().startsWith("text/html")) {
        // An expired link or token can answer 200 with an error page.
        return retry(QStringLiteral("The server sent a web page instead of the recording"));
    }
    if (status == 206) {
        const auto range = parseContentRange(answer.contentRange);
        if (!range) {
            return retry(QStringLiteral("The server sent part of the file without saying which"));
        }
        // The body is written at onDisk, so another start would leave a gap or repeat bytes.
        if (range->first != onDisk) {
            return retry(QStringLiteral("The server sent bytes from %1 instead of %2")
                             .arg(range->first)
                             .arg(onDisk));
        }
        if (expected > 0 && range->total >= 0 && range->total != expected) {
            return fail(sizeDiffersReason(range->total, expected));
        }
        qint64 total = expected;
        if (total <= 0) {
            // A 206 carries only the rest: 400 bytes on disk and a length of 600 make a total of
            // 1000. With neither figure the total stays 0, unknown.
            total = range->total >= 0 ? range->total
                                      : (answer.contentLength ? onDisk + *answer.contentLength : 0);
        }
        return {TransferDecision::ContinueAt, onDisk, total, {}};
    }
    if (status != 200) {
        return retry(QStringLiteral("The server answered %1 without the file").arg(status));
    }
    // 200: the whole file, whatever was asked for.
    if (expected > 0 && answer.contentLength && *answer.contentLength != expected) {
        return fail(sizeDiffersReason(*answer.contentLength, expected));
    }
    const qint64 total = expected > 0 ? expected : answer.contentLength.value_or(0);
    // The body starts at byte 0, so adding it after the bytes on disk would repeat the beginning.
    if (onDisk > 0) {
        return {TransferDecision::RestartFromZero, 0, total, {}};
    }
    return {TransferDecision::ContinueAt, 0, total, {}};
}

} // namespace stowline
