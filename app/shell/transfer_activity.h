#pragma once

#include <QObject>
#include <QSet>
#include <QString>

#include <QCoroTask>

namespace stowline {

class AppDatabase;

// What the transfers are doing, for the tray and the notifications: how many
// run and how far they are (read again whenever the downloads table changes,
// at its coalesced rate), and the end of a batch: the moment nothing runs or
// waits any more after something did, with how the batch's rows ended.
class TransferActivity : public QObject {
    Q_OBJECT
public:
    struct Progress {
        int downloading = 0;
        int queued = 0;
        qint64 bytes = 0; // of the rows that run or wait and have a size
        qint64 total = 0;
        friend bool operator==(const Progress&, const Progress&) = default;
    };
    // The rows of a batch that finished; paused or cancelled ones are not
    // counted (the user stopped them).
    struct Batch {
        int completed = 0;
        int failed = 0;
        qint64 bytes = 0; // of the completed files
    };

    explicit TransferActivity(AppDatabase& database, QObject* parent = nullptr);

    const Progress& progress() const { return _progress; }
    bool running() const { return _progress.downloading + _progress.queued > 0; }

    // The tray icon's tooltip: "Stowline" when idle, else
    // "Stowline: 3 downloading · 42%" (or "… · 12 queued").
    static QString toolTip(const Progress& progress);
    // "Backup finished: 42 files, 3.1 GB" or "… , 2 failed".
    static QString finishedText(const Batch& batch);

Q_SIGNALS:
    void progressChanged();
    // Nothing runs or waits any more after something did. `batch` counts the
    // rows of that stretch that completed or failed.
    void batchEnded(const stowline::TransferActivity::Batch& batch);

private:
    void _schedule();
    QCoro::Task<void> _read();

    AppDatabase& _database;
    Progress _progress;
    QSet<QString> _batch; // paths seen running or waiting since the last end
    bool _reading = false;
    bool _again = false;
};

} // namespace stowline
