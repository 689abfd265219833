// The Downloads tab under load (bench/downloads.sh): the real screen (state
// object and QML) over a real database of ROWS rows, of which RUNNING are
// running and get new progress every AppDatabase::kProgressRefreshMs, as the
// download manager's per-chunk statements do, for SECONDS seconds. Frames are
// requested back to back; every frame swap's time is recorded and the
// driver prints the frame intervals' 50th and 95th percentiles and maximum
// in milliseconds, and how many intervals were longer than 16.7 ms.
//
// Usage: stowline_downloads_driver [ROWS RUNNING SECONDS [SCROLL]]
// SCROLL 1 (the default) also scrolls the list by 2 pixels a frame, as a
// user reading down the history would; 0 keeps it still.
#include "database/database.h"
#include "platform/scene_renderer.h"
#include "presentation/views/downloads_view_state.h"
#include "qml_types.h"
#include "theme/icon_font.h"
#include "theme/theme_controller.h"

#include <QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickView>
#include <QSGRendererInterface>
#include <QTemporaryDir>
#include <QTimer>

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace stowline;

namespace {

void exec(sqlite3* db, const char* sql) {
    sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
}

// Rows r0000.. newest first; the first `running` are running.
void seed(sqlite3* db, int rows, int running, const QString& folder) {
    exec(db, "BEGIN");
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO downloads (id, meeting_id, file_id, path, status, progress, "
                       "total_size, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
                       -1, &stmt, nullptr);
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    for (int i = 0; i < rows; ++i) {
        const QByteArray fileId = QStringLiteral("r%1").arg(i, 4, 10, QChar(u'0')).toUtf8();
        const QByteArray meetingId = QByteArray::number(81'000'000 + i / 4);
        const QByteArray id = meetingId + '_' + fileId;
        const QByteArray path = QString(folder + u"/Meeting " + QString::fromUtf8(meetingId) +
                                        u"/Speaker_view_" + QString::fromUtf8(fileId) + u".mp4")
                                    .toUtf8();
        const bool isRunning = i < running;
        const bool failed = !isRunning && i % 17 == 0;
        const qint64 total = 50'000'000 + qint64(i) * 131'071;
        sqlite3_bind_text(stmt, 1, id.constData(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(stmt, 2, meetingId.constData(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(stmt, 3, fileId.constData(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(stmt, 4, path.constData(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(stmt, 5,
                          isRunning ? "downloading"
                          : failed  ? "failed"
                                    : "completed",
                          -1, SQLITE_STATIC);
        sqlite3_bind_int64(stmt, 6, isRunning ? 0 : failed ? total / 3 : total);
        sqlite3_bind_int64(stmt, 7, total);
        sqlite3_bind_int64(stmt, 8, now - i);
        sqlite3_step(stmt);
        sqlite3_reset(stmt);
    }
    sqlite3_finalize(stmt);
    exec(db, "COMMIT");
}

double percentile(std::vector<double> values, double p) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const size_t index = std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5));
    return values[index];
}

} // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int rows = args.size() > 1 ? args.at(1).toInt() : 10000;
    const int running = args.size() > 2 ? args.at(2).toInt() : 50;
    const int seconds = args.size() > 3 ? args.at(3).toInt() : 10;
    const bool scroll = args.size() > 4 ? args.at(4) != QLatin1String("0") : true;

    QTemporaryDir dir;
    AppDatabase database(std::make_unique<DatabaseConnection>([&dir]() {
        return DatabaseConnection::Location{dir.filePath(QStringLiteral("db.sqlite")),
                                            QDir::tempPath()};
    }));
    const QString folder = dir.filePath(QStringLiteral("archive"));
    QCoro::waitFor(database.connection().run(
        [rows, running, folder](sqlite3* db) { seed(db, rows, running, folder); }));

    IconFont::load();
    QQuickStyle::setStyle(QStringLiteral("Material"));
    ThemeController theme;
    DownloadsViewState state(database, nullptr, {}, {}, {});

    // The renderer the app's window would have on this machine.
    if (platform::chooseSceneRenderer(platform::currentSceneRendererInputs()).renderer ==
        platform::SceneRenderer::Software) {
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    }
    QQuickView view;
    stowline::qml::Singletons::theme = &theme;
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.setInitialProperties({{QStringLiteral("vm"), QVariant::fromValue<QObject*>(&state)}});
    view.engine()->addImportPath(QStringLiteral("qrc:/stowline"));
    view.setSource(QUrl(QStringLiteral("qrc:/stowline/Stowline/DownloadsView.qml")));
    if (view.status() != QQuickView::Ready) {
        for (const auto& error : view.errors()) {
            std::fprintf(stderr, "%s\n", qPrintable(error.toString()));
        }
        return 1;
    }
    view.resize(1280, 720);
    view.show();

    // The running rows advance at the database's coalesced rate: one
    // transaction of their progress statements per refresh period, then the
    // per-chunk statement that announces it.
    int tick = 0;
    QTimer progress;
    progress.setInterval(AppDatabase::kProgressRefreshMs);
    QObject::connect(&progress, &QTimer::timeout, &app, [&]() {
        ++tick;
        QStringList paths;
        for (int i = 0; i < running && i < state.model()->rows().size(); ++i) {
            paths.append(state.model()->rows().at(i).path());
        }
        if (paths.isEmpty()) {
            return;
        }
        const qint64 bytes = qint64(tick) * 400'000;
        const QString last = paths.takeLast();
        [](AppDatabase& db, QStringList paths, QString last, qint64 bytes) -> QCoro::Task<void> {
            co_await db.connection().run([paths, bytes](sqlite3* handle) {
                exec(handle, "BEGIN");
                sqlite3_stmt* stmt = nullptr;
                sqlite3_prepare_v2(handle, "UPDATE downloads SET progress = ? WHERE path = ?", -1,
                                   &stmt, nullptr);
                for (const QString& path : paths) {
                    const QByteArray utf8 = path.toUtf8();
                    sqlite3_bind_int64(stmt, 1, bytes);
                    sqlite3_bind_text(stmt, 2, utf8.constData(), -1, SQLITE_TRANSIENT);
                    sqlite3_step(stmt);
                    sqlite3_reset(stmt);
                }
                sqlite3_finalize(stmt);
                exec(handle, "COMMIT");
            });
            co_await db.recordProgress(last, bytes);
        }(database, paths, last, bytes);
    });

    // Frames back to back while the user scrolls slowly down the list.
    std::vector<double> intervals;
    QElapsedTimer clock;
    qint64 lastSwap = -1;
    bool measuring = false;
    QQuickItem* list = nullptr;
    QObject::connect(&view, &QQuickWindow::frameSwapped, &app, [&]() {
        const qint64 now = clock.nsecsElapsed();
        if (measuring && lastSwap >= 0) {
            intervals.push_back(double(now - lastSwap) / 1e6);
        }
        lastSwap = now;
        if (list && scroll) {
            const qreal y = list->property("contentY").toReal() + 2;
            const qreal end = list->property("contentHeight").toReal() - list->height();
            list->setProperty("contentY", y < end ? y : 0);
        }
        view.update();
    });

    QTimer::singleShot(0, &app, [&]() {
        clock.start();
        list = view.rootObject()->findChild<QQuickItem*>(QStringLiteral("downloadsList"));
    });
    // A second to load and settle, then the measured run.
    QTimer::singleShot(1000, &app, [&]() {
        if (!state.loaded() || state.model()->rowCount() != rows) {
            std::fprintf(stderr, "the list did not load (%d rows)\n", state.model()->rowCount());
            app.exit(1);
            return;
        }
        measuring = true;
        lastSwap = -1;
        progress.start();
        view.update();
    });
    QTimer::singleShot(1000 + seconds * 1000, &app, [&]() {
        measuring = false;
        progress.stop();
        app.quit();
    });
    const int status = app.exec();
    if (status != 0) {
        return status;
    }
    int over = 0;
    for (double ms : intervals) {
        over += ms > 16.7 ? 1 : 0;
    }
    std::printf("frames %zu p50 %.2f p95 %.2f max %.2f over16.7 %d progress-ticks %d\n",
                intervals.size(), percentile(intervals, 0.50), percentile(intervals, 0.95),
                intervals.empty() ? 0.0 : *std::max_element(intervals.begin(), intervals.end()),
                over, tick);
    return 0;
}
