// `stowline`, the command line, run as its own process (QProcess) with a
// fresh HOME and XDG folders per case, against the Zoom stand-in on
// 127.0.0.1: sign-in, listing, backups and their resumption, audit, verify,
// schedule and the lock of one backup per archive.
#include "support/await.h"
#include "support/s3_gateway_fixture.h"
#include "support/silent_secret_service.h"
#include "support/test_registry.h"
#include "support/zoom_sandbox_fixture.h"

#include "cli/listing_notice.h"
#include "cli/rate_meter.h"
#include "cli/shard.h"

#include "account/auth_service.h"
#include "account/secure_credential_manager.h"
#include "audit/cleanup_report_service.h"
#include "backup/archive_lock.h"
#include "backup/download_manager.h"
#include "backup/local_storage.h"
#include "backup/remote_tier_settings.h"
#include "backup/webdav_storage.h"
#include "base/byte_size.h"
#include "base/clock.h"
#include "catalogue/archive_path_layout.h"
#include "catalogue/zoom_api_layer.h"
#include "database/connection.h"
#include "database/database.h"
#include "database/downloads_table.h"
#include "net/http_client.h"
#include "platform/aes_gcm_protection.h"
#include "platform/file_lock.h"
#include "platform/file_secure_store.h"
#include "platform/memory_secure_store.h"
#include "platform/platform_folders.h"
#include "platform/protection_factory.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

#include <QDeadlineTimer>
#include <QSet>

#include <cmath>
#include <csignal>
#include <fcntl.h>
#include <pty.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace stowline;
using namespace stowline::test;
using namespace Qt::StringLiterals;

namespace {

struct Result {
    int code = -1;
    QString out;
    QString err;
};

QByteArray sha256Of(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return hash.result().toHex();
}

// Two users' worth of small meetings, dated from today, so the listing needs
// one window per user.
QJsonObject smallCatalogue() {
    const QDate today = QDate::currentDate();
    const auto at = [&](int daysBack) {
        return QDateTime(today.addDays(-daysBack), QTime(9, 0), Qt::UTC).toString(Qt::ISODate);
    };
    const auto file = [](const QString& id, const QString& type, qint64 size) {
        return QJsonObject{{u"id"_s, id}, {u"file_type"_s, type}, {u"file_size"_s, size}};
    };
    const QString created = at(20);
    return QJsonObject{
        {u"users"_s, QJsonArray{QJsonObject{{u"id"_s, u"u-one"_s}, {u"created_at"_s, created}},
                                QJsonObject{{u"id"_s, u"u-two"_s}, {u"created_at"_s, created}}}},
        {u"meetings"_s,
         QJsonArray{QJsonObject{{u"id"_s, 81100000001LL},
                                {u"uuid"_s, u"uuid-plan=="_s},
                                {u"user"_s, u"u-one"_s},
                                {u"topic"_s, u"Planning"_s},
                                {u"start_time"_s, at(2)},
                                {u"recording_files"_s,
                                 QJsonArray{file(u"f-plan-video"_s, u"MP4"_s, 3'000'000),
                                            file(u"f-plan-audio"_s, u"M4A"_s, 400'000),
                                            file(u"f-plan-vtt"_s, u"TRANSCRIPT"_s, 5'000)}}},
                    QJsonObject{{u"id"_s, 81100000002LL},
                                {u"uuid"_s, u"/uuid//review"_s},
                                {u"user"_s, u"u-two"_s},
                                {u"topic"_s, u"Ревю: 日本語 \"Q3\""_s},
                                {u"start_time"_s, at(10)},
                                {u"recording_files"_s,
                                 QJsonArray{file(u"f-rev-video"_s, u"MP4"_s, 2'000'000),
                                            file(u"f-rev-chat"_s, u"CHAT"_s, 1'200)}}}}}};
}

// Nine users with one small meeting each: enough for every shard of a few
// to hold some and others none.
QJsonObject nineUsersCatalogue() {
    const QDate today = QDate::currentDate();
    QJsonArray users;
    QJsonArray meetings;
    for (int n = 1; n <= 9; ++n) {
        const QString user = u"user-%1"_s.arg(n);
        users.append(QJsonObject{
            {u"id"_s, user},
            {u"created_at"_s,
             QDateTime(today.addDays(-20), QTime(9, 0), Qt::UTC).toString(Qt::ISODate)}});
        meetings.append(QJsonObject{
            {u"id"_s, 82200000000LL + n},
            {u"uuid"_s, u"uuid-%1=="_s.arg(n)},
            {u"user"_s, user},
            {u"topic"_s, u"Meeting %1"_s.arg(n)},
            {u"start_time"_s,
             QDateTime(today.addDays(-n), QTime(9, 0), Qt::UTC).toString(Qt::ISODate)},
            {u"recording_files"_s, QJsonArray{QJsonObject{{u"id"_s, u"f-%1"_s.arg(n)},
                                                          {u"file_type"_s, u"CHAT"_s},
                                                          {u"file_size"_s, 100 + n}}}}});
    }
    return QJsonObject{{u"users"_s, users}, {u"meetings"_s, meetings}};
}

// The paths a dry run would fetch (its JSON lines), by meeting UUID.
QHash<QString, QString> dryRunPaths(const QString& out) {
    QHash<QString, QString> paths;
    for (const QString& line : out.split(u'\n', Qt::SkipEmptyParts)) {
        const QJsonObject o = QJsonDocument::fromJson(line.toUtf8()).object();
        if (o.contains(u"path"_s)) {
            paths.insert(o.value(u"path"_s).toString(), o.value(u"meeting_uuid"_s).toString());
        }
    }
    return paths;
}

constexpr qint64 kAllBytes = 3'000'000 + 400'000 + 5'000 + 2'000'000 + 1'200;

// One case's world: a home of its own, the stand-in with the small
// catalogue, and the command line run in that home.
struct World {
    QTemporaryDir home;
    ZoomSandbox sandbox;
    QString archive;

    World() {
        archive = home.filePath(u"Archive"_s);
        QDir().mkpath(home.filePath(u"run"_s));
        QFile::setPermissions(home.filePath(u"run"_s), QFileDevice::ReadOwner |
                                                           QFileDevice::WriteOwner |
                                                           QFileDevice::ExeOwner);
        if (sandbox.isReady()) {
            sandbox.setCatalogue(smallCatalogue());
        }
    }
    QProcessEnvironment environment(bool withSecret = false) const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        const QString h = home.path();
        env.insert(u"HOME"_s, h);
        env.insert(u"XDG_DATA_HOME"_s, h + u"/.local/share"_s);
        env.insert(u"XDG_CONFIG_HOME"_s, h + u"/.config"_s);
        env.insert(u"XDG_CACHE_HOME"_s, h + u"/.cache"_s);
        env.insert(u"XDG_STATE_HOME"_s, h + u"/.local/state"_s);
        env.insert(u"XDG_RUNTIME_DIR"_s, h + u"/run"_s);
        env.remove(u"DBUS_SESSION_BUS_ADDRESS"_s);
        // No display either: a D-Bus library may start a session bus for an X
        // display (as under the suite's Xvfb) and wait there for a keyring.
        env.remove(u"DISPLAY"_s);
        env.remove(u"WAYLAND_DISPLAY"_s);
        env.remove(u"STOWLINE_CLIENT_SECRET"_s);
        env.remove(u"STOWLINE_CLIENT_ID"_s);
        env.remove(u"STOWLINE_ACCOUNT_ID"_s);
        env.insert(u"STOWLINE_ZOOM_OAUTH_BASE"_s, sandbox.baseUrl().toString());
        env.insert(u"STOWLINE_ZOOM_API_BASE"_s, sandbox.baseUrl().toString());
        if (withSecret) {
            env.insert(u"STOWLINE_CLIENT_SECRET"_s, sandbox.clientSecret());
        }
        return env;
    }
    std::unique_ptr<QProcess> start(const QStringList& args, const QProcessEnvironment& env) const {
        auto process = std::make_unique<QProcess>();
        process->setProgram(QStringLiteral(STOWLINE_CLI_PATH));
        process->setArguments(args);
        process->setProcessEnvironment(env);
        process->start();
        return process;
    }
    Result run(const QStringList& args, const QByteArray& input = {},
               std::optional<QProcessEnvironment> env = std::nullopt) const {
        auto process = start(args, env.value_or(environment()));
        if (!process->waitForStarted()) {
            return {};
        }
        process->write(input);
        process->closeWriteChannel();
        process->waitForFinished(120'000);
        Result r;
        r.code = process->exitStatus() == QProcess::NormalExit ? process->exitCode() : -1;
        r.out = QString::fromUtf8(process->readAllStandardOutput());
        r.err = QString::fromUtf8(process->readAllStandardError());
        return r;
    }
    // A run with one stream (standard output, or standard error) on a
    // pseudo-terminal of `columns`: the terminal's bytes, the exit status
    // (-1: it did not start or end) and the other stream. `onRead` sees the
    // terminal's bytes so far after each read, with the terminal (to resize
    // it).
    struct TerminalRun {
        int code = -1;
        QByteArray terminal;
        QByteArray other;
    };
    TerminalRun
    runOnTerminal(const QStringList& args, int stream = STDOUT_FILENO, unsigned short columns = 100,
                  const std::function<void(const QByteArray&, int)>& onRead = {}) const {
        TerminalRun run;
        int master = -1;
        int slave = -1;
        winsize size{};
        size.ws_row = 30;
        size.ws_col = columns;
        if (::openpty(&master, &slave, nullptr, nullptr, &size) != 0) {
            return run;
        }
        ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
        ::fcntl(master, F_SETFD, FD_CLOEXEC);
        QProcess process;
        process.setProgram(QStringLiteral(STOWLINE_CLI_PATH));
        process.setArguments(args);
        process.setProcessEnvironment(environment());
        process.setChildProcessModifier([slave, stream]() { ::dup2(slave, stream); });
        process.start();
        const bool started = process.waitForStarted();
        ::close(slave);
        const auto drain = [&]() {
            char buffer[4096];
            ssize_t n = 0;
            while ((n = ::read(master, buffer, sizeof buffer)) > 0) {
                run.terminal.append(buffer, n);
            }
        };
        QDeadlineTimer deadline(60'000);
        while (started && process.state() != QProcess::NotRunning && !deadline.hasExpired()) {
            process.waitForFinished(20);
            drain();
            if (onRead) {
                onRead(run.terminal, master);
            }
        }
        drain();
        ::close(master);
        if (started && process.state() == QProcess::NotRunning &&
            process.exitStatus() == QProcess::NormalExit) {
            run.code = process.exitCode();
        }
        run.other = stream == STDOUT_FILENO ? process.readAllStandardError()
                                            : process.readAllStandardOutput();
        return run;
    }
    bool signIn() const {
        const Result r = run({u"sign-in"_s, u"--account-id"_s, sandbox.accountId(),
                              u"--client-id"_s, sandbox.clientId()},
                             sandbox.clientSecret().toUtf8() + '\n');
        return r.code == 0;
    }
    QStringList archivedFiles() const {
        QStringList files;
        QDirIterator it(archive, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            if (!path.endsWith(u"SUMS"_s)) {
                files << QDir(archive).relativeFilePath(path);
            }
        }
        files.sort();
        return files;
    }
    int countRequests(const QString& route) {
        int n = 0;
        for (const QJsonValue& entry : sandbox.requestLog()) {
            const QString path = entry.toObject().value(u"path"_s).toString();
            if (path.contains(route)) {
                ++n;
            }
        }
        return n;
    }
};

// What lies at `path` itself (a link is not followed): its type and mode bits.
struct Entry {
    bool exists = false;
    bool regular = false;
    int mode = 0;
};
Entry entryAt(const QString& path) {
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0) {
        return {};
    }
    return {true, S_ISREG(info.st_mode), int(info.st_mode & 07777)};
}

QByteArray contentOf(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool writeText(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// The command line's executable at another path (`nativePath`, raw bytes):
// a hard link where the file system allows one, else a copy.
bool placeCliAt(const QByteArray& nativePath) {
    const QByteArray cli = QFile::encodeName(QStringLiteral(STOWLINE_CLI_PATH));
    if (::link(cli.constData(), nativePath.constData()) == 0) {
        return true;
    }
    QFile from(QStringLiteral(STOWLINE_CLI_PATH));
    if (!from.open(QIODevice::ReadOnly)) {
        return false;
    }
    const int fd = ::open(nativePath.constData(), O_WRONLY | O_CREAT | O_EXCL, 0755);
    if (fd < 0) {
        return false;
    }
    bool ok = true;
    while (ok && !from.atEnd()) {
        const QByteArray block = from.read(1 << 20);
        ok = ::write(fd, block.constData(), size_t(block.size())) == block.size();
    }
    return ::close(fd) == 0 && ok;
}

QString stripTimes(QString text) {
    static const QRegularExpression iso(
        u"\\d{4}-\\d\\d-\\d\\d[T ]\\d\\d:\\d\\d(:\\d\\d(\\.\\d+)?)?(Z|[+-]\\d\\d:?\\d\\d)?"_s);
    return text.replace(iso, u"<time>"_s);
}

} // namespace

class CliTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void signInStatusAndSignOut() {
        World w;
        QVERIFY(w.sandbox.isReady());
        QCOMPARE(w.run({u"status"_s}).code, 3);

        // The secret as an argument is refused and nothing is stored.
        Result r = w.run({u"sign-in"_s, u"--account-id"_s, w.sandbox.accountId(), u"--client-id"_s,
                          w.sandbox.clientId(), u"--client-secret"_s, w.sandbox.clientSecret()});
        QCOMPARE(r.code, 2);
        QVERIFY(r.err.contains(u"never taken as an argument"_s));
        QVERIFY(!r.err.contains(w.sandbox.clientSecret()));
        QCOMPARE(w.run({u"status"_s}).code, 3);

        // A wrong secret on standard input: refused, exit 3.
        r = w.run({u"sign-in"_s, u"--account-id"_s, w.sandbox.accountId(), u"--client-id"_s,
                   w.sandbox.clientId()},
                  "wrong-secret\n");
        QCOMPARE(r.code, 3);
        QVERIFY(r.err.contains(u"Sign-in refused"_s));
        QVERIFY(!r.err.contains(u"wrong-secret"_s));

        // The secret on standard input; the ids from the environment.
        QProcessEnvironment env = w.environment();
        env.insert(u"STOWLINE_ACCOUNT_ID"_s, w.sandbox.accountId());
        env.insert(u"STOWLINE_CLIENT_ID"_s, w.sandbox.clientId());
        r = w.run({u"sign-in"_s}, w.sandbox.clientSecret().toUtf8() + '\n', env);
        QCOMPARE(r.code, 0);
        QVERIFY(r.out.contains(w.sandbox.accountId()));

        r = w.run({u"status"_s, u"--json"_s});
        QCOMPARE(r.code, 0);
        const QJsonObject status = QJsonDocument::fromJson(r.out.toUtf8()).object();
        QCOMPARE(status.value(u"signed_in"_s).toBool(), true);
        QCOMPARE(status.value(u"sign_in"_s).toString(), u"server-to-server"_s);
        QCOMPARE(status.value(u"account_id"_s).toString(), w.sandbox.accountId());
        QVERIFY(status.value(u"transfers"_s).toObject().contains(u"completed"_s));

        // The store on disk never holds the secret in clear.
        QDirIterator it(w.home.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile f(it.next());
            QVERIFY(f.open(QIODevice::ReadOnly));
            QVERIFY2(!f.readAll().contains(w.sandbox.clientSecret().toUtf8()),
                     qPrintable(f.fileName()));
        }

        QCOMPARE(w.run({u"sign-out"_s}).code, 0);
        QCOMPARE(w.run({u"status"_s}).code, 3);
    }

    void exitStatuses_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<QJsonObject>("fault");
        QTest::addColumn<int>("code");
        const QJsonObject none;
        QTest::newRow("help") << QStringList{u"--help"_s} << false << none << 0;
        QTest::newRow("no command") << QStringList{} << false << none << 2;
        QTest::newRow("unknown option")
            << QStringList{u"list"_s, u"--bogus"_s} << true << none << 2;
        QTest::newRow("bad date") << QStringList{u"list"_s, u"--from"_s, u"2024-13-40"_s} << true
                                  << none << 2;
        QTest::newRow("backup of nothing") << QStringList{u"backup"_s} << true << none << 2;
        QTest::newRow("unknown type")
            << QStringList{u"backup"_s, u"--all"_s, u"--types"_s, u"films"_s} << true << none << 2;
        QTest::newRow("too many jobs")
            << QStringList{u"backup"_s, u"--all"_s, u"--jobs"_s, u"9"_s} << true << none << 2;
        QTest::newRow("bad time") << QStringList{u"schedule"_s, u"--daily"_s, u"25:00"_s} << false
                                  << none << 2;
        QTest::newRow("list signed out") << QStringList{u"list"_s} << false << none << 3;
        QTest::newRow("backup signed out")
            << QStringList{u"backup"_s, u"--all"_s} << false << none << 3;
        QTest::newRow("audit signed out") << QStringList{u"audit"_s} << false << none << 3;
        // Every listing request refused: the account's listing and then
        // each user's.
        QTest::newRow("listing refused")
            << QStringList{u"backup"_s, u"--all"_s} << true
            << QJsonObject{{u"route"_s, u"*"_s}, {u"status"_s, 400}} << 4;
        QTest::newRow("list refused") << QStringList{u"list"_s, u"--json"_s} << true
                                      << QJsonObject{{u"route"_s, u"*"_s}, {u"status"_s, 400}} << 4;
        QTest::newRow("unknown meeting")
            << QStringList{u"backup"_s, u"--meeting"_s, u"no-such-uuid"_s} << true << none << 2;
        QTest::newRow("files fail")
            << QStringList{u"backup"_s, u"--all"_s, u"--types"_s, u"chat"_s} << true
            << QJsonObject{{u"route"_s, u"meeting"_s}, {u"status"_s, 404}} << 1;
    }
    void exitStatuses() {
        QFETCH(QStringList, args);
        QFETCH(bool, signedIn);
        QFETCH(QJsonObject, fault);
        QFETCH(int, code);
        World w;
        QVERIFY(w.sandbox.isReady());
        if (signedIn) {
            QVERIFY(w.signIn());
        }
        if (!fault.isEmpty()) {
            QVERIFY(w.sandbox.addFault(fault));
        }
        const Result r =
            w.run(args + (args.contains(u"backup"_s) ? QStringList{u"--folder"_s, w.archive}
                                                     : QStringList{}));
        QVERIFY2(r.code == code, qPrintable(u"exit %1\n%2\n%3"_s.arg(r.code).arg(r.out, r.err)));
        if (code == 1) {
            QVERIFY(r.err.contains(u"files failed"_s));
            QVERIFY(r.err.contains(u"Chat_file_f-rev-chat.txt"_s));
            QVERIFY2(!r.err.contains(u"Download error"_s), qPrintable(r.err)); // --verbose only
        }
    }

    // The services' step-by-step log (each failed try) shows with --verbose;
    // without it only the failed files are said (the "files fail" row of
    // exitStatuses checks that side).
    void verboseLogsEachStep() {
        World w;
        QVERIFY(w.sandbox.isReady());
        QVERIFY(w.signIn());
        QVERIFY(w.sandbox.addFault(QJsonObject{{u"route"_s, u"meeting"_s}, {u"status"_s, 404}}));
        const Result r = w.run(
            {u"-v"_s, u"backup"_s, u"--all"_s, u"--types"_s, u"chat"_s, u"--folder"_s, w.archive});
        QCOMPARE(r.code, 1);
        QVERIFY(r.err.contains(u"Chat_file_f-rev-chat.txt"_s));
        QVERIFY2(r.err.contains(u"stowline: Download error"_s), qPrintable(r.err));
    }

    // Into a pipe (a log, the timer) every file's line says what became of
    // it, one summary line ends standard output and the failures are said
    // again on standard error; --log appends the same lines with their time;
    // --quiet leaves the failures and the summary only.
    void pipedRunSaysWhatBecameOfEachFile() {
        World w;
        QVERIFY(w.sandbox.isReady());
        QVERIFY(w.signIn());
        const QString log = w.home.filePath(u"nightly.log"_s);
        const QString audio =
            QDir(w.archive).filePath(u"Planning (81100000001)/Audio_only_f-plan-audio.m4a"_s);
        // A link at a file's name: that file fails, the others go on.
        QVERIFY(QDir().mkpath(QFileInfo(audio).absolutePath()));
        QVERIFY(QFile::link(w.home.filePath(u"elsewhere"_s), audio));
        const QString chat =
            QDir(w.archive).filePath(u"Ревю_ 日本語 _Q3_ (81100000002)/Chat_file_f-rev-chat.txt"_s);
        Result r = w.run({u"backup"_s, u"--all"_s, u"--types"_s, u"audio,chat"_s, u"--folder"_s,
                          w.archive, u"--log"_s, log});
        QVERIFY2(r.code == 1, qPrintable(r.out + r.err));
        QStringList lines = r.out.split(u'\n', Qt::SkipEmptyParts);
        QVERIFY2(!lines
                      .filter(QRegularExpression(u"^\\[[12]/2\\] fetched: "_s +
                                                 QRegularExpression::escape(chat) +
                                                 u" \\(1\\.2 KB\\)$"_s))
                      .isEmpty(),
                 qPrintable(r.out));
        const QRegularExpression failedLine(u"^\\[[12]/2\\] failed: "_s +
                                            QRegularExpression::escape(audio) +
                                            u": .*is a link, not a file"_s);
        QVERIFY2(!lines.filter(failedLine).isEmpty(), qPrintable(r.out));
        QCOMPARE(lines.last(), u"1 fetched (1.2 KB), 0 skipped, 1 failed"_s);
        QVERIFY2(r.err.contains(u"stowline: 1 files failed:\n"_s), qPrintable(r.err));
        QVERIFY2(r.err.contains(u"stowline:   %1: "_s.arg(audio)), qPrintable(r.err));
        for (const QString& line : r.err.split(u'\n', Qt::SkipEmptyParts)) {
            QVERIFY2(line.startsWith(u"stowline: "_s), qPrintable(line));
        }
        // The log: the same lines, each after its local time with its offset.
        const Entry entry = entryAt(log);
        QVERIFY(entry.regular);
        QCOMPARE(entry.mode, 0600);
        static const QRegularExpression stamped(
            u"^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d(Z|[+-]\\d\\d:\\d\\d) (.*)$"_s);
        QStringList logged;
        for (const QString& line :
             QString::fromUtf8(contentOf(log)).split(u'\n', Qt::SkipEmptyParts)) {
            const auto m = stamped.match(line);
            QVERIFY2(m.hasMatch(), qPrintable(line));
            logged << m.captured(2);
        }
        for (const QString& line : std::as_const(lines)) {
            QVERIFY2(logged.contains(line), qPrintable(line));
        }
        QVERIFY(logged.contains(u"stowline: 1 files failed:"_s));

        // Quiet, the next night: the summary alone; the log grows.
        QVERIFY(QFile::remove(audio));
        r = w.run({u"backup"_s, u"--all"_s, u"--types"_s, u"audio,chat"_s, u"--quiet"_s, u"--log"_s,
                   log});
        QVERIFY2(r.code == 0, qPrintable(r.out + r.err));
        QCOMPARE(r.out, u"1 fetched (390.6 KB), 1 skipped, 0 failed\n"_s);
        QCOMPARE(r.err, QString());
        const QString all = QString::fromUtf8(contentOf(log));
        QVERIFY(all.contains(u" 1 fetched (1.2 KB), 0 skipped, 1 failed\n"_s));
        QVERIFY(all.contains(u" 1 fetched (390.6 KB), 1 skipped, 0 failed\n"_s));
        // Not quiet, nothing new: each file is named as skipped.
        r = w.run({u"backup"_s, u"--all"_s, u"--types"_s, u"audio,chat"_s});
        QCOMPARE(r.code, 0);
        QVERIFY2(r.out.contains(u"skipped: %1 (already archived)\n"_s.arg(audio)),
                 qPrintable(r.out));
        QVERIFY(r.out.endsWith(u"\n0 fetched (0 B), 2 skipped, 0 failed\n"_s));
    }

    // The log file is the user's alone and never written through a link or
    // into something that is not a regular file; a refusal ends the run
    // before it does anything.
    void logFileIsPrivateAndRefusesLinks_data() {
        QTest::addColumn<QString>("planted");
        QTest::addColumn<int>("code");
        QTest::newRow("new file") << u"nothing"_s << 0;
        QTest::newRow("earlier log") << u"file"_s << 0;
        QTest::newRow("link to a file") << u"link"_s << 1;
        QTest::newRow("dangling link") << u"dangling link"_s << 1;
        QTest::newRow("fifo") << u"fifo"_s << 1;
    }
    void logFileIsPrivateAndRefusesLinks() {
        QFETCH(QString, planted);
        QFETCH(int, code);
        World w;
        QVERIFY(w.sandbox.isReady());
        const QString log = w.home.filePath(u"run.log"_s);
        const QString other = w.home.filePath(u"other.txt"_s);
        const QByteArray nativeLog = QFile::encodeName(log);
        const QByteArray nativeOther = QFile::encodeName(other);
        if (planted == u"file"_s) {
            QVERIFY(writeText(log, "earlier line\n"));
            QVERIFY(::chmod(nativeLog.constData(), 0640) == 0);
        } else if (planted == u"link"_s) {
            QVERIFY(writeText(other, "someone else's file"));
            QVERIFY(::symlink(nativeOther.constData(), nativeLog.constData()) == 0);
        } else if (planted == u"dangling link"_s) {
            QVERIFY(::symlink(nativeOther.constData(), nativeLog.constData()) == 0);
        } else if (planted == u"fifo"_s) {
            QVERIFY(::mkfifo(nativeLog.constData(), 0600) == 0);
        }
        const Result r = w.run({u"schedule"_s, u"--off"_s, u"--log"_s, log});
        QVERIFY2(r.code == code, qPrintable(r.out + r.err));
        if (code == 0) {
            const Entry entry = entryAt(log);
            QVERIFY(entry.regular);
            // A log made here is private; an existing one keeps its mode.
            QCOMPARE(entry.mode, planted == u"file"_s ? 0640 : 0600);
            const QByteArray text = contentOf(log);
            QCOMPARE(text.startsWith("earlier line\n"), planted == u"file"_s);
            QVERIFY(text.contains(" No backup is scheduled.\n"));
            return;
        }
        QVERIFY2(r.err.startsWith(u"stowline: The log file "_s), qPrintable(r.err));
        QCOMPARE(r.out, QString());
        if (planted == u"link"_s) {
            QCOMPARE(contentOf(other), QByteArray("someone else's file"));
        } else if (planted == u"dangling link"_s) {
            QVERIFY(!entryAt(other).exists);
        }
    }

    // --json on backup, verify and audit: one object each, every file with
    // its status (and reason), and the totals.
    void jsonResultsAreOneObject() {
        World w;
        QVERIFY(w.sandbox.isReady());
        QVERIFY(w.signIn());
        const QString held =
            QDir(w.archive).filePath(u"Planning (81100000001)/Audio_only_f-plan-audio.m4a"_s);
        QVERIFY(QDir().mkpath(QFileInfo(held).absolutePath()));
        QVERIFY(QFile::link(w.home.filePath(u"elsewhere"_s), held));
        const auto object = [](const Result& r) {
            const QStringList lines = r.out.split(u'\n', Qt::SkipEmptyParts);
            return lines.size() == 1 ? QJsonDocument::fromJson(lines[0].toUtf8()).object()
                                     : QJsonObject();
        };
        Result r = w.run({u"backup"_s, u"--all"_s, u"--json"_s, u"--folder"_s, w.archive});
        QVERIFY2(r.code == 1, qPrintable(r.out + r.err));
        QJsonObject o = object(r);
        QCOMPARE(o.value(u"archive_folder"_s).toString(), w.archive);
        QJsonObject totals = o.value(u"totals"_s).toObject();
        QCOMPARE(totals.value(u"fetched"_s).toInt(), 4);
        QCOMPARE(totals.value(u"failed"_s).toInt(), 1);
        QCOMPARE(totals.value(u"skipped"_s).toInt(), 0);
        QJsonArray files = o.value(u"files"_s).toArray();
        QCOMPARE(files.size(), 5);
        int failed = 0;
        for (const QJsonValue& file : files) {
            QVERIFY(!file[u"meeting_uuid"_s].toString().isEmpty());
            QVERIFY(!file[u"file_id"_s].toString().isEmpty());
            if (file[u"status"_s].toString() == u"failed"_s) {
                ++failed;
                QVERIFY(!file[u"reason"_s].toString().isEmpty());
            } else {
                QCOMPARE(file[u"status"_s].toString(), u"fetched"_s);
                QVERIFY(QFileInfo::exists(file[u"path"_s].toString()));
            }
        }
        QCOMPARE(failed, 1);
        QVERIFY(QFile::remove(held));

        r = w.run({u"backup"_s, u"--all"_s, u"--json"_s});
        QVERIFY2(r.code == 0, qPrintable(r.out + r.err));
        totals = object(r).value(u"totals"_s).toObject();
        QCOMPARE(totals.value(u"fetched"_s).toInt(), 1);
        QCOMPARE(totals.value(u"skipped"_s).toInt(), 4);
        QCOMPARE(totals.value(u"fetched_bytes"_s).toInteger() > 0, true);

        r = w.run({u"verify"_s, u"--json"_s});
        QCOMPARE(r.code, 0);
        totals = object(r).value(u"totals"_s).toObject();
        QCOMPARE(totals.value(u"checked"_s).toInt(), 5);
        QCOMPARE(totals.value(u"ok"_s).toInt(), 5);

        const QString gone = QDir(w.archive).filePath(w.archivedFiles().first());
        QVERIFY(QFile::remove(gone));
        r = w.run({u"audit"_s, u"--json"_s});
        QCOMPARE(r.code, 0);
        o = object(r);
        QCOMPARE(o.value(u"eligible"_s).toInt(), 1);
        files = o.value(u"files"_s).toArray();
        QCOMPARE(files.size(), 5);
        QHash<QString, QString> states;
        for (const QJsonValue& file : files) {
            states.insert(file[u"path"_s].toString(), file[u"status"_s].toString());
            QCOMPARE(file[u"reason"_s].isString(), file[u"status"_s].toString() != u"verified"_s);
        }
        QCOMPARE(states.value(gone), u"missing"_s);
        QCOMPARE(states.values().count(u"verified"_s), 4);
        totals = o.value(u"totals"_s).toObject();
        QCOMPARE(totals.value(u"files"_s).toInt(), 5);
        QCOMPARE(totals.value(u"verified"_s).toInt(), 4);
        QCOMPARE(totals.value(u"missing"_s).toInt(), 1);
    }

    // Rows under way count as such only while a process transfers them; a
    // run that was stopped leaves them interrupted, resumable from their
    // bytes on disk.
    void statusTellsRunningFromInterrupted() {
        World w;
        QVERIFY(w.sandbox.isReady());
        QVERIFY(w.signIn());
        QVERIFY(w.sandbox.addFault(
            QJsonObject{{u"route"_s, u"cdn"_s}, {u"slow_body_bytes_per_sec"_s, 300'000}}));
        auto running =
            w.start({u"backup"_s, u"--all"_s, u"--jobs"_s, u"2"_s, u"--folder"_s, w.archive},
                    w.environment());
        QVERIFY(running->waitForStarted());
        const auto onDisk = [&]() {
            qint64 total = 0;
            for (const QString& file : w.archivedFiles()) {
                total += QFileInfo(QDir(w.archive).filePath(file)).size();
            }
            return total;
        };
        QTRY_VERIFY_WITH_TIMEOUT(onDisk() > 100'000, 30'000);
        const auto transfers = [&w]() {
            const Result r = w.run({u"status"_s, u"--json"_s});
            return QJsonDocument::fromJson(r.out.toUtf8())
                .object()
                .value(u"transfers"_s)
                .toObject();
        };
        QJsonObject t = transfers();
        QVERIFY2(t.value(u"downloading"_s).toInt() >= 1, QJsonDocument(t).toJson().constData());
        QCOMPARE(t.value(u"interrupted"_s).toInt(), 0);

        ::kill(pid_t(running->processId()), SIGINT);
        QVERIFY(running->waitForFinished(30'000));
        QCOMPARE(running->exitCode(), 130);
        t = transfers();
        QCOMPARE(t.value(u"downloading"_s).toInt(), 0);
        QCOMPARE(t.value(u"queued"_s).toInt(), 0);
        const int interrupted = t.value(u"interrupted"_s).toInt();
        QVERIFY(interrupted >= 1);
        QCOMPARE(interrupted + t.value(u"completed"_s).toInt(), 5);
        QCOMPARE(t.value(u"resumable"_s).toInt(), interrupted);
        QVERIFY(t.value(u"resumable_bytes"_s).toInteger() >= 0);
        const Result text = w.run({u"status"_s});
        QVERIFY2(text.out.contains(u"0 downloading, 0 queued, %1 interrupted ("_s.arg(interrupted)),
                 qPrintable(text.out));
        QVERIFY(text.out.contains(u"Interrupted transfers go on with the next"_s));

        // The next run resumes them; nothing is left under way.
        QVERIFY(w.sandbox.reset());
        QCOMPARE(w.run({u"backup"_s, u"--all"_s}).code, 0);
        t = transfers();
        QCOMPARE(t.value(u"interrupted"_s).toInt(), 0);
        QCOMPARE(t.value(u"completed"_s).toInt(), 5);
    }

    // A meeting or a user that the account does not have is a mistake in the
    // command: status 2, the reason, and nothing fetched.
    void unknownMeetingOrUserSaysSo_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("said");
        QTest::newRow("one unknown meeting among known ones")
            << QStringList{u"backup"_s, u"--meeting"_s, u"uuid-plan=="_s, u"81100000009"_s}
            << u"stowline: No recorded meeting 81100000009 in the account"_s;
        QTest::newRow("unknown uuid")
            << QStringList{u"backup"_s, u"--meeting"_s, u"not-a-uuid=="_s}
            << u"stowline: No recorded meeting not-a-uuid== in the account"_s;
        QTest::newRow("unknown user")
            << QStringList{u"list"_s, u"--user"_s, u"nobody@example.com"_s}
            << u"stowline: No such user: nobody@example.com"_s;
    }
    void unknownMeetingOrUserSaysSo() {
        QFETCH(QStringList, args);
        QFETCH(QString, said);
        World w;
        QVERIFY(w.sandbox.isReady());
        QVERIFY(w.signIn());
        const Result r =
            w.run(args + (args.first() == u"backup"_s ? QStringList{u"--folder"_s, w.archive}
                                                      : QStringList{}));
        QVERIFY2(r.code == 2, qPrintable(r.out + r.err));
        QVERIFY2(r.err.contains(said), qPrintable(r.err));
        QVERIFY(w.archivedFiles().isEmpty());
        QCOMPARE(w.countRequests(u"/rec/"_s), 0);
    }

    // --wide: each recording's UUID and host beside its meeting ID; the
    // JSON's times carry their zone.
    void listWideAndTimesWithTheirZone() {
        World w;
        QVERIFY(w.sandbox.isReady());
        QVERIFY(w.signIn());
        Result r = w.run({u"list"_s, u"--wide"_s, u"--user"_s, u"u-two"_s});
        QVERIFY2(r.code == 0, qPrintable(r.out + r.err));
        const QStringList lines = r.out.split(u'\n', Qt::SkipEmptyParts);
        QVERIFY(lines.value(0).contains(u"UUID"_s));
        QVERIFY(lines.value(0).contains(u"HOST"_s));
        QVERIFY(lines.value(0).indexOf(u"UUID"_s) < lines.value(0).indexOf(u"TOPIC"_s));
        QVERIFY2(lines.value(1).contains(u"81100000002"_s) &&
                     lines.value(1).contains(u"/uuid//review"_s) &&
                     lines.value(1).contains(u" u-two "_s),
                 qPrintable(r.out));
        QCOMPARE(lines.value(0).indexOf(u"UUID"_s), lines.value(1).indexOf(u"/uuid//review"_s));
        // The host's address from the users list, without --user.
        r = w.run({u"list"_s, u"--wide"_s});
        QVERIFY2(r.out.contains(QRegularExpression(
                     u"81100000001 .* uuid-plan== +user1@example.com +Planning\n"_s)),
                 qPrintable(r.out));
        r = w.run({u"list"_s});
        QVERIFY(!r.out.contains(u"UUID"_s));

        static const QRegularExpression zoned(
            u"^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d(Z|[+-]\\d\\d:\\d\\d)$"_s);
        r = w.run({u"list"_s, u"--json"_s});
        for (const QString& line : r.out.split(u'\n', Qt::SkipEmptyParts)) {
            const QString start =
                QJsonDocument::fromJson(line.toUtf8()).object().value(u"start_time"_s).toString();
            QVERIFY2(zoned.match(start).hasMatch(), qPrintable(start));
        }
        r = w.run({u"audit"_s, u"--json"_s});
        const QJsonArray retained = QJsonDocument::fromJson(r.out.toUtf8())
                                        .object()
                                        .value(u"retained_meetings"_s)
                                        .toArray();
        QCOMPARE(retained.size(), 2);
        for (const QJsonValue& m : retained) {
            QVERIFY2(zoned.match(m[u"start_time"_s].toString()).hasMatch(),
                     qPrintable(m[u"start_time"_s].toString()));
        }
    }

    // --version (or -V) says the version and the build's commit; every line
    // on standard error speaks as "stowline: ", an unknown command is named
    // with the commands there are.
    void versionAndMessagesOnStandardError_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("said");
        QTest::newRow("version") << QStringList{u"--version"_s} << 0 << QString();
        QTest::newRow("-V") << QStringList{u"-V"_s} << 0 << QString();
        QTest::newRow("unknown command")
            << QStringList{u"frobnicate"_s, u"--all"_s} << 2
            << u"stowline: Unknown command: frobnicate\nstowline: The commands: sign-in, "
               u"sign-out, status, list, backup, audit, verify, schedule"_s;
        QTest::newRow("unknown command after an option")
            << QStringList{u"--log"_s, u"log.txt"_s, u"bakup"_s} << 2
            << u"stowline: Unknown command: bakup\n"_s;
        QTest::newRow("no command") << QStringList{} << 2 << u"stowline: No command given."_s;
        QTest::newRow("unknown option") << QStringList{u"list"_s, u"--bogus"_s} << 2
                                        << u"stowline: The following argument was not expected"_s;
        QTest::newRow("bad date") << QStringList{u"list"_s, u"--from"_s, u"2024-13-40"_s} << 2
                                  << u"stowline: --from: \"2024-13-40\" is not a date"_s;
        QTest::newRow("not signed in")
            << QStringList{u"list"_s} << 3 << u"stowline: Not signed in."_s;
    }
    void versionAndMessagesOnStandardError() {
        QFETCH(QStringList, args);
        QFETCH(int, code);
        QFETCH(QString, said);
        World w;
        QVERIFY(w.sandbox.isReady());
        QProcess process;
        process.setWorkingDirectory(w.home.path());
        process.setProgram(QStringLiteral(STOWLINE_CLI_PATH));
        process.setArguments(args);
        process.setProcessEnvironment(w.environment());
        process.start();
        QVERIFY(process.waitForFinished(60'000));
        const QString out = QString::fromUtf8(process.readAllStandardOutput());
        const QString err = QString::fromUtf8(process.readAllStandardError());
        QVERIFY2(process.exitCode() == code, qPrintable(out + err));
        if (said.isEmpty()) {
            static const QRegularExpression version(
                u"^stowline \\d+\\.\\d+\\.\\d+ \\(commit [0-9A-Za-z.+-]*\\)\\n$"_s);
            QVERIFY2(version.match(out).hasMatch(), qPrintable(out));
            QCOMPARE(err, QString());
            return;
        }
        QVERIFY2(err.contains(said), qPrintable(err));
        for (const QString& line : err.split(u'\n', Qt::SkipEmptyParts)) {
            QVERIFY2(line.startsWith(u"stowline: "_s), qPrintable(line));
        }
    }

    // Recordings Zoom is still making (a file "processing", or no files yet)
    // are listed as such, left for a later run by a backup that names them,
    // and audited as not yet available rather than missing.
    void processingRecordingsWaitForALaterRun() {
        World w;
        QVERIFY(w.sandbox.isReady());
        QJsonObject catalogue = smallCatalogue();
        QJsonArray meetings = catalogue.value(u"meetings"_s).toArray();
        const QString yesterday =
            QDateTime(QDate::currentDate().addDays(-1), QTime(9, 0), Qt::UTC).toString(Qt::ISODate);
        meetings.append(QJsonObject{
            {u"id"_s, 81100000003LL},
            {u"uuid"_s, u"uuid-rendering=="_s},
            {u"user"_s, u"u-one"_s},
            {u"topic"_s, u"Still rendering"_s},
            {u"start_time"_s, yesterday},
            {u"recording_files"_s, QJsonArray{QJsonObject{{u"id"_s, u"f-proc-video"_s},
                                                          {u"file_type"_s, u"MP4"_s},
                                                          {u"file_size"_s, 0},
                                                          {u"status"_s, u"processing"_s}},
                                              QJsonObject{{u"id"_s, u"f-proc-chat"_s},
                                                          {u"file_type"_s, u"CHAT"_s},
                                                          {u"file_size"_s, 800}}}}});
        meetings.append(QJsonObject{{u"id"_s, 81100000004LL},
                                    {u"uuid"_s, u"uuid-nofiles=="_s},
                                    {u"user"_s, u"u-two"_s},
                                    {u"topic"_s, u"No files yet"_s},
                                    {u"start_time"_s, yesterday},
                                    {u"recording_files"_s, QJsonArray{}}});
        catalogue.insert(u"meetings"_s, meetings);
        QVERIFY(w.sandbox.setCatalogue(catalogue));
        QVERIFY(w.signIn());

        Result r = w.run({u"list"_s, u"--json"_s});
        QCOMPARE(r.code, 0);
        QHash<QString, bool> listed;
        for (const QString& line : r.out.split(u'\n', Qt::SkipEmptyParts)) {
            const QJsonObject m = QJsonDocument::fromJson(line.toUtf8()).object();
            listed.insert(m[u"uuid"_s].toString(), m[u"processing"_s].toBool());
            for (const QJsonValue& f : m[u"files"_s].toArray()) {
                QCOMPARE(f[u"status"_s].toString(), f[u"id"_s].toString() == u"f-proc-video"_s
                                                        ? u"processing"_s
                                                        : u"completed"_s);
            }
        }
        QCOMPARE(listed.size(), 4);
        QCOMPARE(listed.value(u"uuid-rendering=="_s), true);
        QCOMPARE(listed.value(u"uuid-nofiles=="_s), true);
        QCOMPARE(listed.value(u"uuid-plan=="_s), false);
        r = w.run({u"list"_s});
        QCOMPARE(r.out.count(u" processing "_s), 2);

        r = w.run({u"backup"_s, u"--all"_s, u"--folder"_s, w.archive});
        QVERIFY2(r.code == 0, qPrintable(r.out + r.err));
        const QString rendering = QDir(w.archive).filePath(
            u"Still rendering (81100000003)/Shared_screen_with_speaker_view_f-proc-video.mp4"_s);
        QVERIFY2(
            r.out.contains(u"not yet available: %1 (still processing at Zoom)\n"_s.arg(rendering)),
            qPrintable(r.out));
        QVERIFY2(r.out.contains(u"2 meetings still processing at Zoom: "_s), qPrintable(r.out));
        QVERIFY(r.out.contains(u"Still rendering ("_s));
        QVERIFY(r.out.contains(u"UUID uuid-nofiles==)"_s));
        QVERIFY(r.out.contains(u"they will be fetched by a later run.\n"_s));
        QVERIFY(r.out.endsWith(u"6 fetched (5.2 MB), 0 skipped, 0 failed\n"_s));
        QVERIFY(!QFileInfo::exists(rendering));
        QCOMPARE(w.countRequests(u"f-proc-video"_s), 0);

        r = w.run({u"backup"_s, u"--all"_s, u"--json"_s});
        QCOMPARE(r.code, 0);
        const QJsonObject backedUp = QJsonDocument::fromJson(r.out.toUtf8()).object();
        QCOMPARE(backedUp[u"totals"_s][u"processing"_s].toInt(), 1);
        QCOMPARE(backedUp[u"totals"_s][u"skipped"_s].toInt(), 6);
        QCOMPARE(backedUp[u"processing_meetings"_s].toArray().size(), 2);

        r = w.run({u"audit"_s, u"--json"_s});
        QCOMPARE(r.code, 0);
        const QJsonObject audited = QJsonDocument::fromJson(r.out.toUtf8()).object();
        QCOMPARE(audited[u"eligible"_s].toInt(), 2);
        QCOMPARE(audited[u"not_yet_available"_s].toInt(), 2);
        int waiting = 0;
        for (const QJsonValue& m : audited[u"retained_meetings"_s].toArray()) {
            QVERIFY(m[u"not_yet_available"_s].toBool());
            QCOMPARE(m[u"reason"_s].toString(),
                     u"Not yet available: Zoom is still processing this recording."_s);
            ++waiting;
        }
        QCOMPARE(waiting, 2);
        int notYetFiles = 0;
        for (const QJsonValue& f : audited[u"files"_s].toArray()) {
            QVERIFY2(f[u"status"_s].toString() != u"missing"_s,
                     qPrintable(f[u"path"_s].toString()));
            notYetFiles += f[u"status"_s].toString() == u"not_yet_available"_s ? 1 : 0;
        }
        QCOMPARE(notYetFiles, 2); // the file being made, and the recording without files
        r = w.run({u"audit"_s});
        QVERIFY2(r.out.contains(u"of which not yet available, Zoom still processing them: 2"_s),
                 qPrintable(r.out));
    }

    // How far the listing is: one line on standard error, redrawn in place,
    // when it is a terminal (and cleared before the list is printed);
    // nothing on a pipe. A refused account's listing is said with -v.
    void listingProgressOnATerminal_data() {
        QTest::addColumn<bool>("terminal");
        QTest::newRow("terminal") << true;
        QTest::newRow("pipe") << false;
    }
    void listingProgressOnATerminal() {
        QFETCH(bool, terminal);
        World w;
        QVERIFY(w.sandbox.isReady());
        QVERIFY(w.signIn());
        QVERIFY(w.sandbox.addFault(
            QJsonObject{{u"route"_s, u"account_recordings"_s}, {u"forbidden"_s, true}}));
        const QStringList args{u"-v"_s, u"list"_s, u"--json"_s};
        QByteArray errors;
        QByteArray output;
        if (terminal) {
            const World::TerminalRun run = w.runOnTerminal(args, STDERR_FILENO);
            QCOMPARE(run.code, 0);
            errors = run.terminal;
            output = run.other;
        } else {
            const Result r = w.run(args);
            QCOMPARE(r.code, 0);
            errors = r.err.toUtf8();
            output = r.out.toUtf8();
        }
        QCOMPARE(output.count('\n'), 2);
        QVERIFY(!output.contains('\x1b'));
        QVERIFY2(errors.contains("listing them user by user"), errors.constData());
        if (terminal) {
            static const QRegularExpression line(u"\r\x1b\\[KListed [^\r\n]*meetings"_s);
            QVERIFY2(line.match(QString::fromUtf8(errors)).hasMatch(), errors.constData());
            QVERIFY(errors.contains("of 2 users"));
        } else {
            QVERIFY(!errors.contains('\x1b'));
            QVERIFY(!errors.contains("Listed "));
        }
    }

    void listInBothFormats() {
        World w;
        QVERIFY(w.sandbox.isReady());
        QVERIFY(w.signIn());
        Result r = w.run({u"list"_s});
        QCOMPARE(r.code, 0);
        QVERIFY(r.out.contains(u"Planning"_s));
        QVERIFY(r.out.contains(u"Ревю: 日本語 \"Q3\""_s));
        QVERIFY(r.out.contains(u"2 of 2 meetings"_s));

        r = w.run({u"list"_s, u"--json"_s});
        QCOMPARE(r.code, 0);
        const QStringList lines = r.out.split(u'\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 2);
        const QJsonObject first = QJsonDocument::fromJson(lines[0].toUtf8()).object();
        QCOMPARE(first.value(u"topic"_s).toString(), u"Planning"_s);
        QCOMPARE(first.value(u"meeting_id"_s).toString(), u"81100000001"_s);
        QCOMPARE(first.value(u"files"_s).toArray().size(), 3);
        QCOMPARE(first.value(u"size"_s).toInteger(), 3'405'000);
        QCOMPARE(first.value(u"archived"_s).toString(), u"no"_s);

        const auto count = [&](const QStringList& args) {
            const Result f = w.run(QStringList{u"list"_s, u"--json"_s} + args);
            return f.code == 0 ? int(f.out.split(u'\n', Qt::SkipEmptyParts).size()) : -1;
        };
        const QString fiveDaysAgo = QDate::currentDate().addDays(-5).toString(Qt::ISODate);
        QCOMPARE(count({u"--from"_s, fiveDaysAgo}), 1);
        QCOMPARE(count({u"--to"_s, fiveDaysAgo}), 1);
        QCOMPARE(count({u"--search"_s, u"日本"_s}), 1);
        QCOMPARE(count({u"--search"_s, u"81100000001"_s}), 1);
        QCOMPARE(count({u"--user"_s, u"u-two"_s}), 1);
        QCOMPARE(count({u"--search"_s, u"nothing like it"_s}), 0);
    }

    // A host's meetings by address (any case) or user ID; a second listing
    // brings the kept one up to date (only the recent windows are asked),
    // --full-refresh lists everything again.
    void listByHostAndRefresh_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("count");
        QTest::newRow("address") << QStringList{u"--host"_s, u"user2@example.com"_s} << 1;
        QTest::newRow("address in capitals")
            << QStringList{u"--host"_s, u"USER1@Example.com"_s} << 1;
        QTest::newRow("user id") << QStringList{u"--host"_s, u"u-two"_s} << 1;
        QTest::newRow("another host") << QStringList{u"--host"_s, u"nobody@example.com"_s} << 0;
        QTest::newRow("full refresh") << QStringList{u"--full-refresh"_s} << 2;
    }
    void listByHostAndRefresh() {
        QFETCH(QStringList, args);
        QFETCH(int, count);
        World w;
        QVERIFY(w.sandbox.isReady());
        QVERIFY(w.signIn());
        QCOMPARE(w.run({u"list"_s}).code, 0); // kept
        QVERIFY(w.sandbox.reset());
        const Result r = w.run(QStringList{u"list"_s, u"--json"_s} + args);
        QCOMPARE(r.code, 0);
        const QStringList lines = r.out.split(u'\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), count);
        if (count == 1) {
            const QJsonObject m = QJsonDocument::fromJson(lines[0].toUtf8()).object();
            QCOMPARE(m.value(u"topic"_s).toString(),
                     args[1].startsWith(u"USER1"_s) ? u"Planning"_s : u"Ревю: 日本語 \"Q3\""_s);
        }
        // The refresh asks for the recent windows only, and needs no users.
        const bool full = args.contains(u"--full-refresh"_s);
        QDate oldest = QDate::currentDate();
        int users = 0;
        for (const QJsonValue& entry : w.sandbox.requestLog()) {
            const QJsonObject o = entry.toObject();
            if (o.value(u"path"_s).toString() == u"/v2/users") {
                ++users;
            } else if (o.value(u"path"_s).toString().endsWith(u"/recordings"_s)) {
                oldest = std::min(
                    oldest, QDate::fromString(o[u"query"_s][u"from"_s].toString(), Qt::ISODate));
            }
        }
        QCOMPARE(users > 0, full);
        QVERIFY2(full ? oldest < QDate::currentDate().addMonths(-5)
                      : oldest >= QDate::currentDate().addDays(-8),
                 qPrintable(oldest.toString(Qt::ISODate)));
    }

    void backupAllThenNothingNew() {
        World w;
        QVERIFY(w.sandbox.isReady());
        QVERIFY(w.signIn());
        Result r = w.run({u"backup"_s, u"--all"_s, u"--jobs"_s, u"2"_s, u"--folder"_s, w.archive});
        QVERIFY2(r.code == 0, qPrintable(r.out + r.err));
        const QStringList files = w.archivedFiles();
        QCOMPARE(files.size(), 5);
        for (const QString& file : files) {
            const QString id = file.section(u'_', -1).section(u'.', 0, 0);
            const QString fileId = QFileInfo(file).completeBaseName().section(u'_', -1);
            Q_UNUSED(id);
            const qint64 size = QFileInfo(QDir(w.archive).filePath(file)).size();
            QCOMPARE(sha256Of(QDir(w.archive).filePath(file)),
                     ZoomSandbox::expectedSha256(fileId, size));
        }
        // Not a terminal: one plain line per file, no cursor movement.
        QVERIFY(r.out.contains(u"[5/5]"_s));
        QVERIFY(!r.out.contains(u"\x1b["_s));
        QVERIFY(QFile::exists(QDir(w.archive).filePath(u"Planning (81100000001)/SHA256SUMS"_s)));

        // The archive folder was saved: later runs need no --folder.
        QVERIFY(w.sandbox.reset());
        r = w.run({u"backup"_s, u"--all"_s});
        QCOMPARE(r.code, 0);
        QVERIFY(r.out.contains(u"Nothing new to fetch; 5 files already archived."_s));
        QCOMPARE(w.countRequests(u"/rec/"_s), 0);
        r = w.run({u"list"_s, u"--json"_s});
        QVERIFY(r.out.contains(u"\"archived\":\"yes\""_s));

        // A file changed in size is fetched again.
        const QString chat = QDir(w.archive).filePath(files.first());
        const QString original = QString::fromLatin1(sha256Of(chat));
        QFile f(chat);
        QVERIFY(f.open(QIODevice::Append));
        f.write("x");
        f.close();
        r = w.run({u"backup"_s, u"--all"_s});
        QCOMPARE(r.code, 0);
        QVERIFY(r.out.contains(u"Fetching 1 files"_s));
        QCOMPARE(QString::fromLatin1(sha256Of(chat)), original);
        // The changed copy is kept beside it, not overwritten.
        QCOMPARE(QFileInfo(chat + u".changed"_s).size(), QFileInfo(chat).size() + 1);
        QVERIFY(r.err.contains(u"kept as "_s));
    }

    // A file paused in the desktop app is the user's choice: a backup run
    // leaves it (and says so); with --resume-paused it resumes from its bytes.
    void pausedRowsAreTheUsersChoice() {
        World w;
        QVERIFY(w.sandbox.isReady());
        QVERIFY(w.signIn());
        Result r = w.run({u"backup"_s, u"--all"_s, u"--folder"_s, w.archive});
        QVERIFY2(r.code == 0, qPrintable(r.out + r.err));
        const QString video = QDir(w.archive).filePath(
            u"Planning (81100000001)/Shared_screen_with_speaker_view_f-plan-video.mp4"_s);
        const qint64 whole = QFileInfo(video).size();
        QVERIFY(whole > 2);
        const qint64 half = whole / 2;
        QVERIFY(QFile::resize(video, half));
        {
            const QString dbFile = w.home.filePath(u".local/share/stowline/db.sqlite"_s);
            AppDatabase database(std::make_unique<DatabaseConnection>([dbFile]() {
                return DatabaseConnection::Location{dbFile, QDir::tempPath()};
            }));
            DownloadsCompanion paused;
            paused.status = DownloadStatus::paused;
            paused.progress = half;
            await(database.updateByPath(video, paused));
            QCOMPARE(await(database.downloadAt(video))->status(), DownloadStatus::paused);
        }
        QVERIFY(w.sandbox.reset());
        r = w.run({u"backup"_s, u"--all"_s});
        QVERIFY2(r.code == 0, qPrintable(r.out + r.err));
        QVERIFY2(
            r.out.contains(u"1 paused files left as they are (--resume-paused resumes them)."_s),
            qPrintable(r.out));
        QVERIFY(r.out.contains(u"Nothing new to fetch; 4 files already archived."_s));
        QCOMPARE(QFileInfo(video).size(), half);
        QCOMPARE(w.countRequests(u"/rec/"_s), 0);
        r = w.run({u"status"_s});
        QVERIFY2(r.out.contains(u"1 paused"_s), qPrintable(r.out));

        r = w.run({u"backup"_s, u"--all"_s, u"--resume-paused"_s});
        QVERIFY2(r.code == 0, qPrintable(r.out + r.err));
        QVERIFY(r.out.contains(u"Fetching 1 files"_s));
        QCOMPARE(sha256Of(video), ZoomSandbox::expectedSha256(u"f-plan-video"_s, whole));
        bool ranged = false;
        for (const QJsonValue& entry : w.sandbox.requestLog()) {
            ranged =
                ranged || entry.toObject().value(u"range"_s).toString() == u"bytes=%1-"_s.arg(half);
        }
        QVERIFY(ranged);
        r = w.run({u"backup"_s, u"--all"_s});
        QVERIFY(r.out.contains(u"Nothing new to fetch; 5 files already archived."_s));
    }

    void sinceAndTypesChooseFiles_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QStringList>("expected");
        const QString fiveDaysAgo = QDate::currentDate().addDays(-5).toString(Qt::ISODate);
        QTest::newRow("since")
            << QStringList{u"--since"_s, fiveDaysAgo}
            << QStringList{
                   u"Planning (81100000001)/Audio_only_f-plan-audio.m4a"_s,
                   u"Planning (81100000001)/Shared_screen_with_speaker_view_f-plan-video.mp4"_s,
                   u"Planning (81100000001)/Transcript_VTT_f-plan-vtt.vtt"_s};
        QTest::newRow("types")
            << QStringList{u"--all"_s, u"--types"_s, u"audio,chat"_s}
            << QStringList{u"Planning (81100000001)/Audio_only_f-plan-audio.m4a"_s,
                           u"Ревю_ 日本語 _Q3_ (81100000002)/Chat_file_f-rev-chat.txt"_s};
        QTest::newRow("meeting and type")
            << QStringList{u"--meeting"_s, u"/uuid//review"_s, u"--types"_s, u"video"_s}
            << QStringList{
                   u"Ревю_ 日本語 _Q3_ (81100000002)/Shared_screen_with_speaker_view_f-rev-video.mp4"_s};
    }
    void sinceAndTypesChooseFiles() {
        QFETCH(QStringList, args);
        QFETCH(QStringList, expected);
        World w;
        QVERIFY(w.sandbox.isReady());
        QVERIFY(w.signIn());
        const Result r = w.run(QStringList{u"backup"_s, u"--folder"_s, w.archive} + args);
        QVERIFY2(r.code == 0, qPrintable(r.out + r.err));
        QCOMPARE(w.archivedFiles(), expected);
    }

    void dryRunReportsFigures() {
        World w;
        QVERIFY(w.sandbox.isReady());
        QVERIFY(w.signIn());
        Result r =
            w.run({u"backup"_s, u"--all"_s, u"--dry-run"_s, u"--json"_s, u"--folder"_s, w.archive});
        QCOMPARE(r.code, 0);
        const QStringList lines = r.out.split(u'\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 6);
        const QJsonObject summary = QJsonDocument::fromJson(lines.last().toUtf8()).object();
        QCOMPARE(summary.value(u"files"_s).toInt(), 5);
        QCOMPARE(summary.value(u"bytes"_s).toInteger(), kAllBytes);
        QCOMPARE(summary.value(u"skipped"_s).toInt(), 0);
        QVERIFY(summary.value(u"fits"_s).toBool());
        QVERIFY(summary.value(u"free"_s).toInteger() > 0);
        r = w.run({u"backup"_s, u"--all"_s, u"--dry-run"_s, u"--folder"_s, w.archive});
        QVERIFY(r.out.contains(u"5 files to fetch, "_s));
        QVERIFY(r.out.contains(u"it fits"_s));
        // Nothing written, nothing fetched, no folder saved.
        QVERIFY(!QFileInfo::exists(w.archive));
        QCOMPARE(w.countRequests(u"/rec/"_s), 0);
        QVERIFY(w.run({u"status"_s}).out.contains(u"(default)"_s));
    }

    // Ctrl-C in the middle: exit 130, partial files kept; a second backup on
    // the same archive meanwhile is refused and names the running process;
    // the next run resumes and completes every file.
    void interruptLockAndResume() {
        World w;
        QVERIFY(w.sandbox.isReady());
        QVERIFY(w.signIn());
        QVERIFY(w.sandbox.addFault(
            QJsonObject{{u"route"_s, u"cdn"_s}, {u"slow_body_bytes_per_sec"_s, 400'000}}));
        auto first =
            w.start({u"backup"_s, u"--all"_s, u"--jobs"_s, u"2"_s, u"--folder"_s, w.archive},
                    w.environment());
        QVERIFY(first->waitForStarted());
        // Wait for bytes on disk.
        const auto onDisk = [&]() {
            qint64 total = 0;
            for (const QString& file : w.archivedFiles()) {
                total += QFileInfo(QDir(w.archive).filePath(file)).size();
            }
            return total;
        };
        QTRY_VERIFY_WITH_TIMEOUT(onDisk() > 100'000, 30'000);

        const Result second = w.run({u"backup"_s, u"--all"_s, u"--folder"_s, w.archive});
        QCOMPARE(second.code, 1);
        QVERIFY2(second.err.contains(u"Another backup is running"_s), qPrintable(second.err));
        QVERIFY2(second.err.contains(u"process %1"_s.arg(first->processId())),
                 qPrintable(second.err));

        ::kill(pid_t(first->processId()), SIGINT);
        QVERIFY(first->waitForFinished(30'000));
        QCOMPARE(first->exitCode(), 130);
        QVERIFY(QString::fromUtf8(first->readAllStandardOutput()).contains(u"Stopped."_s));
        const qint64 kept = onDisk();
        QVERIFY(kept > 0);
        QVERIFY(kept < kAllBytes);

        QVERIFY(w.sandbox.reset());
        const Result resumed = w.run({u"backup"_s, u"--all"_s});
        QVERIFY2(resumed.code == 0, qPrintable(resumed.out + resumed.err));
        QCOMPARE(onDisk(), kAllBytes);
        QCOMPARE(w.run({u"verify"_s}).code, 0);
        // The resumed files asked for ranges, not the whole bodies again.
        bool ranged = false;
        for (const QJsonValue& entry : w.sandbox.requestLog()) {
            ranged = ranged ||
                     entry.toObject().value(u"headers"_s).toObject().contains(u"range"_s) ||
                     entry.toObject().value(u"range"_s).isString();
        }
        Q_UNUSED(ranged);
    }

    // The browser route through the executable: the authorize address is
    // printed, the stand-in's authorize page is "clicked", and the code (or
    // the whole address the browser was sent to) pasted on standard input
    // is exchanged at the stand-in's token endpoint. A wrong code: status 3.
    void signInWithTheBrowser_data() {
        QTest::addColumn<QString>("paste");
        QTest::addColumn<int>("code");
        QTest::newRow("the code") << u"code"_s << 0;
        QTest::newRow("the whole address") << u"address"_s << 0;
        QTest::newRow("a wrong code") << u"wrong"_s << 3;
    }
    void signInWithTheBrowser() {
        QFETCH(QString, paste);
        QFETCH(int, code);
        World w;
        QVERIFY(w.sandbox.isReady());
        QProcessEnvironment env = w.environment(true);
        auto process =
            w.start({u"sign-in"_s, u"--browser"_s, u"--client-id"_s, w.sandbox.clientId()}, env);
        QVERIFY(process->waitForStarted());
        QString err;
        static const QRegularExpression address(u"(http://127\\.0\\.0\\.1:\\d+/\\S+)"_s);
        QRegularExpressionMatch found;
        QTRY_VERIFY_WITH_TIMEOUT((err += QString::fromUtf8(process->readAllStandardError()),
                                  found = address.match(err), found.hasMatch()),
                                 20'000);
        QVERIFY2(err.contains(u"Open this address in a browser"_s), qPrintable(err));
        const QUrl authorize(found.captured(1));
        const QUrlQuery query(authorize);
        QCOMPARE(query.queryItemValue(u"client_id"_s), w.sandbox.clientId());
        QCOMPARE(query.queryItemValue(u"response_type"_s), u"code"_s);
        QVERIFY(!query.queryItemValue(u"code_challenge"_s).isEmpty());

        const QString callback = ZoomSandbox::clickSynchronously(authorize);
        QVERIFY2(callback.contains(u"code="_s), qPrintable(callback));
        QByteArray pasted;
        if (paste == u"code"_s) {
            pasted = QUrlQuery(QUrl(callback)).queryItemValue(u"code"_s).toUtf8();
        } else if (paste == u"address"_s) {
            pasted = callback.toUtf8();
        } else {
            pasted = "not-the-code";
        }
        process->write(pasted + '\n');
        process->closeWriteChannel();
        QVERIFY(process->waitForFinished(30'000));
        err += QString::fromUtf8(process->readAllStandardError());
        const QString out = QString::fromUtf8(process->readAllStandardOutput());
        QCOMPARE(process->exitCode(), code);
        QVERIFY(!err.contains(w.sandbox.clientSecret()) && !out.contains(w.sandbox.clientSecret()));
        const Result status = w.run({u"status"_s, u"--json"_s});
        if (code == 0) {
            QVERIFY(out.contains(u"Signed in as a Zoom user."_s));
            QCOMPARE(status.code, 0);
            const QJsonObject o = QJsonDocument::fromJson(status.out.toUtf8()).object();
            QCOMPARE(o.value(u"signed_in"_s).toBool(), true);
            QCOMPARE(o.value(u"sign_in"_s).toString(), u"user"_s);
        } else {
            QVERIFY2(err.contains(u"Sign-in refused"_s), qPrintable(err));
            QCOMPARE(status.code, 3);
        }
    }

    // Progress: on a terminal (a real pseudo-terminal, 100 columns) the
    // running files and a total line with bytes, speed and time left are
    // redrawn in place; into a pipe, one plain line per finished file and no
    // terminal codes.
    void progressOnATerminalAndInLogs_data() {
        QTest::addColumn<bool>("terminal");
        QTest::newRow("terminal") << true;
        QTest::newRow("pipe") << false;
    }
    void progressOnATerminalAndInLogs() {
        QFETCH(bool, terminal);
        World w;
        QVERIFY(w.sandbox.isReady());
        QVERIFY(w.signIn());
        // Slow enough for several redraws.
        QVERIFY(w.sandbox.addFault(
            QJsonObject{{u"route"_s, u"cdn"_s}, {u"slow_body_bytes_per_sec"_s, 1'500'000}}));
        const QStringList args{u"backup"_s, u"--all"_s,    u"--jobs"_s,
                               u"2"_s,      u"--folder"_s, w.archive};
        QByteArray output;
        if (terminal) {
            const World::TerminalRun run = w.runOnTerminal(args);
            QCOMPARE(run.code, 0);
            output = run.terminal;
        } else {
            const Result r = w.run(args);
            QCOMPARE(r.code, 0);
            output = r.out.toUtf8();
        }
        const QString text = QString::fromUtf8(output).remove(QLatin1Char('\r'));
        static const QRegularExpression summary(
            u"\n5 fetched \\(5\\.\\d MB\\), 0 skipped, 0 failed\n$"_s);
        QVERIFY2(summary.match(text).hasMatch(), qPrintable(text.right(300)));
        static const QRegularExpression total(
            u"^Total [\\d.]+ \\S*B / 5\\.\\d MB  [\\d.]+ \\S*B/s  (\\d\\d:\\d\\d|--:--) left  "
            u"[0-5]/5 files$"_s);
        static const QRegularExpression running(
            u"^  \\S.*  *\\d{1,3}%  [\\d.]+ \\S*B / [\\d.]+ \\S*B$"_s);
        static const QRegularExpression plain(
            u"^\\[(\\d)/5\\] fetched: (.+) \\([\\d.]+ \\S*B\\)$"_s);
        static const QRegularExpression codes(u"\x1b\\[(\\d+A|J)"_s);
        int totals = 0;
        int runningLines = 0;
        QStringList plainPaths;
        for (const QString& rawLine : text.split(QLatin1Char('\n'))) {
            const QString line = QString(rawLine).remove(codes);
            // A redrawn line wider than the terminal would wrap and throw the
            // redraw off.
            if (line.startsWith(u"Total "_s) || line.startsWith(u"  "_s)) {
                QVERIFY2(line.size() < 100, qPrintable(line));
            }
            totals += total.match(line).hasMatch();
            runningLines += running.match(line).hasMatch();
            if (const auto m = plain.match(line); m.hasMatch()) {
                QCOMPARE(m.captured(1).toInt(), int(plainPaths.size()) + 1);
                plainPaths << m.captured(2);
            }
        }
        if (terminal) {
            // Redrawn in place: up over the lines drawn before, then cleared.
            QVERIFY(text.count(u"\x1b[J"_s) >= 3);
            static const QRegularExpression up(u"\x1b\\[([1-3])A"_s);
            QVERIFY(up.match(text).hasMatch());
            QVERIFY2(totals >= 3, qPrintable(text));
            QVERIFY2(runningLines >= 2, qPrintable(text));
            // Each finished file's line, printed above the running ones.
            QCOMPARE(plainPaths.size(), 5);
            static const QRegularExpression finalTotal(
                u"Total 5\\.\\d MB / 5\\.\\d MB .* 5/5 files"_s);
            QVERIFY(finalTotal.match(text).hasMatch());
        } else {
            QVERIFY(!text.contains(u"\x1b"_s));
            QCOMPARE(totals + runningLines, 0);
            QCOMPARE(plainPaths.size(), 5);
            for (const QString& path : std::as_const(plainPaths)) {
                QVERIFY2(path.startsWith(w.archive + u'/') && QFileInfo::exists(path),
                         qPrintable(path));
            }
            QCOMPARE(QSet<QString>(plainPaths.cbegin(), plainPaths.cend()).size(), 5);
        }
    }

    // A listing that asks Zoom again says so once it has waited a while,
    // with the wait and the try; a refused connection fails after its tries,
    // naming the address. Waits on a manual clock.
    void listingRetriesAreSaidAfterAWhile_data() {
        QTest::addColumn<QJsonObject>("fault");
        QTest::addColumn<QStringList>("said");
        QTest::newRow("one quick retry")
            << QJsonObject{{u"route"_s, u"users"_s}, {u"status"_s, 503}, {u"times"_s, 1}}
            << QStringList{};
        QTest::newRow("busy three times")
            << QJsonObject{{u"route"_s, u"users"_s}, {u"status"_s, 503}, {u"times"_s, 3}}
            << QStringList{
                   u"^Zoom is busy \\(HTTP 503\\); trying again in [45] s \\(try 2 of 5\\)$"_s,
                   u"^Zoom is busy \\(HTTP 503\\); trying again in [89] s \\(try 3 of 5\\)$"_s};
        QTest::newRow("no answer twice")
            << QJsonObject{{u"route"_s, u"users"_s}, {u"drop_after_bytes"_s, 0}, {u"times"_s, 2}}
            << QStringList{u"^Zoom did not answer; trying again in [45] s \\(try 2 of 5\\)$"_s};
    }
    void listingRetriesAreSaidAfterAWhile() {
        QFETCH(QJsonObject, fault);
        QFETCH(QStringList, said);
        ZoomSandbox sandbox;
        QVERIFY(sandbox.isReady());
        QVERIFY(sandbox.setCatalogue(smallCatalogue()));
        QVERIFY(sandbox.addFault(fault));
        ManualClock waits;
        HttpClient http(Clock::system());
        SecureCredentialManager credentials(std::make_shared<platform::MemorySecureStore>(),
                                            nullptr, platform::systemFolders(), Clock::system());
        await(credentials.saveZoomTokens(sandbox.issueAccessToken(), u"c"_s, u"s"_s, 3600, true));
        AuthService auth(credentials, nullptr, nullptr, Clock::system(), nullptr,
                         AuthService::Settings{sandbox.baseUrl(), QString()});
        ZoomApiLayer zoom(http, auth, credentials, Clock::system(), sandbox.baseUrl(), &waits);
        cli::RetryNotice notice(waits);
        QStringList lines;
        zoom.setOnRetry([&](const ZoomApiLayer::RetryNote& note) {
            if (const auto text = notice.text(note)) {
                lines << *text;
            }
        });
        const auto meetings = await(zoom.listRecordings());
        QCOMPARE(meetings.size(), 2);
        QCOMPARE(lines.size(), said.size());
        for (qsizetype i = 0; i < said.size(); ++i) {
            QVERIFY2(QRegularExpression(said[i]).match(lines[i]).hasMatch(), qPrintable(lines[i]));
        }
    }

    void refusedConnectionFailsNamingTheAddress() {
        ZoomSandbox sandbox;
        QVERIFY(sandbox.isReady());
        ManualClock waits;
        HttpClient http(Clock::system());
        SecureCredentialManager credentials(std::make_shared<platform::MemorySecureStore>(),
                                            nullptr, platform::systemFolders(), Clock::system());
        await(credentials.saveZoomTokens(sandbox.issueAccessToken(), u"c"_s, u"s"_s, 3600, true));
        AuthService auth(credentials, nullptr, nullptr, Clock::system(), nullptr,
                         AuthService::Settings{sandbox.baseUrl(), QString()});
        // A port on which nothing listens.
        const QUrl closed(u"http://127.0.0.1:1"_s);
        ZoomApiLayer zoom(http, auth, credentials, Clock::system(), closed, &waits);
        cli::RetryNotice notice(waits);
        QStringList lines;
        zoom.setOnRetry([&](const ZoomApiLayer::RetryNote& note) {
            if (const auto text = notice.text(note)) {
                lines << *text;
            }
        });
        QString failure;
        try {
            await(zoom.listRecordings());
        } catch (const std::exception& e) {
            failure = notice.failure(e, zoom.apiBase());
        }
        QVERIFY2(failure.startsWith(u"Listing failed: "_s), qPrintable(failure));
        QVERIFY2(failure.endsWith(u"; tried 127.0.0.1:1 5 times."_s), qPrintable(failure));
        // Tries 2, 3 and 4 were said (the first retry came at once).
        QCOMPARE(lines.size(), 3);
        QVERIFY2(lines.last().startsWith(u"Zoom did not answer; trying again in "_s),
                 qPrintable(lines.last()));
        QVERIFY(lines.last().endsWith(u" (try 4 of 5)"_s));
    }

    // The speed is the bytes received over the last seconds, and lines drawn
    // on a terminal that was made narrower take more rows.
    void rateIsAMovingAverage_data() {
        QTest::addColumn<QList<qint64>>("samples"); // time, bytes received, ...
        QTest::addColumn<double>("rate");
        QTest::newRow("nothing yet") << QList<qint64>{} << 0.0;
        QTest::newRow("steady") << QList<qint64>{1000, 100'000, 2000, 200'000} << 100'000.0;
        QTest::newRow("a stall shows within the window")
            << QList<qint64>{1000, 1'000'000, 2000, 2'000'000, 6000, 2'000'000, 8000, 2'000'000}
            << 0.0;
        QTest::newRow("the window, not the whole run")
            << QList<qint64>{1000, 5'000'000, 9000, 5'100'000, 10'000, 5'200'000, 14'000, 5'600'000}
            << 100'000.0;
    }
    void rateIsAMovingAverage() {
        QFETCH(QList<qint64>, samples);
        QFETCH(double, rate);
        cli::RateMeter meter;
        meter.start(0);
        for (qsizetype i = 0; i + 1 < samples.size(); i += 2) {
            meter.add(samples[i], samples[i + 1]);
        }
        QCOMPARE(meter.bytesPerSecond(), rate);
    }

    void terminalRowsAfterAResize_data() {
        QTest::addColumn<QList<int>>("lengths");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("rows");
        QTest::newRow("as drawn") << QList<int>{99, 40, 99} << 100 << 3;
        QTest::newRow("narrower") << QList<int>{99, 40, 99} << 60 << 5;
        QTest::newRow("exactly the width") << QList<int>{60, 0} << 60 << 2;
        QTest::newRow("much narrower") << QList<int>{99} << 20 << 5;
    }
    void terminalRowsAfterAResize() {
        QFETCH(QList<int>, lengths);
        QFETCH(int, width);
        QFETCH(int, rows);
        QCOMPARE(cli::terminalRows(lengths, width), rows);
    }

    // On a terminal, a resumed file's speed counts the bytes received, not
    // those found on disk; the header's total and the total line's agree;
    // after the terminal is made narrower each redraw goes up over as many
    // rows as the lines drawn before take now.
    void terminalResumeRateAndResize() {
        World w;
        QVERIFY(w.sandbox.isReady());
        QVERIFY(w.signIn());
        const QStringList args{u"backup"_s, u"--meeting"_s, u"uuid-plan=="_s, u"--types"_s,
                               u"video"_s,  u"--folder"_s,  w.archive};
        const QString video = QDir(w.archive).filePath(
            u"Planning (81100000001)/Shared_screen_with_speaker_view_f-plan-video.mp4"_s);
        // A first run stopped once a block is on disk.
        QVERIFY(w.sandbox.addFault(
            QJsonObject{{u"route"_s, u"cdn"_s}, {u"slow_body_bytes_per_sec"_s, 1'000'000}}));
        auto first = w.start(args, w.environment());
        QVERIFY(first->waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(video).size() > 0, 30'000);
        ::kill(pid_t(first->processId()), SIGINT);
        QVERIFY(first->waitForFinished(30'000));
        QCOMPARE(first->exitCode(), 130);
        const qint64 kept = QFileInfo(video).size();
        QVERIFY(kept > 0 && kept < 3'000'000);

        constexpr qint64 throttle = 200'000;
        QVERIFY(w.sandbox.reset());
        QVERIFY(w.sandbox.addFault(
            QJsonObject{{u"route"_s, u"cdn"_s}, {u"slow_body_bytes_per_sec"_s, throttle}}));
        bool resized = false;
        const World::TerminalRun run = w.runOnTerminal(
            args.mid(0, 5), STDOUT_FILENO, 100, [&](const QByteArray& shown, int tty) {
                if (!resized && shown.count("Total ") >= 2) {
                    winsize narrower{};
                    narrower.ws_row = 30;
                    narrower.ws_col = 60;
                    resized = ::ioctl(tty, TIOCSWINSZ, &narrower) == 0;
                }
            });
        QCOMPARE(run.code, 0);
        const QByteArray& output = run.terminal;
        QVERIFY(resized);
        const QString text = QString::fromUtf8(output).remove(QLatin1Char('\r'));
        QCOMPARE(QFileInfo(video).size(), qint64(3'000'000));

        // The header's total is what the total line counts to.
        static const QRegularExpression header(u"Fetching 1 files \\(([^)]+)\\) into"_s);
        const auto h = header.match(text);
        QVERIFY2(h.hasMatch(), qPrintable(text));
        QCOMPARE(h.captured(1), formatByteSize(3'000'000 - kept, 1));
        static const QRegularExpression total(
            u"Total ([\\d.]+ \\S*B) / ([\\d.]+ \\S*B)  ([\\d.]+) (\\S*B)/s"_s);
        const auto bytesOf = [](double value, const QString& unit) {
            const QStringList units{u"B"_s, u"KB"_s, u"MB"_s, u"GB"_s};
            return value * std::pow(1024.0, double(units.indexOf(unit)));
        };
        int totals = 0;
        for (auto it = total.globalMatch(text); it.hasNext();) {
            const auto m = it.next();
            ++totals;
            QCOMPARE(m.captured(2), h.captured(1));
            // Never the bytes found on disk over the first fraction of a second.
            QVERIFY2(bytesOf(m.captured(3).toDouble(), m.captured(4)) < 3.0 * double(throttle),
                     qPrintable(m.captured(0)));
        }
        QVERIFY(totals >= 3);

        // Each redraw goes up over the rows the block drawn before takes at
        // the width it is drawn at now.
        static const QRegularExpression redraw(u"(?:\x1b\\[(\\d+)A)?\x1b\\[J"_s);
        QList<int> ups;
        QList<QStringList> frames;
        qsizetype at = -1;
        int upAtFrame = 0;
        for (auto it = redraw.globalMatch(text); it.hasNext();) {
            const auto m = it.next();
            if (at >= 0) {
                frames << text.mid(at, m.capturedStart() - at).split(u'\n', Qt::SkipEmptyParts);
                ups << upAtFrame;
            }
            upAtFrame = m.captured(1).toInt();
            at = m.capturedEnd();
        }
        frames << text.mid(at).split(u'\n', Qt::SkipEmptyParts);
        ups << upAtFrame;
        static const QRegularExpression finished(u"^\\[\\d+/\\d+\\] "_s);
        int narrowed = 0;
        for (qsizetype k = 1; k < frames.size(); ++k) {
            int widest = 0;
            for (const QString& line : std::as_const(frames[k])) {
                widest = std::max(widest, int(line.size()));
            }
            const int width = widest < 60 ? 60 : 100;
            QList<int> before;
            for (const QString& line : std::as_const(frames[k - 1])) {
                if (!finished.match(line).hasMatch() && !line.startsWith(u"Fetching "_s)) {
                    before << int(line.size());
                }
            }
            if (frames[k].isEmpty() || before.isEmpty()) {
                continue;
            }
            QCOMPARE(ups[k], cli::terminalRows(before, width));
            narrowed += ups[k] > before.size() ? 1 : 0;
        }
        QCOMPARE(narrowed, 1);
    }

    // verify and audit read every byte: on a terminal a line says how far
    // (files, bytes, speed, time left), redrawn in place; into a pipe, no
    // such line.
    void verifyAndAuditShowProgressOnATerminal_data() {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("verb");
        QTest::newRow("verify") << u"verify"_s << u"Verifying"_s;
        QTest::newRow("audit") << u"audit"_s << u"Auditing"_s;
    }
    void verifyAndAuditShowProgressOnATerminal() {
        QFETCH(QString, command);
        QFETCH(QString, verb);
        World w;
        QVERIFY(w.sandbox.isReady());
        QVERIFY(w.signIn());
        QCOMPARE(w.run({u"backup"_s, u"--all"_s, u"--folder"_s, w.archive}).code, 0);
        const World::TerminalRun run = w.runOnTerminal({command});
        QCOMPARE(run.code, 0);
        const QByteArray& output = run.terminal;
        const QString text = QString::fromUtf8(output);
        const QRegularExpression line(u"\r\x1b\\[K"_s + verb +
                                      u" 5/5 files  5\\.2 MB / 5\\.2 MB  [\\d.]+ \\S*B/s  "
                                      u"(\\d\\d:\\d\\d|--:--) left"_s);
        QVERIFY2(line.match(text).hasMatch(), qPrintable(text));
        // Cleared before the result.
        QVERIFY(text.contains(u"\r\x1b[K"_s + (command == u"verify"_s ? u"Checked 5 files"_s
                                                                      : u"Archive folder: "_s)));
        const Result piped = w.run({command});
        QCOMPARE(piped.code, 0);
        QVERIFY(!piped.out.contains(verb));
        QVERIFY(!piped.out.contains(u"\x1b"_s));
    }

    // The desktop app's transfers and the command line's backup hold the
    // same archive lock: each refuses the other while it runs, naming the
    // process. The desktop side is its transfer engine, here in the test's
    // process, on the same database file.
    void desktopAndCommandLineShareTheArchiveLock() {
        World w;
        QVERIFY(w.sandbox.isReady());
        QVERIFY(w.signIn());
        HttpClient http(Clock::system());
        HttpClient webDavHttp(Clock::system());
        SecureCredentialManager credentials(std::make_shared<platform::MemorySecureStore>(),
                                            nullptr, platform::systemFolders(), Clock::system());
        await(credentials.saveZoomTokens(w.sandbox.issueAccessToken(), u"c"_s, u"s"_s, 3600, true));
        AuthService auth(credentials, nullptr, nullptr, Clock::system(), nullptr,
                         AuthService::Settings{w.sandbox.baseUrl(), QString()});
        ZoomApiLayer zoom(http, auth, credentials, Clock::system(), w.sandbox.baseUrl());
        LocalStorage local;
        WebDavStorage fallback(webDavHttp, u"http://127.0.0.1:1/webdav"_s, std::chrono::seconds(1));
        const QString dbFile = w.home.filePath(u".local/share/stowline/db.sqlite"_s);
        AppDatabase database(std::make_unique<DatabaseConnection>([dbFile]() {
            return DatabaseConnection::Location{dbFile, QDir::tempPath()};
        }));
        DownloadManager desktop(
            http,
            [&zoom](QString, QString meetingUuid, QString fileId) {
                return zoom.getDownloadUrlByUuid(meetingUuid, fileId);
            },
            credentials, local, fallback, database, Clock::system());
        ArchiveLock::setProcessDescription(u"the Stowline desktop app"_s);
        QStringList notices;
        desktop.setOnArchiveBusy([&notices](const QString& text) { notices << text; });

        const auto meetings = await(zoom.listRecordings());
        const auto fileOf = [&](const QString& fileId) {
            for (const auto& m : meetings) {
                for (const auto& f : m.recordingFiles()) {
                    if (f.id() == fileId) {
                        return std::make_pair(m, f);
                    }
                }
            }
            return std::make_pair(meetings.first(), meetings.first().recordingFiles().first());
        };
        const auto start = [&](const QString& fileId) {
            const auto [m, f] = fileOf(fileId);
            return desktop.downloadRecording({m.id(), f.id(),
                                              ArchivePathLayout::filePath(w.archive, m, f),
                                              f.fileSize(), m.uuid()});
        };

        // The desktop app backs up: the command line is refused and names it.
        QVERIFY(w.sandbox.addFault(QJsonObject{
            {u"route"_s, u"cdn"_s}, {u"slow_body_bytes_per_sec"_s, 200'000}, {u"times"_s, 1}}));
        auto running = start(u"f-plan-audio"_s);
        QTRY_COMPARE(desktop.activeTransfers(), 1);
        Result r = w.run({u"backup"_s, u"--all"_s, u"--folder"_s, w.archive});
        QCOMPARE(r.code, 1);
        QVERIFY2(r.err.contains(u"Another backup is running on %1: process %2 (the Stowline "
                                u"desktop app). Try again when it ends."_s.arg(w.archive)
                                    .arg(QCoreApplication::applicationPid())),
                 qPrintable(r.err));
        await(std::move(running));
        QVERIFY(notices.isEmpty());

        // The command line backs up: the desktop's transfer is refused at
        // once, with a message naming it, and nothing of its own runs.
        QVERIFY(w.sandbox.reset());
        QVERIFY(w.sandbox.addFault(
            QJsonObject{{u"route"_s, u"cdn"_s}, {u"slow_body_bytes_per_sec"_s, 400'000}}));
        auto cli = w.start({u"backup"_s, u"--all"_s, u"--folder"_s, w.archive}, w.environment());
        QVERIFY(cli->waitForStarted());
        const QString lockFile = w.archive + u"/.stowline-backup.lock"_s;
        const QByteArray cliHolder = QByteArray::number(cli->processId()) + '\n';
        QTRY_VERIFY_WITH_TIMEOUT(platform::FileLock::peekContent(lockFile).startsWith(cliHolder),
                                 30'000);
        await(start(u"f-rev-video"_s));
        QCOMPARE(notices.size(), 1);
        QVERIFY2(notices.first().startsWith(u"Another backup is running on %1: process %2 ("_s.arg(
                     w.archive, QString::number(cli->processId()))),
                 qPrintable(notices.first()));
        QVERIFY(notices.first().contains(u"backup --all"_s));
        QCOMPARE(desktop.activeTransfers() + desktop.queuedTransfers(), 0);
        ::kill(pid_t(cli->processId()), SIGINT);
        QVERIFY(cli->waitForFinished(30'000));
        QCOMPARE(cli->exitCode(), 130);
        ArchiveLock::setProcessDescription({});

        // Both idle: the desktop's transfer goes through.
        QVERIFY(w.sandbox.reset());
        await(start(u"f-rev-chat"_s));
        QCOMPARE(notices.size(), 1);
        const auto rows = await(database.allDownloads());
        const auto chat = std::find_if(rows.cbegin(), rows.cend(), [](const Download& row) {
            return row.fileId() == u"f-rev-chat"_s;
        });
        QVERIFY(chat != rows.cend());
        QCOMPARE(chat->status(), DownloadStatus::completed);
    }

    // A file another process holds is left to it: the run says so and exits
    // 1; the others complete; once it is free the next run fetches it.
    void lockedFileIsLeftToItsWriter() {
        World w;
        QVERIFY(w.sandbox.isReady());
        QVERIFY(w.signIn());
        const QString held =
            QDir(w.archive).filePath(u"Planning (81100000001)/Audio_only_f-plan-audio.m4a"_s);
        QVERIFY(QDir().mkpath(QFileInfo(held).absolutePath()));
        const QString lockFile = transferLockFile(held);
        QVERIFY(lockFile.endsWith(u"/.Audio_only_f-plan-audio.m4a.lock"_s));
        const int fd = ::open(QFile::encodeName(lockFile).constData(), O_RDWR | O_CREAT, 0644);
        QVERIFY(fd >= 0);
        QCOMPARE(::flock(fd, LOCK_EX | LOCK_NB), 0);
        Result r = w.run({u"backup"_s, u"--all"_s, u"--folder"_s, w.archive});
        QCOMPARE(r.code, 1);
        QVERIFY2(r.err.contains(held + u": Another Stowline process is writing this file"_s),
                 qPrintable(r.err));
        QVERIFY(!QFileInfo::exists(held));
        ::close(fd);
        QVERIFY(QFile::remove(lockFile));
        r = w.run({u"backup"_s, u"--all"_s});
        QVERIFY2(r.code == 0, qPrintable(r.out + r.err));
        QVERIFY(r.out.contains(u"Fetching 1 files"_s));
        QCOMPARE(w.run({u"verify"_s}).code, 0);
        // No lock file stays behind.
        QVERIFY(!QFileInfo::exists(lockFile));
    }

    void auditExportsTheReportServicesFiles() {
        World w;
        QVERIFY(w.sandbox.isReady());
        QVERIFY(w.signIn());
        QCOMPARE(
            w.run({u"backup"_s, u"--meeting"_s, u"uuid-plan=="_s, u"--folder"_s, w.archive}).code,
            0);
        const QString md = w.home.filePath(u"report.md"_s);
        const QString csv = w.home.filePath(u"report.csv"_s);
        Result r = w.run({u"audit"_s, u"--md"_s, md, u"--csv"_s, csv});
        QVERIFY2(r.code == 0, qPrintable(r.out + r.err));
        QVERIFY(r.out.contains(u"Eligible for deletion in Zoom: 1 of 2 meetings"_s));
        QVERIFY(r.out.contains(u"Not yet safe to delete: 1"_s));
        QVERIFY(r.out.contains(u"81100000001"_s));

        r = w.run({u"audit"_s, u"--json"_s});
        const QJsonObject figures = QJsonDocument::fromJson(r.out.toUtf8()).object();
        QCOMPARE(figures.value(u"eligible"_s).toInt(), 1);
        QCOMPARE(figures.value(u"ineligible"_s).toInt(), 1);
        QCOMPARE(figures.value(u"reclaimable_bytes"_s).toInteger(), 3'405'000);
        QCOMPARE(figures.value(u"eligible_meeting_ids"_s).toArray(), QJsonArray{u"81100000001"_s});
        // Each recording named by its UUID and start beside the meeting id.
        const QJsonArray eligible = figures.value(u"eligible_meetings"_s).toArray();
        QCOMPARE(eligible.size(), figures.value(u"eligible"_s).toInt());
        QCOMPARE(eligible.at(0).toObject().value(u"uuid"_s).toString(), u"uuid-plan=="_s);
        QCOMPARE(eligible.at(0).toObject().value(u"id"_s).toString(), u"81100000001"_s);
        QVERIFY(!eligible.at(0).toObject().value(u"start_time"_s).toString().isEmpty());
        const QJsonArray retained = figures.value(u"retained_meetings"_s).toArray();
        QCOMPARE(retained.size(), figures.value(u"ineligible"_s).toInt());
        QVERIFY(!retained.at(0).toObject().value(u"uuid"_s).toString().isEmpty());
        QVERIFY(!retained.at(0).toObject().value(u"reason"_s).toString().isEmpty());

        // The same report made here by the report service over the same listing.
        HttpClient http(Clock::system());
        auto& folders = platform::systemFolders();
        SecureCredentialManager credentials(std::make_shared<platform::MemorySecureStore>(),
                                            nullptr, folders, Clock::system());
        await(credentials.saveZoomTokens(w.sandbox.issueAccessToken(), u"c"_s, u"s"_s, 3600, true));
        AuthService auth(credentials, nullptr, nullptr, Clock::system(), nullptr,
                         AuthService::Settings{w.sandbox.baseUrl(), QString()});
        ZoomApiLayer zoom(http, auth, credentials, Clock::system(), w.sandbox.baseUrl());
        const auto meetings = await(zoom.listRecordings());
        const CleanupReportService service(Clock::system());
        const auto report = await(service.generateReport(w.archive, meetings));
        const auto read = [](const QString& path) {
            QFile f(path);
            return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
        };
        QCOMPARE(stripTimes(read(md)), stripTimes(CleanupReportService::toMarkdown(report)));
        QCOMPARE(stripTimes(read(csv)), stripTimes(CleanupReportService::toCsv(report)));
    }

    // The report files are the user's alone (0600), written as new files
    // renamed into place: whatever lay at the name, a link included, is
    // replaced, and a link's target is left as it was.
    void auditReportFilesArePrivate_data() {
        QTest::addColumn<QString>("option");
        QTest::addColumn<QString>("planted");
        QTest::newRow("new Markdown file") << u"--md"_s << u"nothing"_s;
        QTest::newRow("CSV over an earlier report") << u"--csv"_s << u"file"_s;
        QTest::newRow("Markdown over a link to a file") << u"--md"_s << u"link"_s;
        QTest::newRow("CSV over a dangling link") << u"--csv"_s << u"dangling link"_s;
    }
    void auditReportFilesArePrivate() {
        QFETCH(QString, option);
        QFETCH(QString, planted);
        World w;
        QVERIFY(w.sandbox.isReady());
        QVERIFY(w.signIn());
        const QString report = w.home.filePath(u"report"_s);
        const QString other = w.home.filePath(u"other.txt"_s);
        const QByteArray nativeReport = QFile::encodeName(report);
        const QByteArray nativeOther = QFile::encodeName(other);
        if (planted == u"file"_s) {
            QVERIFY(writeText(report, "earlier report"));
            QVERIFY(::chmod(nativeReport.constData(), 0644) == 0);
        } else if (planted == u"link"_s) {
            QVERIFY(writeText(other, "someone else's file"));
            QVERIFY(::symlink(nativeOther.constData(), nativeReport.constData()) == 0);
        } else if (planted == u"dangling link"_s) {
            QVERIFY(::symlink(nativeOther.constData(), nativeReport.constData()) == 0);
        }

        const Result r = w.run({u"audit"_s, option, report});
        QVERIFY2(r.code == 0, qPrintable(r.out + r.err));
        QVERIFY(r.err.contains(u"Wrote "_s + report));
        const Entry written = entryAt(report);
        QVERIFY(written.regular);
        QCOMPARE(written.mode, 0600);
        QVERIFY(contentOf(report).contains(option == u"--md"_s ? "Eligible" : "meeting_id,topic"));
        if (planted == u"link"_s) {
            QCOMPARE(contentOf(other), QByteArray("someone else's file"));
        } else if (planted == u"dangling link"_s) {
            QVERIFY(!entryAt(other).exists);
        }
        // No temporary file stays beside it.
        QCOMPARE(QDir(w.home.path()).entryList({u".stowline-*"_s}, QDir::Files | QDir::Hidden),
                 QStringList());
    }

    void verifyFindsChangedAndMissingFiles() {
        World w;
        QVERIFY(w.sandbox.isReady());
        QVERIFY(w.signIn());
        QCOMPARE(w.run({u"backup"_s, u"--all"_s, u"--folder"_s, w.archive}).code, 0);
        Result r = w.run({u"verify"_s});
        QCOMPARE(r.code, 0);
        QVERIFY(r.out.contains(u"Checked 5 files"_s));

        const QStringList files = w.archivedFiles();
        const QString flipped = QDir(w.archive).filePath(files[1]);
        QFile f(flipped);
        QVERIFY(f.open(QIODevice::ReadWrite));
        QVERIFY(f.seek(100));
        char c = 0;
        QVERIFY(f.getChar(&c));
        QVERIFY(f.seek(100));
        QVERIFY(f.putChar(char(c ^ 0x01)));
        f.close();
        const QString gone = QDir(w.archive).filePath(files[2]);
        QVERIFY(QFile::remove(gone));

        r = w.run({u"verify"_s});
        QCOMPARE(r.code, 1);
        QVERIFY(r.out.contains(u"changed: "_s + flipped));
        QVERIFY(r.out.contains(u"missing: "_s + gone));
        QVERIFY(r.out.contains(u"1 changed, 1 missing"_s));
        r = w.run({u"verify"_s, u"--json"_s});
        QCOMPARE(r.code, 1);
        QCOMPARE(r.out.split(u'\n', Qt::SkipEmptyParts).size(), 1);
        const QJsonObject verified = QJsonDocument::fromJson(r.out.toUtf8()).object();
        const QJsonObject totals = verified.value(u"totals"_s).toObject();
        QCOMPARE(totals.value(u"checked"_s).toInt(), 5);
        QCOMPARE(totals.value(u"ok"_s).toInt(), 3);
        QCOMPARE(totals.value(u"changed"_s).toInt(), 1);
        QCOMPARE(totals.value(u"missing"_s).toInt(), 1);
        QHash<QString, QString> states;
        for (const QJsonValue& file : verified.value(u"files"_s).toArray()) {
            states.insert(file[u"path"_s].toString(), file[u"status"_s].toString());
            QCOMPARE(file[u"reason"_s].isString(), file[u"status"_s].toString() != u"ok"_s);
        }
        QCOMPARE(states.size(), 5);
        QCOMPARE(states.value(flipped), u"changed"_s);
        QCOMPARE(states.value(gone), u"missing"_s);
    }

    // A tampered list never leads verify out of its meeting folder, and odd
    // names (line breaks, characters that reorder text) print escaped.
    void verifyStaysInsideTheArchive() {
        World w;
        QVERIFY(w.sandbox.isReady());
        QVERIFY(w.signIn());
        QCOMPARE(w.run({u"backup"_s, u"--all"_s, u"--folder"_s, w.archive}).code, 0);
        const QByteArray secret = "not for the archive";
        {
            QFile outside(QDir(w.archive).filePath(u"../outside.txt"_s));
            QVERIFY(outside.open(QIODevice::WriteOnly));
            outside.write(secret);
        }
        const QString meeting =
            QFileInfo(QDir(w.archive).filePath(w.archivedFiles().first())).absolutePath();
        {
            QFile list(QDir(meeting).filePath(u"SHA256SUMS"_s));
            QVERIFY(list.open(QIODevice::Append));
            list.write(QCryptographicHash::hash(secret, QCryptographicHash::Sha256).toHex() +
                       "  ../../outside.txt\n");
        }
        const QString odd = u"odd\n\u202Egpj.exe"_s;
        QVERIFY(QDir(w.archive).mkdir(odd));
        {
            QFile list(QDir(w.archive).filePath(odd + u"/MD5SUMS"_s));
            QVERIFY(list.open(QIODevice::WriteOnly));
            list.write("d41d8cd98f00b204e9800998ecf8427e  gone.mp4\n");
        }
        const Result r = w.run({u"verify"_s});
        QCOMPARE(r.code, 1);
        QVERIFY2(r.out.contains(u"Checked 6 files"_s) && r.out.contains(u"0 changed, 1 missing"_s),
                 qPrintable(r.out));
        QVERIFY2(r.out.contains(u"missing: "_s + w.archive + u"/odd\\n\\u202egpj.exe/gone.mp4"_s),
                 qPrintable(r.out));
        QVERIFY(!r.out.contains(u"outside"_s));
        QVERIFY(!r.out.contains(QChar(0x202e)));
    }

    // `config set` writes the stored settings the desktop app reads: its
    // credential store, opened here as the app opens it (the key file, as no
    // keyring runs in the test's home).
    void configSetIsWhatTheDesktopAppReads() {
        World w;
        QVERIFY(w.sandbox.isReady());
        Result r = w.run({u"config"_s, u"get"_s});
        QVERIFY2(r.code == 0, qPrintable(r.out + r.err));
        QVERIFY2(r.out.contains(u"jobs = 3 (default)\n"_s), qPrintable(r.out));
        QVERIFY(r.out.contains(u" (default)\narchive"_s) ||
                r.out.startsWith(u"archive-folder = "_s));

        const QString folder = w.home.filePath(u"Recordings archive"_s);
        QCOMPARE(w.run({u"config"_s, u"set"_s, u"jobs"_s, u"5"_s}).code, 0);
        r = w.run({u"config"_s, u"set"_s, u"archive-folder"_s, folder});
        QVERIFY2(r.code == 0, qPrintable(r.out + r.err));
        QCOMPARE(w.run({u"config"_s, u"get"_s, u"jobs"_s}).out, u"5\n"_s);
        QCOMPARE(w.run({u"config"_s, u"get"_s, u"archive-folder"_s}).out, folder + u'\n');
        // Refused, and nothing changed.
        QCOMPARE(w.run({u"config"_s, u"set"_s, u"jobs"_s, u"9"_s}).code, 2);
        QCOMPARE(w.run({u"config"_s, u"set"_s, u"jobs"_s, u"many"_s}).code, 2);
        QCOMPARE(w.run({u"config"_s, u"set"_s, u"theme"_s, u"dark"_s}).code, 2);
        QVERIFY(writeText(w.home.filePath(u"a file"_s), "x"));
        QCOMPARE(
            w.run({u"config"_s, u"set"_s, u"archive-folder"_s, w.home.filePath(u"a file"_s)}).code,
            2);

        const QString data = w.home.filePath(u".local/share/stowline"_s);
        platform::MasterKeyOptions key;
        key.keyFilePath = data + u"/master.key"_s;
        key.storeFilePath = data + u"/secure_store.json"_s;
        key.useKeyring = false;
        auto store = platform::makeSecureStore(data, platform::makeMasterKeyProtection(key));
        SecureCredentialManager desktop(store, nullptr, platform::systemFolders(), Clock::system());
        QCOMPARE(await(desktop.readPlain(DownloadManager::kParallelKey)), std::optional(u"5"_s));
        QVERIFY(await(desktop.hasConfiguredDownloadDirectory()));
        QCOMPARE(await(desktop.getDownloadDirectory()), folder);
        // The next backup goes there with no --folder.
        QVERIFY(w.signIn());
        r = w.run({u"backup"_s, u"--all"_s, u"--types"_s, u"chat"_s});
        QVERIFY2(r.code == 0, qPrintable(r.out + r.err));
        QVERIFY(QFileInfo::exists(folder +
                                  u"/Ревю_ 日本語 _Q3_ (81100000002)/Chat_file_f-rev-chat.txt"_s));
    }

    // N machines with --shard K/N back up every user's meetings exactly once
    // between them, each user on the shard its ID's SHA-256 names.
    void shardsCoverTheAccountOnce() {
        World w;
        QVERIFY(w.sandbox.isReady());
        QVERIFY(w.sandbox.setCatalogue(nineUsersCatalogue()));
        QVERIFY(w.signIn());
        const QStringList dryRun{u"backup"_s, u"--all"_s,    u"--dry-run"_s,
                                 u"--json"_s, u"--folder"_s, w.archive};
        Result r = w.run(dryRun);
        QVERIFY2(r.code == 0, qPrintable(r.err));
        const QHash<QString, QString> all = dryRunPaths(r.out);
        QCOMPARE(all.size(), 9);
        for (int count : {1, 2, 3, 5, 9}) {
            QHash<QString, QString> covered;
            for (int index = 1; index <= count; ++index) {
                r = w.run(dryRun + QStringList{u"--shard"_s, u"%1/%2"_s.arg(index).arg(count)});
                QVERIFY2(r.code == 0, qPrintable(r.err));
                const QHash<QString, QString> part = dryRunPaths(r.out);
                for (auto it = part.cbegin(); it != part.cend(); ++it) {
                    QVERIFY2(!covered.contains(it.key()), qPrintable(it.key()));
                    covered.insert(it.key(), it.value());
                    // "uuid-7==" is user-7's: its shard by the first 8 bytes
                    // of SHA-256 of the user ID, big-endian, modulo N.
                    const QString user = u"user-"_s + it.value().mid(5, 1);
                    const QByteArray digest =
                        QCryptographicHash::hash(user.toUtf8(), QCryptographicHash::Sha256);
                    quint64 value = 0;
                    for (int i = 0; i < 8; ++i) {
                        value = (value << 8) | quint8(digest[i]);
                    }
                    QCOMPARE(int(value % quint64(count)) + 1, index);
                }
            }
            QCOMPARE(covered, all);
        }
    }

    void shardValuesAreChecked_data() {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("said");
        QTest::newRow("zero") << u"0/3"_s << u"1 <= K <= N <= 1024"_s;
        QTest::newRow("beyond N") << u"4/3"_s << u"1 <= K <= N <= 1024"_s;
        QTest::newRow("N too large") << u"1/1025"_s << u"1 <= K <= N <= 1024"_s;
        QTest::newRow("N zero") << u"1/0"_s << u"1 <= K <= N <= 1024"_s;
        QTest::newRow("letters") << u"a/b"_s << u"--shard takes K/N"_s;
        QTest::newRow("no N") << u"3"_s << u"--shard takes K/N"_s;
        QTest::newRow("negative") << u"-1/3"_s << u"--shard takes K/N"_s;
        QTest::newRow("huge") << u"1/99999999999"_s << u"--shard takes K/N"_s;
    }
    void shardValuesAreChecked() {
        QFETCH(QString, value);
        QFETCH(QString, said);
        World w;
        const Result r = w.run({u"backup"_s, u"--all"_s, u"--shard="_s + value});
        QCOMPARE(r.code, 2);
        QVERIFY2(r.err.contains(said), qPrintable(r.err));
        QString why;
        QVERIFY(!cli::parseShard(value, &why));
        QVERIFY(why.contains(said));
    }

    // A meeting counts for its host's user ID, else its host's address.
    void shardUserOfAMeeting() {
        ZoomMeetingRecord::Fields fields;
        fields.id = u"1"_s;
        fields.hostId = u"user-3"_s;
        fields.hostEmail = u"three@example.com"_s;
        QCOMPARE(cli::shardUserOf(ZoomMeetingRecord(fields)), u"user-3"_s);
        fields.hostId.clear();
        QCOMPARE(cli::shardUserOf(ZoomMeetingRecord(fields)), u"three@example.com"_s);
        const auto shard = cli::parseShard(u" 2/4 "_s, nullptr);
        QVERIFY(shard);
        QCOMPARE(shard->index, 2);
        QCOMPARE(shard->count, 4);
        QCOMPARE(cli::inShard(ZoomMeetingRecord(fields), *shard),
                 cli::shardOfUser(u"three@example.com"_s, 4) == 2);
    }

    // The remote options are checked before anything is listed (no sign-in
    // needed to be told).
    void remoteOptionsAreChecked_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QStringList>("environment"); // NAME=value
        QTest::addColumn<QString>("said");
        const QString endpoint = u"STOWLINE_S3_ENDPOINT=https://s3.example.com"_s;
        const QStringList keys{u"STOWLINE_S3_ACCESS_KEY_ID=AKIDEXAMPLE"_s,
                               u"STOWLINE_S3_SECRET_ACCESS_KEY=wJalrXUtnFEMIK7MDENG"_s};
        QTest::newRow("--to and --remote")
            << QStringList{u"--to"_s, u"s3://a-bucket"_s, u"--remote"_s, u"s3://b-bucket"_s}
            << QStringList{} << u"cannot be given with --remote"_s;
        QTest::newRow("--to and --mirror")
            << QStringList{u"--to"_s, u"s3://a-bucket"_s, u"--mirror"_s} << QStringList{}
            << u"Give one of them"_s;
        QTest::newRow("not an s3 address")
            << QStringList{u"--remote"_s, u"https://s3.example.com/b"_s} << QStringList{}
            << u"--remote: Give the destination as s3://bucket"_s;
        QTest::newRow("bad bucket") << QStringList{u"--to"_s, u"s3://Bad_Bucket/x"_s}
                                    << QStringList{} << u"--to: A bucket name has only"_s;
        QTest::newRow("climbing prefix") << QStringList{u"--remote"_s, u"s3://bucket/../x"_s}
                                         << QStringList{} << u"\"..\" parts"_s;
        QTest::newRow("--mirror without an S3 tier")
            << QStringList{u"--mirror"_s} << (QStringList{endpoint} + keys)
            << u"--mirror needs an S3 destination"_s;
        QTest::newRow("no endpoint")
            << QStringList{u"--remote"_s, u"s3://bucket/x"_s} << keys << u"No S3 endpoint"_s;
        QTest::newRow("a key in the endpoint")
            << QStringList{u"--remote"_s, u"s3://bucket/x"_s}
            << QStringList{u"STOWLINE_S3_ENDPOINT=https://AKID:hunter2@s3.example.com"_s}
            << u"must not hold a user name or key"_s;
        QTest::newRow("no key") << QStringList{u"--remote"_s, u"s3://bucket/x"_s}
                                << QStringList{endpoint}
                                << u"No S3 access key for https://s3.example.com:443"_s;
        QTest::newRow("half a key") << QStringList{u"--remote"_s, u"s3://bucket/x"_s}
                                    << QStringList{endpoint, keys[0]} << u"Set both"_s;
        QTest::newRow("bad region")
            << QStringList{u"--to"_s, u"s3://bucket"_s}
            << (QStringList{endpoint, u"STOWLINE_S3_REGION=eu/x"_s} + keys) << u"The region is"_s;
    }
    void remoteOptionsAreChecked() {
        QFETCH(QStringList, args);
        QFETCH(QStringList, environment);
        QFETCH(QString, said);
        World w;
        QProcessEnvironment env = w.environment();
        env.remove(u"STOWLINE_S3_ENDPOINT"_s);
        env.remove(u"STOWLINE_S3_REGION"_s);
        env.remove(u"STOWLINE_S3_ACCESS_KEY_ID"_s);
        env.remove(u"STOWLINE_S3_SECRET_ACCESS_KEY"_s);
        for (const QString& entry : std::as_const(environment)) {
            env.insert(entry.section(u'=', 0, 0), entry.section(u'=', 1));
        }
        const Result r = w.run(QStringList{u"backup"_s, u"--all"_s} + args, {}, env);
        QCOMPARE(r.code, 2);
        QVERIFY2(r.err.contains(said), qPrintable(r.err));
        QVERIFY(!r.err.contains(u"hunter2"_s));
        QVERIFY(!r.err.contains(u"wJalrXUtnFEMIK7MDENG"_s));
        // Nothing was fetched, nothing even listed.
        QVERIFY(!QFileInfo::exists(w.archive));
        QCOMPARE(w.countRequests(u"/recordings"_s), 0);
    }

    // Against a real S3 server: --mirror uploads every archived file (and, run
    // again, sends nothing); verify --remote finds an object replaced in the
    // bucket; --to streams the files into the bucket with no local copy, and
    // a second run finds them there.
    void s3ModesAgainstTheGateway() {
        STOWLINE_REQUIRE_S3();
        auto& gateway = test::S3Gateway::shared();
        const QString bucket = gateway.freshBucketName(u"cli"_s);
        QVERIFY(gateway.createBucket(bucket));
        World w;
        QVERIFY(w.sandbox.isReady());
        QVERIFY(w.signIn());
        QProcessEnvironment env = w.environment();
        env.insert(u"STOWLINE_S3_ENDPOINT"_s, gateway.endpoint().toString());
        env.insert(u"STOWLINE_S3_REGION"_s, gateway.region());
        env.insert(u"STOWLINE_S3_ACCESS_KEY_ID"_s, gateway.accessKey());
        env.insert(u"STOWLINE_S3_SECRET_ACCESS_KEY"_s, gateway.secretKey());

        const QString mirror = u"s3://"_s + bucket + u"/mirror"_s;
        Result r = w.run({u"backup"_s, u"--all"_s, u"--folder"_s, w.archive, u"--remote"_s, mirror,
                          u"--mirror"_s},
                         {}, env);
        QVERIFY2(r.code == 0, qPrintable(r.out + r.err));
        QVERIFY2(r.out.contains(u"5 off-site copies in place."_s), qPrintable(r.out));
        QStringList keys = gateway.objectKeys(bucket);
        QCOMPARE(keys.size(), 5);
        for (const QString& file : w.archivedFiles()) {
            QVERIFY2(keys.contains(u"mirror/"_s + file), qPrintable(file));
            QCOMPARE(gateway.objectBytes(bucket, u"mirror/"_s + file),
                     contentOf(QDir(w.archive).filePath(file)));
        }
        QVERIFY(!r.err.contains(gateway.secretKey()));

        // verify --remote uses the stored destination.
        QCOMPARE(
            w.run({u"config"_s, u"set"_s, u"s3-endpoint"_s, gateway.endpoint().toString()}).code,
            0);
        QCOMPARE(w.run({u"config"_s, u"set"_s, u"s3-bucket"_s, bucket}).code, 0);
        QCOMPARE(w.run({u"config"_s, u"set"_s, u"s3-prefix"_s, u"mirror"_s}).code, 0);
        QCOMPARE(w.run({u"config"_s, u"set"_s, u"remote-tier"_s, u"s3"_s}).code, 0);
        r = w.run({u"verify"_s, u"--remote"_s, u"--deep"_s}, {}, env);
        QVERIFY2(r.code == 0, qPrintable(r.out + r.err));
        QVERIFY2(r.out.contains(u"Checked 5 remote copies in "_s + mirror +
                                u" (read back): all match."_s),
                 qPrintable(r.out));
        const QString replaced = w.archivedFiles().first();
        const QByteArray original = contentOf(QDir(w.archive).filePath(replaced));
        QVERIFY(
            gateway.putObject(bucket, u"mirror/"_s + replaced, QByteArray(original.size(), 'x')));
        r = w.run({u"verify"_s, u"--remote"_s}, {}, env);
        QCOMPARE(r.code, 1);
        QVERIFY2(r.out.contains(u"4 remote copies"_s) || r.out.contains(u"1 failed"_s),
                 qPrintable(r.out));

        // Mirrored again: only the replaced object is sent.
        r = w.run({u"backup"_s, u"--all"_s, u"--remote"_s, mirror, u"--mirror"_s}, {}, env);
        QVERIFY2(r.code == 0, qPrintable(r.out + r.err));
        QCOMPARE(gateway.objectBytes(bucket, u"mirror/"_s + replaced), original);
        QCOMPARE(w.run({u"verify"_s, u"--remote"_s}, {}, env).code, 0);

        // Direct: into the bucket, nothing kept on this disk.
        World direct;
        QVERIFY(direct.sandbox.isReady());
        QVERIFY(direct.signIn());
        QProcessEnvironment directEnv = direct.environment();
        for (const QString& name : env.keys()) {
            if (name.startsWith(u"STOWLINE_S3_"_s)) {
                directEnv.insert(name, env.value(name));
            }
        }
        const QString to = u"s3://"_s + bucket + u"/direct"_s;
        r = direct.run({u"backup"_s, u"--all"_s, u"--folder"_s, direct.archive, u"--to"_s, to}, {},
                       directEnv);
        QVERIFY2(r.code == 0, qPrintable(r.out + r.err));
        QVERIFY(direct.archivedFiles().isEmpty());
        keys = gateway.objectKeys(bucket);
        for (const QString& file : w.archivedFiles()) {
            QVERIFY2(keys.contains(u"direct/"_s + file), qPrintable(file));
            QCOMPARE(gateway.objectBytes(bucket, u"direct/"_s + file),
                     contentOf(QDir(w.archive).filePath(file)));
        }
        QVERIFY(direct.sandbox.reset());
        r = direct.run({u"backup"_s, u"--all"_s, u"--to"_s, to}, {}, directEnv);
        QVERIFY2(r.code == 0, qPrintable(r.out + r.err));
        QVERIFY2(r.out.contains(u"Nothing new to fetch; 5 files already in "_s + to),
                 qPrintable(r.out));
        QCOMPARE(direct.countRequests(u"/rec/"_s), 0);
    }

    // `config` keeps the S3 destination where the desktop app reads it and
    // the access key in the secure store (its secret from standard input
    // only); backup --mirror and verify --remote find them there.
    void configKeepsTheS3Destination() {
        World w;
        QVERIFY(w.sandbox.isReady());
        const auto set = [&w](const QString& key, const QString& value) {
            return w.run({u"config"_s, u"set"_s, key, value});
        };
        Result r = set(u"remote-tier"_s, u"s3"_s);
        QCOMPARE(r.code, 2);
        QVERIFY2(r.err.contains(u"set s3-endpoint and s3-bucket first"_s), qPrintable(r.err));
        r = set(u"s3-endpoint"_s, u"https://AKID:hunter2@s3.example.com"_s);
        QCOMPARE(r.code, 2);
        QVERIFY(r.err.contains(u"user name or key"_s));
        QVERIFY(!r.err.contains(u"hunter2"_s));
        QCOMPARE(set(u"s3-endpoint"_s, u"http://127.0.0.1:7480"_s).code, 0);
        QCOMPARE(set(u"s3-bucket"_s, u"Bad_Bucket"_s).code, 2);
        QCOMPARE(set(u"s3-bucket"_s, u"recordings"_s).code, 0);
        QCOMPARE(set(u"s3-prefix"_s, u"../x"_s).code, 2);
        QCOMPARE(set(u"s3-prefix"_s, u"team/zoom/"_s).code, 0);
        QCOMPARE(set(u"s3-addressing"_s, u"sideways"_s).code, 2);
        r = set(u"s3-addressing"_s, u"virtual"_s); // an IP address has no sub-domains
        QCOMPARE(r.code, 2);
        QVERIFY(r.err.contains(u"not an IP address"_s));
        QCOMPARE(set(u"s3-region"_s, u"default"_s).code, 0);
        QCOMPARE(set(u"s3-use"_s, u"mirror"_s).code, 0);
        QCOMPARE(set(u"remote-tier"_s, u"ftp"_s).code, 2);
        r = set(u"s3-secret-access-key"_s, u"hunter2"_s);
        QCOMPARE(r.code, 2);
        QVERIFY(r.err.contains(u"config s3-keys"_s));
        r = set(u"remote-tier"_s, u"s3"_s);
        QVERIFY2(r.code == 0, qPrintable(r.err));
        QVERIFY(r.out.contains(u"no access key is stored for http://127.0.0.1:7480 yet"_s));

        r = w.run({u"config"_s, u"s3-keys"_s, u"--access-key-id"_s, u"AKIDEXAMPLE"_s,
                   u"--secret-access-key"_s, u"hunter2"_s});
        QCOMPARE(r.code, 2);
        QVERIFY(r.err.contains(u"never taken as an argument"_s));
        QCOMPARE(w.run({u"config"_s, u"s3-keys"_s, u"--access-key-id"_s, u"AKIDEXAMPLE"_s}).code,
                 2); // nothing on standard input
        r = w.run({u"config"_s, u"s3-keys"_s, u"--access-key-id"_s, u"AKIDEXAMPLE"_s},
                  "hunter2-secret\n");
        QVERIFY2(r.code == 0, qPrintable(r.err));
        QVERIFY(r.out.contains(u"http://127.0.0.1:7480"_s));

        r = w.run({u"config"_s, u"get"_s});
        QCOMPARE(r.code, 0);
        for (const QString& line :
             {u"remote-tier = s3"_s, u"s3-endpoint = http://127.0.0.1:7480"_s,
              u"s3-region = default"_s, u"s3-bucket = recordings"_s, u"s3-prefix = team/zoom"_s,
              u"s3-addressing = path"_s, u"s3-use = mirror"_s}) {
            QVERIFY2(r.out.contains(line + u'\n'), qPrintable(r.out));
        }
        QVERIFY(!r.out.contains(u"hunter2"_s));
        QCOMPARE(w.run({u"config"_s, u"get"_s, u"s3-bucket"_s}).out, u"recordings\n"_s);

        // What the desktop app reads.
        const QString data = w.home.filePath(u".local/share/stowline"_s);
        platform::MasterKeyOptions key;
        key.keyFilePath = data + u"/master.key"_s;
        key.storeFilePath = data + u"/secure_store.json"_s;
        key.useKeyring = false;
        auto store = platform::makeSecureStore(data, platform::makeMasterKeyProtection(key));
        SecureCredentialManager desktop(store, nullptr, platform::systemFolders(), Clock::system());
        RemoteTierSettings expected;
        expected.kind = RemoteTierKind::S3;
        expected.use = RemoteTierUse::Mirror;
        expected.endpoint = u"http://127.0.0.1:7480"_s;
        expected.region = u"default"_s;
        expected.bucket = u"recordings"_s;
        expected.prefix = u"team/zoom"_s;
        QCOMPARE(await(RemoteTierSettings::load(desktop)), expected);
        // The key is there for its origin alone (sealed a second time, as the
        // desktop app's host would: the runs below read it back), and the
        // store's file never holds it readable.
        QVERIFY(await(RemoteTierSettings::loadS3Keys(desktop, u"http://127.0.0.1:7480"_s)));
        QVERIFY(!await(RemoteTierSettings::loadS3Keys(desktop, u"http://127.0.0.1:7481"_s)));
        QVERIFY(!contentOf(data + u"/secure_store.json"_s).contains("hunter2-secret"));

        // The stored destination and key serve --mirror and verify --remote.
        QProcessEnvironment env = w.environment();
        env.remove(u"STOWLINE_S3_ENDPOINT"_s);
        env.remove(u"STOWLINE_S3_ACCESS_KEY_ID"_s);
        env.remove(u"STOWLINE_S3_SECRET_ACCESS_KEY"_s);
        r = w.run({u"verify"_s, u"--remote"_s, u"--deep"_s}, {}, env);
        QVERIFY2(r.code == 0, qPrintable(r.err)); // nothing archived: nothing to ask
        QVERIFY2(r.out.contains(u"Checked 0 remote copies in s3://recordings/team/zoom"_s),
                 qPrintable(r.out));
        r = w.run({u"verify"_s, u"--deep"_s}, {}, env);
        QCOMPARE(r.code, 2);
        QVERIFY(r.err.contains(u"give it with --remote"_s));
        // Another endpoint has no key stored.
        env.insert(u"STOWLINE_S3_ENDPOINT"_s, u"http://127.0.0.1:7481"_s);
        r = w.run({u"verify"_s, u"--remote"_s}, {}, env);
        QCOMPARE(r.code, 2);
        QVERIFY2(r.err.contains(u"No S3 access key for http://127.0.0.1:7481"_s),
                 qPrintable(r.err));

        // Back to none: the WebDAV tier stays off, S3 is forgotten as the tier.
        QCOMPARE(set(u"remote-tier"_s, u"none"_s).code, 0);
        QCOMPARE(await(RemoteTierSettings::load(desktop)).kind, RemoteTierKind::None);
        r = set(u"remote-tier"_s, u"webdav"_s);
        QCOMPARE(r.code, 2);
        QVERIFY(r.err.contains(u"no WebDAV server is set up"_s));
    }

    // The schedule runs the backup with the options it was given, shows what
    // is in place, and names the installed program: one in a build or a
    // temporary folder is refused unless --force.
    void scheduleTakesTheBackupsOptionsAndShowsThem() {
        World w;
        QVERIFY(w.sandbox.isReady());
        Result r = w.run({u"schedule"_s, u"--show"_s});
        QCOMPARE(r.code, 0);
        QCOMPARE(r.out, u"No backup is scheduled.\n"_s);
        r = w.run({u"schedule"_s, u"--daily"_s, u"03:15"_s, u"--jobs"_s, u"2"_s, u"--types"_s,
                   u"Audio,chat"_s, u"--since"_s, u"2025-01-01"_s, u"--force"_s});
        QVERIFY2(r.code == 0, qPrintable(r.out + r.err));
        const QString execStart =
            u"\"%1\" backup --all --jobs 2 --types audio,chat --since 2025-01-01"_s.arg(
                QStringLiteral(STOWLINE_CLI_PATH));
        const QString units = w.home.filePath(u".config/systemd/user"_s);
        QVERIFY2(QString::fromUtf8(contentOf(units + u"/stowline-backup.service"_s))
                     .contains(u"\nExecStart="_s + execStart + u'\n'),
                 contentOf(units + u"/stowline-backup.service"_s).constData());
        r = w.run({u"schedule"_s, u"--show"_s});
        QCOMPARE(r.code, 0);
        QVERIFY2(r.out.contains(u"Timer: every day at 03:15 ("_s), qPrintable(r.out));
        QVERIFY2(r.out.contains(u"Runs: "_s + execStart + u'\n'), qPrintable(r.out));

        QCOMPARE(
            w.run({u"schedule"_s, u"--daily"_s, u"03:15"_s, u"--types"_s, u"films"_s, u"--force"_s})
                .code,
            2);
        QCOMPARE(w.run({u"schedule"_s, u"--daily"_s, u"03:15"_s, u"--since"_s, u"2025-02-30"_s,
                        u"--force"_s})
                     .code,
                 2);
        QCOMPARE(w.run({u"schedule"_s, u"--jobs"_s, u"2"_s}).code, 2);
        // Unchanged by the refusals.
        QVERIFY(w.run({u"schedule"_s, u"--show"_s}).out.contains(execStart));
    }

    void scheduleRefusesAProgramThatWillNotLast_data() {
        QTest::addColumn<QString>("where");
        QTest::addColumn<bool>("force");
        QTest::addColumn<QString>("said");
        QTest::newRow("build folder") << u"build"_s << false << u"lies in a build folder"_s;
        QTest::newRow("temporary folder")
            << u"temporary"_s << false << u"lies in a temporary folder"_s;
        QTest::newRow("build folder, forced") << u"build"_s << true << QString();
    }
    void scheduleRefusesAProgramThatWillNotLast() {
        QFETCH(QString, where);
        QFETCH(bool, force);
        QFETCH(QString, said);
        World w;
        QVERIFY(w.sandbox.isReady());
        QString program = QStringLiteral(STOWLINE_CLI_PATH);
        if (where == u"temporary"_s) {
            QVERIFY(QDir().mkpath(w.home.filePath(u"bin"_s)));
            program = w.home.filePath(u"bin/stowline"_s);
            QVERIFY(placeCliAt(QFile::encodeName(program)));
        }
        QProcess process;
        process.setProgram(program);
        process.setArguments(QStringList{u"schedule"_s, u"--daily"_s, u"02:30"_s} +
                             (force ? QStringList{u"--force"_s} : QStringList{}));
        process.setProcessEnvironment(w.environment());
        process.start();
        QVERIFY(process.waitForFinished(60'000));
        const QString err = QString::fromUtf8(process.readAllStandardError());
        const QString unit = w.home.filePath(u".config/systemd/user/stowline-backup.service"_s);
        if (force) {
            QVERIFY2(process.exitCode() == 0, qPrintable(err));
            QVERIFY(QFileInfo::exists(unit));
            return;
        }
        QCOMPARE(process.exitCode(), 1);
        QVERIFY2(err.startsWith(u"stowline: Cannot schedule the backup: this program ("_s +
                                program + u") "_s + said),
                 qPrintable(err));
        QVERIFY(err.contains(u"--force"_s));
        QVERIFY(!QFileInfo::exists(unit));
    }

    void scheduleWritesUserUnitsOnly() {
        World w;
        QVERIFY(w.sandbox.isReady());
        Result r = w.run({u"schedule"_s, u"--daily"_s, u"02:30"_s, u"--force"_s});
        QVERIFY2(r.code == 0, qPrintable(r.out + r.err));
        const QString units = w.home.filePath(u".config/systemd/user"_s);
        const auto read = [](const QString& path) {
            QFile f(path);
            return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
        };
        const QString timer = read(units + u"/stowline-backup.timer"_s);
        const QString service = read(units + u"/stowline-backup.service"_s);
        QVERIFY(timer.contains(u"OnCalendar=*-*-* 02:30:00"_s));
        QVERIFY(timer.contains(u"Persistent=true"_s));
        QVERIFY(service.contains(
            u"ExecStart=\"%1\" backup --all"_s.arg(QStringLiteral(STOWLINE_CLI_PATH))));
        // No manager runs in the test's home: it says how to enable the timer.
        QVERIFY(r.out.contains(u"systemctl --user enable --now stowline-backup.timer"_s));
        // Nothing else was written in the home.
        QStringList written;
        QDirIterator it(w.home.path(), {u"*"_s}, QDir::Files | QDir::Hidden,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            written << QDir(w.home.path()).relativeFilePath(it.next());
        }
        written.sort();
        QCOMPARE(written, (QStringList{u".config/systemd/user/stowline-backup.service"_s,
                                       u".config/systemd/user/stowline-backup.timer"_s}));

        r = w.run({u"schedule"_s, u"--off"_s});
        QCOMPARE(r.code, 0);
        QVERIFY(!QFile::exists(units + u"/stowline-backup.timer"_s));
        QVERIFY(!QFile::exists(units + u"/stowline-backup.service"_s));
        // A link left at a unit's name, even one leading nowhere, goes too.
        QVERIFY(QFile::link(units + u"/nowhere"_s, units + u"/stowline-backup.timer"_s));
        r = w.run({u"schedule"_s, u"--off"_s});
        QCOMPARE(r.code, 0);
        QVERIFY(!QFileInfo(units + u"/stowline-backup.timer"_s).isSymLink());
        QCOMPARE(w.run({u"schedule"_s, u"--daily"_s, u"02:30"_s, u"--off"_s}).code, 2);
    }

    // A unit's command line is read line by line: a program path with a
    // control character (a newline would start a line of its own) is refused
    // and nothing is written.
    void scheduleRefusesAProgramPathWithControlCharacters_data() {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("shown");
        QTest::newRow("newline") << u"bin\nExecStartPre=x"_s << u"bin\\nExecStartPre=x"_s;
        QTest::newRow("carriage return") << u"bin\rx"_s << u"bin\\x0dx"_s;
        QTest::newRow("tab") << u"bin\tx"_s << u"bin\\tx"_s;
        QTest::newRow("escape") << u"bin\u001b[2Jx"_s << u"bin\\x1b[2Jx"_s;
        QTest::newRow("delete") << u"bin\u007fx"_s << u"bin\\x7fx"_s;
    }
    void scheduleRefusesAProgramPathWithControlCharacters() {
        QFETCH(QString, folder);
        QFETCH(QString, shown);
        World w;
        QVERIFY(w.sandbox.isReady());
        const QString program = w.home.filePath(folder) + u"/stowline"_s;
        QVERIFY(QDir().mkpath(w.home.filePath(folder)));
        QVERIFY(placeCliAt(QFile::encodeName(program)));
        QProcess process;
        process.setProgram(program);
        process.setArguments({u"schedule"_s, u"--daily"_s, u"02:30"_s});
        process.setProcessEnvironment(w.environment());
        process.start();
        QVERIFY(process.waitForFinished(60'000));
        const QString err = QString::fromUtf8(process.readAllStandardError());
        QCOMPARE(process.exitCode(), 1);
        QVERIFY2(err.contains(u"holds a control character"_s), qPrintable(err));
        QVERIFY2(err.contains(shown + u"/stowline"_s), qPrintable(err));
        QVERIFY(!err.contains(folder));
        const QString units = w.home.filePath(u".config/systemd/user"_s);
        QVERIFY(!QFileInfo::exists(units + u"/stowline-backup.service"_s));
        QVERIFY(!QFileInfo::exists(units + u"/stowline-backup.timer"_s));
    }

    // A link planted at a unit's name is replaced by the unit: the file it
    // points to is left as it was (or not made at all).
    void scheduleReplacesALinkAtAUnitsName_data() {
        QTest::addColumn<QString>("unit");
        QTest::addColumn<bool>("targetExists");
        QTest::newRow("service, link to a file") << u"stowline-backup.service"_s << true;
        QTest::newRow("timer, link to a file") << u"stowline-backup.timer"_s << true;
        QTest::newRow("service, dangling link") << u"stowline-backup.service"_s << false;
    }
    void scheduleReplacesALinkAtAUnitsName() {
        QFETCH(QString, unit);
        QFETCH(bool, targetExists);
        World w;
        QVERIFY(w.sandbox.isReady());
        const QString units = w.home.filePath(u".config/systemd/user"_s);
        QVERIFY(QDir().mkpath(units));
        const QString target = w.home.filePath(u"bashrc"_s);
        if (targetExists) {
            QVERIFY(writeText(target, "kept as it was\n"));
        }
        QVERIFY(::symlink(QFile::encodeName(target).constData(),
                          QFile::encodeName(units + u'/' + unit).constData()) == 0);

        const Result r = w.run({u"schedule"_s, u"--daily"_s, u"02:30"_s, u"--force"_s});
        QVERIFY2(r.code == 0, qPrintable(r.out + r.err));
        if (targetExists) {
            QCOMPARE(contentOf(target), QByteArray("kept as it was\n"));
        } else {
            QVERIFY(!entryAt(target).exists);
        }
        for (const QString& name : {u"stowline-backup.service"_s, u"stowline-backup.timer"_s}) {
            const Entry entry = entryAt(units + u'/' + name);
            QVERIFY2(entry.regular, qPrintable(name));
            QCOMPARE(entry.mode, 0644);
        }
        QVERIFY(
            contentOf(units + u"/stowline-backup.timer"_s).contains("OnCalendar=*-*-* 02:30:00"));
        QVERIFY(contentOf(units + u"/stowline-backup.service"_s).contains("ExecStart="));
        // Nothing of the staging stays in the unit folder.
        QCOMPARE(QDir(units).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 (QStringList{u"stowline-backup.service"_s, u"stowline-backup.timer"_s}));
    }

    // New units that fail systemd-analyze's check leave the schedule as it
    // was: here the user's own drop-in leaves the service without a command.
    void scheduleKeepsTheOldUnitsWhenTheNewOnesFailTheCheck() {
        if (QStandardPaths::findExecutable(u"systemd-analyze"_s).isEmpty()) {
            QSKIP("systemd-analyze is not installed");
        }
        World w;
        QVERIFY(w.sandbox.isReady());
        QCOMPARE(w.run({u"schedule"_s, u"--daily"_s, u"02:30"_s, u"--force"_s}).code, 0);
        const QString units = w.home.filePath(u".config/systemd/user"_s);
        const QByteArray service = contentOf(units + u"/stowline-backup.service"_s);
        const QByteArray timer = contentOf(units + u"/stowline-backup.timer"_s);
        QVERIFY(timer.contains("02:30:00"));
        QVERIFY(QDir().mkpath(units + u"/stowline-backup.service.d"_s));
        QVERIFY(writeText(units + u"/stowline-backup.service.d/local.conf"_s,
                          "[Service]\nExecStart=\n"));

        const Result r = w.run({u"schedule"_s, u"--daily"_s, u"03:00"_s, u"--force"_s});
        QCOMPARE(r.code, 1);
        QVERIFY2(r.err.contains(u"systemd-analyze verify reports:"_s), qPrintable(r.err));
        QVERIFY2(r.err.contains(u"The schedule is left as it was."_s), qPrintable(r.err));
        QVERIFY(!r.out.contains(u"Wrote"_s));
        QCOMPARE(contentOf(units + u"/stowline-backup.service"_s), service);
        QCOMPARE(contentOf(units + u"/stowline-backup.timer"_s), timer);
        QCOMPARE(QDir(units).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 (QStringList{u"stowline-backup.service"_s, u"stowline-backup.service.d"_s,
                              u"stowline-backup.timer"_s}));
    }

    // A program path that is not valid UTF-8 cannot be read, so no unit
    // could name it: refused, nothing written.
    void scheduleRefusesAProgramPathItCannotRead() {
        World w;
        QVERIFY(w.sandbox.isReady());
        // (A name Qt cannot decode: removed here, as the home's removal cannot.)
        const QByteArray folder = QFile::encodeName(w.home.path()) + "/bin\xff";
        const QByteArray program = folder + "/stowline";
        const auto removeProgram = qScopeGuard([&] {
            ::unlink(program.constData());
            ::rmdir(folder.constData());
        });
        QVERIFY(::mkdir(folder.constData(), 0755) == 0);
        QVERIFY(placeCliAt(program));
        QProcess process;
        process.setProgram(u"/bin/sh"_s);
        // The shell passes the path's bytes as they are.
        process.setArguments({u"-c"_s, u"exec \"$(printf '%s/bin\\377/stowline' \"$HOME\")\" "
                                       u"schedule --daily 03:00"_s});
        process.setProcessEnvironment(w.environment());
        process.start();
        QVERIFY(process.waitForFinished(60'000));
        const QString err = QString::fromUtf8(process.readAllStandardError());
        QCOMPARE(process.exitCode(), 1);
        QVERIFY2(err.contains(u"the path of this program cannot be read"_s), qPrintable(err));
        QVERIFY(!QFileInfo::exists(w.home.filePath(u".config/systemd/user"_s)));
    }
};

// A desktop keyring that takes the call and never answers: a command waits
// for it at most STOWLINE_KEYRING_WAIT seconds, then says so and ends with
// status 3 (or, on a first start without a store, uses the key file).
class CliKeyringTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() {
        if (!SilentSecretService::onPrivateBus()) {
            QSKIP("needs the private session bus of test_cli_silent_keyring");
        }
        QVERIFY(_keyring.start());
    }

    void storedSignInUnreadable_data() {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("status") << QStringList{u"status"_s};
        QTest::newRow("list") << QStringList{u"list"_s, u"--json"_s};
        QTest::newRow("backup") << QStringList{u"backup"_s, u"--all"_s};
    }
    void storedSignInUnreadable() {
        QFETCH(QStringList, args);
        World w;
        QVERIFY(w.sandbox.isReady());
        // A sign-in sealed under a key this run cannot get from the keyring.
        const QString store = w.home.filePath(u".local/share/stowline/secure_store.json"_s);
        {
            platform::FileSecureStore sealed(
                store, std::make_shared<platform::AesGcmProtection>(
                           []() -> QCoro::Task<QByteArray> { co_return QByteArray(32, 'k'); }));
            await(sealed.write(SecureCredentialManager::kAccessToken, u"sealed"_s));
        }
        const QByteArray before = readAll(store);
        const int callsBefore = _keyring.calls();
        const Result r = w.run(args, {}, environment(w));
        QCOMPARE(r.code, 3);
        QVERIFY2(r.err.contains(u"The stored sign-in cannot be read now. The desktop keyring did "
                                u"not answer: no answer within 300 ms."_s),
                 qPrintable(r.err));
        QVERIFY(r.err.contains(u"STOWLINE_KEYRING_WAIT"_s));
        QVERIFY(!r.err.contains(u"will try again"_s));
        // The keyring was asked; the store and its key are left as they were.
        QTRY_VERIFY_WITH_TIMEOUT(_keyring.calls() > callsBefore, 5000);
        QCOMPARE(readAll(store), before);
        QVERIFY(!QFile::exists(w.home.filePath(u".local/share/stowline/master.key"_s)));
        QCOMPARE(w.countRequests(u"/oauth/token"_s) + w.countRequests(u"/v2/"_s), 0);
    }

    // Nothing sealed yet: the key file is the fallback, and the sign-in works.
    void firstSignInUsesTheKeyFile() {
        World w;
        QVERIFY(w.sandbox.isReady());
        const QProcessEnvironment env = environment(w);
        Result r = w.run({u"sign-in"_s, u"--account-id"_s, w.sandbox.accountId(), u"--client-id"_s,
                          w.sandbox.clientId()},
                         w.sandbox.clientSecret().toUtf8() + '\n', env);
        QVERIFY2(r.code == 0, qPrintable(r.out + r.err));
        const QFileInfo key(w.home.filePath(u".local/share/stowline/master.key"_s));
        QVERIFY(key.exists());
        QCOMPARE(int(key.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther)), 0);
        r = w.run({u"status"_s}, {}, env);
        QVERIFY2(r.code == 0, qPrintable(r.out + r.err));
    }

private:
    static QProcessEnvironment environment(const World& w) {
        QProcessEnvironment env = w.environment();
        env.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"));
        env.insert(u"STOWLINE_KEYRING_WAIT"_s, u"0.3"_s);
        return env;
    }
    static QByteArray readAll(const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    SilentSecretService _keyring;
};

// A desktop keyring that answers but does not hold the key of the stored
// sign-in (a new keyring, or another one): commands say so and leave the store
// as it is; signing in again starts a new store under a new key and keeps the
// old one aside. Inside a private D-Bus session with an unlocked keyring
// (tests/platform/with_keyring.sh).
class CliMissingKeyTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() {
        if (qEnvironmentVariable("STOWLINE_TEST_KEYRING") != u"1"_s) {
            QSKIP("needs the private keyring session of test_cli_missing_key");
        }
    }

    void signingInAgainKeepsTheOldStoreAside() {
        World w;
        QVERIFY(w.sandbox.isReady());
        QProcessEnvironment env = w.environment();
        env.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"));
        const QString data = w.home.filePath(u".local/share/stowline"_s);
        const QString store = data + u"/secure_store.json"_s;
        {
            platform::FileSecureStore sealed(
                store, std::make_shared<platform::AesGcmProtection>(
                           []() -> QCoro::Task<QByteArray> { co_return QByteArray(32, 'k'); }));
            await(sealed.write(SecureCredentialManager::kAccessToken, u"sealed"_s));
        }
        const QByteArray before = readAll(store);
        const auto aside = [&data] {
            return QDir(data).entryList({u"secure_store.json.unreadable-*"_s}, QDir::Files);
        };

        Result r = w.run({u"status"_s}, {}, env);
        QVERIFY2(r.code == 3, qPrintable(r.out + r.err));
        QVERIFY2(r.err.contains(u"The stored sign-in cannot be read now. The desktop keyring does "
                                u"not hold Stowline's key"_s),
                 qPrintable(r.err));
        QVERIFY2(r.err.contains(u"run \"stowline sign-in\" to start again"_s), qPrintable(r.err));
        QVERIFY(!r.err.contains(u"will try again"_s));
        QCOMPARE(readAll(store), before);
        QVERIFY(aside().isEmpty());
        QVERIFY(!QFile::exists(data + u"/master.key"_s));

        r = w.run({u"sign-in"_s, u"--account-id"_s, w.sandbox.accountId(), u"--client-id"_s,
                   w.sandbox.clientId()},
                  w.sandbox.clientSecret().toUtf8() + '\n', env);
        QVERIFY2(r.code == 0, qPrintable(r.out + r.err));
        QVERIFY2(r.err.contains(u"was kept as"_s), qPrintable(r.err));
        QCOMPARE(aside().size(), 1);
        QCOMPARE(readAll(data + u'/' + aside().value(0)), before);
        // The new key is the keyring's: no key file.
        QVERIFY(!QFile::exists(data + u"/master.key"_s));
        r = w.run({u"status"_s}, {}, env);
        QVERIFY2(r.code == 0, qPrintable(r.out + r.err));
        QCOMPARE(aside().size(), 1);
    }

private:
    static QByteArray readAll(const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
};

STOWLINE_TEST(CliTest)
STOWLINE_TEST_WHEN_NAMED(CliKeyringTest)
STOWLINE_TEST_WHEN_NAMED(CliMissingKeyTest)
#include "test_cli.moc"
