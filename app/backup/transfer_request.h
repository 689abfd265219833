#pragma once

#include "database/downloads_table.h"

#include <QString>

namespace stowline {

// What one transfer is asked to fetch and where it goes: a recording file of
// a meeting, its local path (the archive layout's) and the size Zoom gave (0:
// unknown). `label` names the row for the user; a row that has one keeps it
// when a later request for the same path (a retry) brings none.
struct TransferRequest {
    QString meetingId;
    QString fileId;
    QString localPath;
    qint64 totalSize = 0;
    QString meetingUuid; // the meeting instance, for the URL look-up; may be empty
    TransferLabel label;

    // The same transfer again, as its row keeps it (a resume or a retry).
    static TransferRequest ofRow(const Download& row) {
        return {row.meetingId(), row.fileId(), row.path(), row.totalSize(), row.meetingUuid(), {}};
    }
};

} // namespace stowline
