// The Recordings tab's confirmation and the queueing of the confirmed files.
#include "presentation/views/recording_browser_view_state.h"

#include "backup/archive_lock.h"
#include "base/byte_size.h"

#include "catalogue/recording_file_type_helper.h"

#include <QDebug>
#include <QDir>
#include <QPointer>

namespace stowline {

using namespace RecordingBrowser;

namespace {

// One transfer, started and not awaited: the downloads table records how it
// ends, and the screen may be gone long before.
QCoro::Task<void> runTransfer(std::function<QCoro::Task<void>(PlannedDownload)> download,
                              PlannedDownload planned) {
    // Nobody awaits this task, so an exception that left it would go unnoticed; it ends here as a
    // log line.
    try {
        // Both parameters are taken by value, so they live in the coroutine's own frame and stay
        // valid while the transfer is suspended, even after the caller's list is gone.
        co_await download(std::move(planned));
    } catch (const std::exception& e) {
        qDebug().noquote() << "Download error: " << e.what();
    }
}

} // namespace

// Gathers the folder and the free space over two awaits, then stores everything the confirmation
// shows in one step and signals it. Either await can outlast this object or see the selection
// change, so both are checked again after it.
QCoro::Task<void> RecordingBrowserViewState::_showDownloadConfirmation() {
    // _preparingConfirmation covers the time until the folder and space are known, and
    // _confirmation the time after that, so a second request at either stage does nothing.
    if (totalSelectedFiles() == 0 || _preparingConfirmation || _confirmation) {
        co_return;
    }
    closeOverlay();
    // Becomes null when the object is destroyed during an await; no member may be touched after
    // one before this is tested.
    QPointer<RecordingBrowserViewState> self(this);
    _preparingConfirmation = true;
    QString folder;
    QString failure;
    try {
        folder = co_await _services.downloadDirectory();
    } catch (const std::exception& e) {
        // Kept as text rather than reported here, since the check that the object still exists has
        // to come first on the failing path too.
        failure = QString::fromUtf8(e.what());
    }
    if (!self) {
        co_return;
    }
    if (!failure.isEmpty()) {
        // Cleared before leaving, or the guard at the top would turn down every later request.
        _preparingConfirmation = false;
        Q_EMIT snackBarRequested(QStringLiteral("Failed to read the download folder: ") + failure,
                                 4000, int(SnackKind::Error));
        co_return;
    }
    // A negative value means unknown. It stays so when there is no freeSpace service or the
    // service throws, and the confirmation is then shown without any word about space.
    qint64 freeBytes = -1;
    if (_services.freeSpace) {
        try {
            freeBytes = co_await _services.freeSpace(folder);
        } catch (const std::exception& e) {
            qWarning().noquote() << "Recordings: free space unknown:" << e.what();
        }
        // The second await needs its own check, as the first one says nothing about what happened
        // during this one.
        if (!self) {
            co_return;
        }
    }
    _preparingConfirmation = false;
    // The selection may have been cleared while the awaits were pending, and an empty confirmation
    // is not shown.
    if (totalSelectedFiles() == 0) {
        co_return;
    }
    _confirmation = Confirmation{folder, freeBytes, _confirmationGroups()};
    Q_EMIT confirmationChanged();
}

// Builds the confirmation's contents in list order, with one group for each meeting that has a
// selected file.
QList<ConfirmationGroup> RecordingBrowserViewState::_confirmationGroups() const {
    QList<ConfirmationGroup> groups;
    for (int index = 0; index < _store.size(); ++index) {
        const MeetingEntry& entry = _store.at(index);
        // The running count spares a look at each file of an unselected meeting.
        if (entry.selectedCount == 0) {
            continue;
        }
        const ZoomMeetingRecord& m = _store.meeting(index);
        QList<ConfirmationFile> files;
        const auto& list = m.recordingFiles();
        for (int f = 0; f < int(list.size()); ++f) {
            // The file's position in recordingFiles() is also its offset from the meeting's
            // firstBit: with firstBit 10, file 2 has its bit at 12. The two orders must therefore
            // stay the same.
            if (!_store.isFileSelected(index, f)) {
                continue;
            }
            const QString& type = list[f].recordingType();
            files.append(ConfirmationFile{
                .label = RecordingFileTypeHelper::label(type),
                .iconName = RecordingFileTypeHelper::icon(type),
                .lightColor = argbText(RecordingFileTypeHelper::color(type, false)),
                .darkColor = argbText(RecordingFileTypeHelper::color(type, true)),
                .sizeText = formatByteSize(list[f].fileSize()),
            });
        }
        groups.append(ConfirmationGroup{
            .topic = m.topic(),
            .dateText = formatDate(m.startTime()),
            .thumbStart = thumbnailStartColor(m.id()),
            .thumbEnd = thumbnailEndColor(m.id()),
            .files = std::move(files),
        });
    }
    return groups;
}

QString RecordingBrowserViewState::confirmationSummary() const {
    return QString::number(totalSelectedFiles()) + QStringLiteral(" file(s) from ") +
           QString::number(totalSelectedMeetings()) + QStringLiteral(" meeting(s) \u00b7 ") +
           formatByteSize(totalSelectedBytes());
}

QList<ConfirmationGroup> RecordingBrowserViewState::confirmationGroups() const {
    return _confirmation ? _confirmation->groups : QList<ConfirmationGroup>();
}

// Native separators are for display only; confirmBackup() passes on the folder as it was stored.
QString RecordingBrowserViewState::confirmationFolder() const {
    return _confirmation ? QDir::toNativeSeparators(_confirmation->folder) : QString();
}

QString RecordingBrowserViewState::freeSpaceText() const {
    // Zero is a known amount and is shown; only a negative value hides the text.
    if (!_confirmation || _confirmation->freeBytes < 0) {
        return QString();
    }
    return formatByteSize(_confirmation->freeBytes) + QStringLiteral(" free on this drive");
}

QString RecordingBrowserViewState::spaceWarning() const {
    // A selection that fits exactly gives no warning. With 500 bytes free, 500 selected bytes
    // pass, while 700 are reported as 200 short. The warning does not hold back confirmBackup().
    if (!_confirmation || _confirmation->freeBytes < 0 ||
        totalSelectedBytes() <= _confirmation->freeBytes) {
        return QString();
    }
    return QStringLiteral("Not enough free space: ") +
           formatByteSize(totalSelectedBytes() - _confirmation->freeBytes) +
           QStringLiteral(" more is needed. What does not fit goes to the WebDAV server when "
                          "one is set up.");
}

void RecordingBrowserViewState::confirmBackup() {
    if (!_confirmation) {
        return;
    }
    // Copied first, because the reset below destroys the confirmation that holds it.
    const QString folder = _confirmation->folder;
    _confirmation.reset();
    Q_EMIT confirmationChanged();
    enqueueDownloads(folder);
}

// Only the confirmation goes; the selection stays as it was.
void RecordingBrowserViewState::cancelBackup() {
    if (!_confirmation) {
        return;
    }
    _confirmation.reset();
    Q_EMIT confirmationChanged();
}

// Lists the selected files in list order, each with its target path under the folder. It reads the
// selection bits, so it has to run before they are cleared.
QList<PlannedDownload> RecordingBrowserViewState::plannedDownloads(const QString& folder) const {
    QList<PlannedDownload> planned;
    for (int index = 0; index < _store.size(); ++index) {
        const MeetingEntry& entry = _store.at(index);
        if (entry.selectedCount == 0) {
            continue;
        }
        const ZoomMeetingRecord& m = _store.meeting(index);
        const auto& list = m.recordingFiles();
        for (int f = 0; f < int(list.size()); ++f) {
            if (_store.isFileSelected(index, f)) {
                planned.append(planDownload(folder, m, list[f]));
            }
        }
    }
    return planned;
}

int RecordingBrowserViewState::enqueueDownloads(const QString& folder) {
    // Another process (the command line) backing up this archive refuses
    // the transfers: say so at once and keep the selection for later. Held
    // while the transfers start, so they share this process's lock.
    const ArchiveLock::Attempt archive = ArchiveLock::acquire(folder);
    // Only a named holder stops the queueing. When the lock was not obtained but no holder is
    // given, the transfers are still started.
    if (!archive.lock && !archive.holder.isEmpty()) {
        Q_EMIT snackBarRequested(ArchiveLock::busyMessage(folder, archive.holder), 10'000,
                                 int(SnackKind::Error));
        return 0;
    }
    const QList<PlannedDownload> planned = plannedDownloads(folder);
    for (const PlannedDownload& p : planned) {
        if (_services.downloadRecording) {
            // A QCoro task starts running at once and goes on when the returned object is dropped,
            // so this loop does not wait for one transfer before starting the next.
            runTransfer(_services.downloadRecording, p);
        }
    }
    // Cleared only now that the plan is made; the refusal above returns earlier and so leaves the
    // selection alone.
    _store.clearSelection();
    _afterSelectionChange(-1);
    const QString text = QStringLiteral("Queued ") + QString::number(planned.size()) +
                         QStringLiteral(" file(s) for backup to: ") +
                         QDir::toNativeSeparators(folder);
    Q_EMIT actionSnackBarRequested(text, 5000, int(SnackKind::Plain),
                                   QStringLiteral("View Downloads"), WhileTransfersRun,
                                   _onViewDownloads);
    return int(planned.size());
}

} // namespace stowline
