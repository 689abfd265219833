// stowline_kept_driver: the Recordings tab's first page from a kept listing,
// headless, for the listing benchmark.
//
//   stowline_kept_driver --data DIR --meetings N
//       Keeps a listing of N meetings (four files each) in a database in DIR,
//       then opens the tab's state object over that database while the fresh
//       listing runs (it never ends here) and times the way to the first page
//       of cards. Prints "first page ms T" and "kept N meetings, B bytes",
//       then "reader ms F full R": the kept page read by the one-pass reader
//       and by QJsonDocument with the records' reader (best of 3 each).
//
// Exits 0 on success, 1 on failure, 2 on bad use.
#include "catalogue/zoom_api_layer.h"
#include "catalogue/zoom_records.h"
#include "database/database.h"
#include "presentation/views/recording_browser_view_state.h"

#include <QCoreApplication>
#include <QCoroSignal>
#include <QCoroTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QTimeZone>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>

using namespace stowline;

namespace {

QString option(const QStringList& args, const QString& name) {
    const qsizetype at = args.indexOf(name);
    return at >= 0 && at + 1 < args.size() ? args.at(at + 1) : QString();
}

QList<ZoomMeetingRecord> meetings(int count) {
    QList<ZoomMeetingRecord> out;
    out.reserve(count);
    const QDateTime newest(QDate(2026, 6, 30), QTime(15, 0), QTimeZone::utc());
    for (int n = 0; n < count; ++n) {
        ZoomMeetingRecord::Fields f;
        f.id = QString::number(80'000'000'000LL + n % 9000);
        f.uuid = QStringLiteral("kept%1+uuid/Q==").arg(n);
        f.topic = QStringLiteral("Weekly planning %1 \u2013 \u4f1a\u8b70").arg(n);
        f.startTime = newest.addSecs(-qint64(n) * 1800);
        const QString types[] = {QStringLiteral("shared_screen_with_speaker_view"),
                                 QStringLiteral("audio_only"), QStringLiteral("chat_file"),
                                 QStringLiteral("timeline")};
        const QString extensions[] = {QStringLiteral("mp4"), QStringLiteral("m4a"),
                                      QStringLiteral("txt"), QStringLiteral("json")};
        for (int i = 0; i < 4; ++i) {
            const qint64 size = (i == 0 ? 250'000'000 : 40'000) + n;
            f.recordingFiles.append(ZoomRecordingFile(
                {QStringLiteral("file-%1-%2").arg(n).arg(i), types[i], extensions[i], size}));
            f.totalSize += size;
        }
        out.append(ZoomMeetingRecord(std::move(f)));
    }
    return out;
}

QCoro::Task<QList<ZoomMeetingRecord>> freshListingThatRuns() {
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(std::chrono::hours(1));
    co_await timer;
    co_return QList<ZoomMeetingRecord>();
}

QCoro::Task<int> measure(QStringList args) {
    const QString data = option(args, QStringLiteral("--data"));
    const int count = option(args, QStringLiteral("--meetings")).toInt();
    if (data.isEmpty() || count <= 0) {
        std::fprintf(stderr, "--data and --meetings are needed\n");
        co_return 2;
    }
    QDir().mkpath(data);
    AppDatabase database(std::make_unique<DatabaseConnection>([data]() {
        return DatabaseConnection::Location{QDir(data).filePath(QStringLiteral("db.sqlite")), data};
    }));
    const QByteArray body = zoomRecordingsPageJson(meetings(count));
    try {
        co_await database.keepListing(QDateTime::currentDateTime(), body);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        co_return 1;
    }

    RecordingBrowserServices services;
    services.listRecordings = [](ZoomApiLayer::ProgressSink) { return freshListingThatRuns(); };
    services.keepListingIn(database);
    QElapsedTimer timer;
    timer.start();
    auto state = std::make_unique<RecordingBrowserViewState>(std::move(services), []() {});
    state->loadRecordings();
    while (state->pageRows().rowCount() == 0) {
        co_await qCoro(state.get(), &RecordingBrowserViewState::listingChanged);
    }
    const qint64 elapsed = timer.elapsed();
    if (state->filteredCount() != count || !state->refreshing()) {
        std::fprintf(stderr, "the kept listing shows %d meetings (expected %d)\n",
                     state->filteredCount(), count);
        co_return 1;
    }
    std::printf("first page ms %lld\nkept %d meetings, %lld bytes\n", elapsed, count,
                qint64(body.size()));
    // What the one-pass reader saves over the full one on the same page.
    const auto bestOf3 = [](auto read) {
        qint64 best = std::numeric_limits<qint64>::max();
        for (int i = 0; i < 3; ++i) {
            QElapsedTimer readTimer;
            readTimer.start();
            read();
            best = std::min(best, readTimer.elapsed());
        }
        return best;
    };
    const qint64 fast = bestOf3([&] { (void)ZoomApiLayer::readRecordingsPageFast(body); });
    const qint64 full = bestOf3([&] { (void)ZoomApiLayer::readRecordingsPage(body); });
    std::printf("reader ms %lld full %lld\n", fast, full);
    co_return 0;
}

QCoro::Task<void> run(QStringList args) {
    const int status = co_await measure(args);
    std::fflush(stdout);
    std::_Exit(status); // the fresh listing never ends: no orderly teardown
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTimer::singleShot(0, &app, [&app] { run(app.arguments()); });
    return app.exec();
}
