/*
 * Moves recordings listings between the database, where they lie as JSON, and the record lists
 * that the Zoom client works with. listAndKeep reads the old listing, hands it to listRecordings
 * as a starting point and writes the result back. Trouble with the kept copy is logged there and
 * costs only the shortcut, while a failure of listRecordings goes to the caller before anything is
 * written.
 */
#include "shell/kept_listing.h"

#include "base/io_worker.h"
#include "database/database.h"

#include <QDebug>
#include <QPointer>

namespace stowline::KeptListings {

namespace {

// The fast reader may decline a body by returning nothing; the general reader then parses the same
// bytes from the start.
QList<ZoomMeetingRecord> readBody(const QByteArray& body) {
    if (auto page = ZoomApiLayer::readRecordingsPageFast(body)) {
        return std::move(page->meetings);
    }
    return ZoomApiLayer::readRecordingsPage(body).meetings;
}

} // namespace

QCoro::Task<std::optional<ZoomApiLayer::KeptListing>> read(AppDatabase& database) {
    std::optional<AppDatabase::KeptListing> kept = co_await database.keptListing();
    if (!kept) {
        co_return std::nullopt;
    }
    ZoomApiLayer::KeptListing out;
    out.takenAt = kept->takenAt;
    // The body moves to the reader and is freed there once read: the page
    // and its records are not held twice for longer than the read.
    out.meetings = co_await runOnIoThread(
        [body = std::move(kept->body)]() mutable { return readBody(std::exchange(body, {})); });
    co_return out;
}

QCoro::Task<void> write(AppDatabase& database, QDateTime takenAt, QList<ZoomMeetingRecord> meetings,
                        quint64 generation) {
    // The database can go away while the JSON is built on the I/O thread; the listing is then
    // dropped without an error.
    QPointer<AppDatabase> alive(&database);
    QByteArray body = co_await runOnIoThread(
        [meetings = std::move(meetings)]() { return zoomRecordingsPageJson(meetings); });
    if (alive) {
        co_await database.keepListing(std::move(takenAt), std::move(body), generation);
    }
}

QCoro::Task<QList<ZoomMeetingRecord>> listAndKeep(ZoomApiLayer& zoomApi, AppDatabase& database,
                                                  QDateTime takenAt, bool full,
                                                  ZoomApiLayer::ProgressSink onProgress) {
    // Taken before the first co_await, so a sign-out during the read or the listing still finds
    // this run holding the older number.
    const quint64 generation = database.listingGeneration();
    std::optional<ZoomApiLayer::KeptListing> kept;
    if (!full) {
        try {
            kept = co_await read(database);
        } catch (const std::exception& e) {
            qWarning().noquote() << "The kept listing cannot be read:" << e.what();
        }
    }
    if (kept) {
        qDebug().noquote() << QStringLiteral("Kept listing of %1 meetings from %2")
                                  .arg(kept->meetings.size())
                                  .arg(kept->takenAt.toString(Qt::ISODate));
    }
    QList<ZoomMeetingRecord> meetings =
        co_await zoomApi.listRecordings(std::move(onProgress), std::move(kept));
    // The list is passed by copy because it is still returned below, even when keeping it fails.
    try {
        co_await write(database, std::move(takenAt), meetings, generation);
    } catch (const std::exception& e) {
        qWarning().noquote() << "The listing cannot be kept:" << e.what();
    }
    co_return meetings;
}

} // namespace stowline::KeptListings
