/*
 * Turns the rows of the downloads table into running totals and an end-of-batch report. Both
 * database signals lead to _schedule, which lets one _read run at a time. Each pass recounts the
 * active rows and adds their paths to _batch; once no row is active, those paths pick out the
 * finished rows to report. The two static functions only word the results for display.
 */
#include "shell/transfer_activity.h"

#include "base/byte_size.h"
#include "database/database.h"

#include <QDebug>
#include <QPointer>

#include <cmath>

namespace stowline {

TransferActivity::TransferActivity(AppDatabase& database, QObject* parent)
    : QObject(parent)
    , _database(database) {
    connect(&_database, &AppDatabase::downloadsChanged, this, &TransferActivity::_schedule);
    connect(&_database, &AppDatabase::progressChanged, this, &TransferActivity::_schedule);
    _schedule(); // rows an earlier run left
}

// With 2 rows downloading, 1 queued and 50 of 200 bytes done this gives "Stowline: 2 downloading ·
// 1 queued · 25%". The percentage is left out while no active row has a known size.
QString TransferActivity::toolTip(const Progress& p) {
    if (p.downloading + p.queued == 0) {
        return QStringLiteral("Stowline");
    }
    QStringList parts;
    if (p.downloading > 0) {
        parts.append(QStringLiteral("%1 downloading").arg(p.downloading));
    }
    if (p.queued > 0) {
        parts.append(QStringLiteral("%1 queued").arg(p.queued));
    }
    // Rounded down, so 999 of 1000 bytes shows 99% and not 100%.
    if (p.total > 0) {
        const double percent =
            std::floor(100.0 * double(std::min(p.bytes, p.total)) / double(p.total));
        parts.append(QStringLiteral("%1%").arg(int(percent)));
    }
    return u"Stowline: " + parts.join(QStringLiteral(" · "));
}

QString TransferActivity::finishedText(const Batch& batch) {
    QString text = QStringLiteral("Backup finished: %1 %2, %3")
                       .arg(batch.completed)
                       .arg(batch.completed == 1 ? QStringLiteral("file") : QStringLiteral("files"))
                       .arg(formatByteSize(batch.bytes, 1));
    if (batch.failed > 0) {
        text += QStringLiteral(", %1 failed").arg(batch.failed);
    }
    return text;
}

void TransferActivity::_schedule() {
    if (_reading) {
        _again = true; // once more when this read ends, with what changed meanwhile
        return;
    }
    _read();
}

QCoro::Task<void> TransferActivity::_read() {
    // The object may be destroyed during a co_await, so members are touched again only after this
    // pointer has been checked.
    QPointer<TransferActivity> self(this);
    _reading = true;
    do {
        // Cleared before the query, so a change that arrives while it runs sets the flag again and
        // causes another pass.
        _again = false;
        try {
            const QList<Download> rows = co_await _database.runningTransfers();
            if (!self) {
                co_return;
            }
            Progress now;
            for (const Download& row : rows) {
                if (row.status() == DownloadStatus::downloading) {
                    ++now.downloading;
                } else {
                    ++now.queued;
                }
                // Rows of unknown size are left out of both sums, which keeps the ratio
                // meaningful. Progress is capped at the size: 120 of 100 bytes adds 100.
                if (row.totalSize() > 0) {
                    now.bytes += std::min(row.progress(), row.totalSize());
                    now.total += row.totalSize();
                }
                // A path stays in the set after its row stops being active, and a row seen in
                // several passes counts once.
                _batch.insert(row.path());
            }
            if (!(now == _progress)) {
                _progress = now;
                Q_EMIT progressChanged();
            }
            if (rows.isEmpty() && !_batch.isEmpty()) {
                // Emptied before the next wait, so one stretch is not reported twice and rows
                // started meanwhile belong to a new batch.
                const QSet<QString> batch = std::exchange(_batch, {});
                const QList<Download> ended = co_await _database.downloadsWithStatus(
                    {DownloadStatus::completed, DownloadStatus::failed});
                if (!self) {
                    co_return;
                }
                Batch result;
                // The query also returns rows that ended in earlier batches, hence the filter by
                // path. If the whole batch was paused or cancelled, both counts stay 0 and the
                // signal is still sent.
                for (const Download& row : ended) {
                    if (!batch.contains(row.path())) {
                        continue;
                    }
                    if (row.status() == DownloadStatus::completed) {
                        ++result.completed;
                        // A completed row with no recorded size counts by its progress instead:
                        // progress 500 and size 0 adds 500.
                        result.bytes += std::max(row.progress(), row.totalSize());
                    } else {
                        ++result.failed;
                    }
                }
                Q_EMIT batchEnded(result);
            }
        } catch (const std::exception& e) {
            qDebug().noquote() << "Transfers: the table cannot be read:" << e.what();
        }
        if (!self) {
            co_return;
        }
    } while (_again);
    // Nothing is awaited between the test of _again and this line, so no change can slip in
    // unseen.
    _reading = false;
}

} // namespace stowline
