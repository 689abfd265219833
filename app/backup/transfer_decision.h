#pragma once

#include "net/retry_wait.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <optional>

namespace stowline {

// What the file host's answer (or the end of its body) means for a transfer.
// Pure: the download manager's retry loop acts on it, tests read it as a table.
struct TransferAnswer {
    int status = 0;
    QByteArray contentType;
    QByteArray contentRange;
    std::optional<qint64> contentLength;
    // Set once the body was read to its end or cut short: the bytes on disk
    // after it (the answer's headers were accepted before).
    std::optional<qint64> endedAt;
};

struct TransferDecision {
    enum Step {
        Complete,        // the file on disk is whole: `total` bytes
        ContinueAt,      // write the body (or ask again) from `offset`
        RestartFromZero, // the answer is the whole file: empty the file, write from 0
        RetryLater,      // this try failed for `reason`; another may succeed
        Fail,            // give up now for `reason`: no try can succeed
    };
    Step step = RetryLater;
    qint64 offset = 0;
    // The file's size as now known; 0 when unknown.
    qint64 total = 0;
    QString reason;

    friend bool operator==(const TransferDecision&, const TransferDecision&) = default;
};

// `onDisk`: bytes of the file on disk when the request was made (a Range
// request asks for the rest when above 0); `expected`: the size Zoom gave,
// 0 when unknown.
TransferDecision decideTransfer(const TransferAnswer& answer, qint64 onDisk, qint64 expected);

// "size differs: N of M bytes".
QString sizeDiffersReason(qint64 got, qint64 expected);

} // namespace stowline
