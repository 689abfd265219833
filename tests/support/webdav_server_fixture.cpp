#include "webdav_server_fixture.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QtDebug>

#include <grp.h>
#include <pwd.h>
#include <signal.h>
#ifdef Q_OS_LINUX
#include <sys/prctl.h>
#endif
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace stowline::test {

namespace {
// More than one try, because another process can take the port between freePort() and the server's
// own bind.
constexpr int kStartAttempts = 3;
// Applies twice in one try: to launching the program and then, counted afresh, to the wait for its
// port.
constexpr int kStartTimeoutMs = 20000;
constexpr int kStopTimeoutMs = 10000;

const QString kApache = QStringLiteral("/usr/sbin/apache2");
const QString kApacheModules = QStringLiteral("/usr/lib/apache2/modules");
const QString kNginx = QStringLiteral("/usr/sbin/nginx");
const QString kNginxDavExt = QStringLiteral("/usr/lib/nginx/modules/ngx_http_dav_ext_module.so");
const QString kRealm = QStringLiteral("stowline");
// Apache drops to this user when started as root (it refuses to serve as root).
const char* const kServerUser = "www-data";

bool runningAsRoot() {
    return ::geteuid() == 0;
}

// The preferred path wins, then the first match in PATH order. The fixed path matters because
// /usr/sbin is often not in an ordinary user's PATH. An empty result means not found, which
// callers report as not installed.
QString findProgram(const QString& preferred, const QString& name) {
    if (QFileInfo(preferred).isExecutable()) {
        return preferred;
    }
    for (const QString& dir :
         qEnvironmentVariable("PATH").split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        const QString candidate = dir + QLatin1Char('/') + name;
        if (QFileInfo(candidate).isExecutable()) {
            return candidate;
        }
    }
    return {};
}

// Listening on port 0 makes the system choose a free port. The probe closes on return, so the
// number is free but not reserved. 0 stands for failure.
quint16 freePort() {
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0)) {
        return 0;
    }
    return probe.serverPort();
}

// True only when the file opened, every byte was taken and the flush worked. Empty bytes succeed
// as well and leave an empty file; an existing file is replaced.
bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(bytes) == bytes.size() && file.flush();
}

// A missing file reads as empty text, so callers can ask for logs that this kind of server does
// not write.
QString readText(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}
} // namespace

QString WebDavServer::kindName(Kind kind) {
    switch (kind) {
    case Kind::ApacheBasic:
        return QStringLiteral("Apache (Basic)");
    case Kind::ApacheDigest:
        return QStringLiteral("Apache (Digest)");
    case Kind::Nginx:
        return QStringLiteral("nginx");
    case Kind::Rclone:
        return QStringLiteral("rclone");
    case Kind::Lighttpd:
        return QStringLiteral("lighttpd");
    }
    return {};
}

WebDavServer::WebDavServer(Kind kind)
    : _kind(kind) {
    // Directly under /tmp and open to all: the server may run as another user,
    // and the test's own temporary folder is private.
    QByteArray pattern = QByteArrayLiteral("/tmp/stowline-webdav-XXXXXX");
    // mkdtemp fills in the X's in place, so pattern holds the real path afterwards. On failure
    // _root stays empty and the destructor removes nothing.
    if (!::mkdtemp(pattern.data())) {
        fail(QStringLiteral("cannot create a folder under /tmp"));
        return;
    }
    _root = QString::fromLocal8Bit(pattern);
    ::chmod(pattern.constData(), 0755);
    _dataDir = _root + QStringLiteral("/data");
    if (!QDir().mkpath(_dataDir)) {
        fail(QStringLiteral("cannot create the data folder"));
        return;
    }

    for (int attempt = 0; attempt < kStartAttempts && !_ready; ++attempt) {
        if (!start()) {
            // Another try cannot help when a program or module is not installed. This returns
            // without a warning and leaves the reason for the test to show.
            if (_missing) {
                return;
            }
            // A failed start can leave its process running. It has to end before the next try,
            // which writes to the same folder and replaces _process.
            stop();
        }
    }
    if (!_ready) {
        qWarning().noquote() << kindName(_kind) << "did not start:" << _reason << '\n' << logs();
    }
}

WebDavServer::~WebDavServer() {
    stop();
    // Set STOWLINE_KEEP_WEBDAV to a non-empty value to keep the configuration, logs and data for a
    // look after the run.
    if (!_root.isEmpty() && qEnvironmentVariableIsEmpty("STOWLINE_KEEP_WEBDAV")) {
        QDir(_root).removeRecursively();
    }
}

void WebDavServer::fail(const QString& reason, bool missing) {
    _ready = false;
    _reason = reason;
    _missing = missing;
}

// Needed only for Apache started as root, which serves as kServerUser and could not write to
// folders made by root. The other kinds run as the test's own user. Only the given path changes
// owner, not what lies below it, so callers pass each new folder and file. A failed change is a
// warning, not an error.
void WebDavServer::giveToServerUser(const QString& path) const {
    if ((_kind != Kind::ApacheBasic && _kind != Kind::ApacheDigest) || !runningAsRoot()) {
        return;
    }
    if (const passwd* user = ::getpwnam(kServerUser)) {
        if (::chown(QFile::encodeName(path).constData(), user->pw_uid, user->pw_gid) != 0) {
            qWarning("cannot hand %s to %s", qPrintable(path), kServerUser);
        }
    }
}

// Makes the password file for Basic logins, used by Apache, nginx and lighttpd. The -c option
// rewrites an existing file, so a second try starts afresh. The file is made readable to all
// because Apache may read it as another user.
bool WebDavServer::writeHtpasswd(const QString& path) {
    const QString htpasswd =
        findProgram(QStringLiteral("/usr/bin/htpasswd"), QStringLiteral("htpasswd"));
    if (htpasswd.isEmpty()) {
        fail(QStringLiteral("htpasswd (apache2-utils) is not installed"), true);
        return false;
    }
    QProcess tool;
    tool.start(htpasswd, {QStringLiteral("-b"), QStringLiteral("-c"), path, kUser, kPassword});
    if (!tool.waitForFinished(10000) || tool.exitStatus() != QProcess::NormalExit ||
        tool.exitCode() != 0) {
        fail(QStringLiteral("htpasswd failed: ") +
             QString::fromLocal8Bit(tool.readAllStandardError()));
        return false;
    }
    ::chmod(QFile::encodeName(path).constData(), 0644);
    return true;
}

// Checks the program and modules first, then writes the password file, then the configuration. It
// uses _port, so start() must have chosen one before. The result is the file in _root and the
// command line in _arguments.
bool WebDavServer::writeApacheConfig() {
    _program = kApache;
    if (!QFileInfo(_program).isExecutable()) {
        fail(QStringLiteral("apache2 is not installed"), true);
        return false;
    }
    // Both login modules are loaded whichever kind runs; the AuthType line further down picks one.
    // The names serve twice: dav_fs becomes dav_fs_module and mod_dav_fs.so.
    const QStringList modules{
        QStringLiteral("mpm_prefork"), QStringLiteral("authn_core"), QStringLiteral("authn_file"),
        QStringLiteral("authz_core"),  QStringLiteral("authz_user"), QStringLiteral("auth_basic"),
        QStringLiteral("auth_digest"), QStringLiteral("dav"),        QStringLiteral("dav_fs"),
        QStringLiteral("alias"),       QStringLiteral("mime")};
    QString load;
    for (const QString& name : modules) {
        const QString file =
            kApacheModules + QStringLiteral("/mod_") + name + QStringLiteral(".so");
        if (!QFileInfo::exists(file)) {
            fail(QStringLiteral("the Apache module %1 is not installed").arg(name), true);
            return false;
        }
        load += QStringLiteral("LoadModule %1_module %2\n").arg(name, file);
    }

    const bool digest = _kind == Kind::ApacheDigest;
    QString auth;
    if (digest) {
        // What htdigest writes: user:realm:md5(user:realm:password).
        const QByteArray line = (kUser + QLatin1Char(':') + kRealm).toUtf8();
        // The realm is part of the hash, so AuthName must carry the same kRealm or no password
        // would match.
        const QByteArray hash =
            QCryptographicHash::hash(QByteArray(line + ':' + kPassword.toUtf8()),
                                     QCryptographicHash::Md5)
                .toHex();
        const QString file = _root + QStringLiteral("/htdigest");
        if (!writeFile(file, line + ':' + hash + '\n')) {
            fail(QStringLiteral("cannot write the digest file"));
            return false;
        }
        auth = QStringLiteral("    AuthType Digest\n"
                              "    AuthName \"%1\"\n"
                              "    AuthDigestDomain /webdav/\n"
                              "    AuthDigestProvider file\n"
                              "    AuthUserFile \"%2\"\n")
                   .arg(kRealm, file);
    } else {
        const QString file = _root + QStringLiteral("/htpasswd");
        if (!writeHtpasswd(file)) {
            return false;
        }
        auth = QStringLiteral("    AuthType Basic\n"
                              "    AuthName \"%1\"\n"
                              "    AuthBasicProvider file\n"
                              "    AuthUserFile \"%2\"\n")
                   .arg(kRealm, file);
    }

    const QString lockDir = _root + QStringLiteral("/lock");
    QDir().mkpath(lockDir);
    // Apache creates the lock database inside this folder while serving, so its user must own the
    // folder itself. The data folder needs the same for uploads.
    giveToServerUser(lockDir);
    giveToServerUser(_dataDir);

    QString config;
    config += QStringLiteral("ServerRoot \"%1\"\n").arg(_root);
    config += QStringLiteral("ServerName 127.0.0.1\n");
    config += QStringLiteral("Listen 127.0.0.1:%1\n").arg(_port);
    config += QStringLiteral("PidFile \"%1/httpd.pid\"\n").arg(_root);
    config += QStringLiteral("ErrorLog \"%1/error.log\"\n").arg(_root);
    config += QStringLiteral("LogLevel warn\n");
    config += QStringLiteral("Mutex file:%1 default\n").arg(_root);
    config += load;
    // Only a server started as root can change its user; otherwise it stays the user running the
    // test.
    if (runningAsRoot()) {
        config += QStringLiteral("User %1\nGroup %1\n").arg(QString::fromLatin1(kServerUser));
    }
    config += QStringLiteral("StartServers 2\nMinSpareServers 1\nMaxSpareServers 4\n"
                             "MaxRequestWorkers 16\n");
    // mod_mime otherwise looks for conf/mime.types under ServerRoot, which this folder does not
    // have, and the start would fail.
    config += QStringLiteral("TypesConfig /dev/null\n");
    // requestCount() reads this format: method, final status, path, as in "PUT 201 /webdav/a.txt".
    // Change both together.
    config += QStringLiteral("LogFormat \"%m %>s %U\" requests\n");
    config += QStringLiteral("CustomLog \"%1/access.log\" requests\n").arg(_root);
    config += QStringLiteral("DavLockDB \"%1/DavLock\"\n").arg(lockDir);
    // 0 lifts the size limit on uploads.
    config += QStringLiteral("LimitRequestBody 0\n");
    // Neither side ends in a slash, so /webdav/a maps to a in the data folder.
    config += QStringLiteral("Alias /webdav \"%1\"\n").arg(_dataDir);
    // Closes the whole file system first; the more specific block for the data folder then opens
    // just that, to a logged-in user.
    config += QStringLiteral("<Directory />\n    Require all denied\n</Directory>\n");
    config += QStringLiteral("<Directory \"%1\">\n    Dav On\n").arg(_dataDir);
    config += auth;
    config += QStringLiteral("    Require valid-user\n</Directory>\n");

    const QString file = _root + QStringLiteral("/httpd.conf");
    if (!writeFile(file, config.toUtf8())) {
        fail(QStringLiteral("cannot write the Apache configuration"));
        return false;
    }
    // In the foreground the process that QProcess started is the server itself. A server that went
    // to the background would look ended, and stop() could not reach it.
    _arguments = {QStringLiteral("-f"), file, QStringLiteral("-DFOREGROUND")};
    return true;
}

// The server program and its WebDAV module are installed; writes the password
// file and makes a temporary folder for the server in its own folder.
bool WebDavServer::prepareServer(const QString& program, const QString& programName,
                                 const QString& module, const QString& moduleName) {
    _program = findProgram(program, programName);
    if (_program.isEmpty()) {
        fail(QStringLiteral("%1 is not installed").arg(programName), true);
        return false;
    }
    // The module is looked for at this one path, since the configuration that loads it expects it
    // there.
    if (!QFileInfo::exists(module)) {
        fail(QStringLiteral("%1 is not installed").arg(moduleName), true);
        return false;
    }
    // Does no harm on a second try: mkpath also succeeds when the folder exists.
    QDir().mkpath(_root + QStringLiteral("/temp"));
    return writeHtpasswd(_root + QStringLiteral("/htpasswd"));
}

bool WebDavServer::writeNginxConfig() {
    if (!prepareServer(kNginx, QStringLiteral("nginx"), kNginxDavExt,
                       QStringLiteral("the nginx dav-ext module (libnginx-mod-http-dav-ext)"))) {
        return false;
    }
    const QString htpasswd = _root + QStringLiteral("/htpasswd");
    const QString temp = _root + QStringLiteral("/temp");

    QString config;
    // nginx wants modules loaded before the blocks that use them, so this stands first.
    config += QStringLiteral("load_module %1;\n").arg(kNginxDavExt);
    // One process in the foreground, the one QProcess holds, so a signal from stop() reaches the
    // server directly.
    config += QStringLiteral("daemon off;\nmaster_process off;\nworker_processes 1;\n");
    if (runningAsRoot()) {
        // giveToServerUser() hands nothing over for nginx, so under root it has to stay root to
        // write to the data folder.
        config += QStringLiteral("user root;\n");
    }
    config += QStringLiteral("pid %1/nginx.pid;\n").arg(_root);
    config += QStringLiteral("error_log %1/error.log warn;\n").arg(_root);
    config += QStringLiteral("events { worker_connections 64; }\n");
    config += QStringLiteral("http {\n");
    // The same three fields in the same order as Apache's log, so requestCount() can read both
    // alike.
    config += QStringLiteral("    log_format requests '$request_method $status $uri';\n");
    config += QStringLiteral("    access_log %1/access.log requests;\n").arg(_root);
    // nginx creates these folders at start-up even if unused, and its built-in places may be
    // closed to an ordinary user. The first line becomes client_body_temp_path with the folder
    // temp/client_body.
    for (const char* kind : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"}) {
        config += QStringLiteral("    %1_temp_path %2/%1;\n").arg(QString::fromLatin1(kind), temp);
    }
    // 0 switches the check off; the default of 1 MB would refuse larger uploads with status 413.
    config += QStringLiteral("    client_max_body_size 0;\n");
    config += QStringLiteral("    server {\n");
    config += QStringLiteral("        listen 127.0.0.1:%1;\n").arg(_port);
    config += QStringLiteral("        server_name 127.0.0.1;\n");
    config += QStringLiteral("        location /webdav/ {\n");
    // The location and the alias both end in a slash. nginx swaps one for the other as text, so
    // /webdav/a/b becomes a/b below the data folder; with a slash on one side only, the paths
    // would not join properly.
    config += QStringLiteral("            alias %1/;\n").arg(_dataDir);
    // The module built into nginx handles these methods; PROPFIND and OPTIONS on the next line
    // come from the dav-ext module.
    config += QStringLiteral("            dav_methods PUT DELETE MKCOL COPY MOVE;\n");
    config += QStringLiteral("            dav_ext_methods PROPFIND OPTIONS;\n");
    // Missing parents are the client's job (MKCOL), as on most servers.
    config += QStringLiteral("            create_full_put_path off;\n");
    config += QStringLiteral("            dav_access user:rw group:r all:r;\n");
    config += QStringLiteral("            auth_basic \"%1\";\n").arg(kRealm);
    config += QStringLiteral("            auth_basic_user_file %1;\n").arg(htpasswd);
    config += QStringLiteral("        }\n    }\n}\n");

    const QString file = _root + QStringLiteral("/nginx.conf");
    if (!writeFile(file, config.toUtf8())) {
        fail(QStringLiteral("cannot write the nginx configuration"));
        return false;
    }
    _arguments = {QStringLiteral("-p"), _root + QLatin1Char('/'), QStringLiteral("-c"), file};
    return true;
}

bool WebDavServer::writeLighttpdConfig() {
    if (!prepareServer(QStringLiteral("/usr/sbin/lighttpd"), QStringLiteral("lighttpd"),
                       QStringLiteral("/usr/lib/lighttpd/mod_webdav.so"),
                       QStringLiteral("the lighttpd WebDAV module (lighttpd-mod-webdav)"))) {
        return false;
    }
    const QString htpasswd = _root + QStringLiteral("/htpasswd");
    const QString temp = _root + QStringLiteral("/temp");
    QString config;
    // lighttpd calls its modules in this order, so mod_auth stands before mod_webdav and checks
    // the login first.
    config += QStringLiteral("server.modules = (\"mod_alias\", \"mod_auth\", \"mod_authn_file\", "
                             "\"mod_webdav\", \"mod_accesslog\")\n");
    config += QStringLiteral("server.document-root = \"%1\"\n").arg(_dataDir);
    config += QStringLiteral("server.bind = \"127.0.0.1\"\nserver.port = %1\n").arg(_port);
    config += QStringLiteral("server.errorlog = \"%1/error.log\"\n").arg(_root);
    config += QStringLiteral("server.upload-dirs = (\"%1\")\n").arg(temp);
    config += QStringLiteral("accesslog.filename = \"%1/access.log\"\n").arg(_root);
    // Also in the order requestCount() expects.
    config += QStringLiteral("accesslog.format = \"%m %>s %U\"\n");
    config += QStringLiteral("alias.url = (\"/webdav/\" => \"%1/\")\n").arg(_dataDir);
    // Covers /webdav and /webdav/a but not /webdavx. WebDAV and the login apply only inside this
    // condition.
    config += QStringLiteral("$HTTP[\"url\"] =~ \"^/webdav($|/)\" {\n");
    config +=
        QStringLiteral("  webdav.activate = \"enable\"\n  webdav.is-readonly = \"disable\"\n");
    config += QStringLiteral("  auth.backend = \"htpasswd\"\n");
    config += QStringLiteral("  auth.backend.htpasswd.userfile = \"%1\"\n").arg(htpasswd);
    // The empty prefix matches each path the condition lets through, so no request under /webdav
    // is served without a login.
    config += QStringLiteral("  auth.require = (\"\" => (\"method\" => \"basic\", \"realm\" => "
                             "\"%1\", \"require\" => \"valid-user\"))\n}\n")
                  .arg(kRealm);
    const QString file = _root + QStringLiteral("/lighttpd.conf");
    if (!writeFile(file, config.toUtf8())) {
        fail(QStringLiteral("cannot write the lighttpd configuration"));
        return false;
    }
    // -D keeps lighttpd in the foreground, for the same reason as Apache's -DFOREGROUND.
    _arguments = {QStringLiteral("-D"), QStringLiteral("-f"), file};
    return true;
}

// rclone gets its settings and login on the command line and needs no password file. The base URL
// gives it the same /webdav path as the other kinds. -v matters: it makes rclone log requests,
// which requestCount() counts.
QStringList WebDavServer::rcloneArguments() const {
    return {QStringLiteral("serve"), QStringLiteral("webdav"), _dataDir, QStringLiteral("--addr"),
            QStringLiteral("127.0.0.1:%1").arg(_port), QStringLiteral("--user"), kUser,
            QStringLiteral("--pass"), kPassword, QStringLiteral("--baseurl"),
            QStringLiteral("/webdav"), QStringLiteral("--realm"), kRealm,
            QStringLiteral("--config"), _root + QStringLiteral("/rclone.conf"),
            // Files the tests put into the folder directly show up at once.
            QStringLiteral("--dir-cache-time"), QStringLiteral("0s"), QStringLiteral("--log-file"),
            _root + QStringLiteral("/rclone.log"), QStringLiteral("-v")};
}

// The order is fixed: the configurations contain the port, and the process needs the program and
// arguments they set. Each failure has called fail() before false is returned. The process may
// still be running then, so the caller must call stop().
bool WebDavServer::start() {
    _port = freePort();
    if (_port == 0) {
        fail(QStringLiteral("no free port on 127.0.0.1"));
        return false;
    }
    switch (_kind) {
    case Kind::ApacheBasic:
    case Kind::ApacheDigest:
        if (!writeApacheConfig()) {
            return false;
        }
        break;
    case Kind::Nginx:
        if (!writeNginxConfig()) {
            return false;
        }
        break;
    case Kind::Lighttpd:
        if (!writeLighttpdConfig()) {
            return false;
        }
        break;
    case Kind::Rclone:
        _program = findProgram(QStringLiteral("/usr/bin/rclone"), QStringLiteral("rclone"));
        if (_program.isEmpty()) {
            fail(QStringLiteral("rclone is not installed"), true);
            return false;
        }
        // An empty configuration of its own keeps rclone away from the user's.
        writeFile(_root + QStringLiteral("/rclone.conf"), {});
        _arguments = rcloneArguments();
        break;
    }

    _process = std::make_unique<QProcess>();
    _process->setProgram(_program);
    _process->setArguments(_arguments);
    _process->setWorkingDirectory(_root);
    // Files rather than pipes: nobody has to read them while the server runs, so it cannot block
    // on a full pipe, and logs() can show them later.
    _process->setStandardOutputFile(_root + QStringLiteral("/stdout.log"));
    _process->setStandardErrorFile(_root + QStringLiteral("/stderr.log"));
    // Its own session: Apache stops its children by signalling its whole
    // process group, which must not include the test. And the server ends with
    // this process, even when a test crashes.
    _process->setChildProcessModifier([]() {
        ::setsid();
#ifdef Q_OS_LINUX
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
#endif
    });
    _process->start();
    // This tells only that the program was launched. Whether it listens is found out next.
    if (!_process->waitForStarted(kStartTimeoutMs)) {
        fail(QStringLiteral("cannot start %1: %2").arg(_program, _process->errorString()));
        return false;
    }
    if (!waitUntilAnswering()) {
        return false;
    }
    // The slash at the end matters when a relative path is resolved: a.txt gives /webdav/a.txt,
    // but without it would replace webdav.
    _baseUrl = QUrl(QStringLiteral("http://127.0.0.1:%1/webdav/").arg(_port));
    _ready = true;
    // Clears what an earlier failed try left behind.
    _reason.clear();
    return true;
}

// Tries to connect until it works, and sends no HTTP request. A refused connection on this machine
// fails at once, so the 50 ms pause sets the pace. The deadline is checked between tries, so the
// wait can run slightly over.
bool WebDavServer::waitUntilAnswering() {
    const QDeadlineTimer deadline(kStartTimeoutMs);
    while (!deadline.hasExpired()) {
        if (_process->state() == QProcess::NotRunning) {
            fail(QStringLiteral("the server ended at start-up (exit code %1)")
                     .arg(_process->exitCode()));
            return false;
        }
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, _port);
        if (socket.waitForConnected(500)) {
            socket.disconnectFromHost();
            return true;
        }
        QThread::msleep(50);
    }
    fail(QStringLiteral("the server did not answer on port %1").arg(_port));
    return false;
}

// Asks with SIGTERM first, which lets Apache end its children too, and kills after ten seconds
// without an end. With no process it does nothing, so the destructor can call it after a failed
// start.
void WebDavServer::stop() {
    if (!_process) {
        return;
    }
    if (_process->state() != QProcess::NotRunning) {
        _process->terminate();
        if (!_process->waitForFinished(kStopTimeoutMs)) {
            _process->kill();
            _process->waitForFinished(kStopTimeoutMs);
        }
    }
    _process.reset();
}

// Takes a path relative to the data folder, as plain text and not percent-encoded.
QString WebDavServer::filePath(const QString& remotePath) const {
    return _dataDir + QLatin1Char('/') + remotePath;
}

// Writes to the disk directly, so the server logs no request for it. Folders are made one at a
// time because each new one must be handed to the server's user. For a/b/c.txt the loop makes a,
// then a/b, and leaves out the last part; a bare file name makes none.
bool WebDavServer::seedFile(const QString& remotePath, const QByteArray& bytes) const {
    QString folder = _dataDir;
    const QStringList parts = remotePath.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
        folder += QLatin1Char('/') + parts[i];
        if (!QFileInfo::exists(folder)) {
            if (!QDir().mkdir(folder)) {
                return false;
            }
            giveToServerUser(folder);
        }
    }
    const QString file = filePath(remotePath);
    if (!writeFile(file, bytes)) {
        return false;
    }
    giveToServerUser(file);
    return true;
}

// An unreadable file and an empty one both give empty bytes.
QByteArray WebDavServer::fileBytes(const QString& remotePath) const {
    QFile file(filePath(remotePath));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Counts requests by method and end of path, and only those that succeeded. Both log formats are
// first turned into the same entries. The count covers the server's log so far, so a test
// interested in one step compares the count before and after it.
int WebDavServer::requestCount(const QByteArray& method, const QString& pathSuffix) const {
    struct Entry {
        QString method;
        int status = 0;
        QString path;
    };
    std::vector<Entry> entries;
    if (_kind == Kind::Rclone) {
        // "<time> INFO  : /webdav/a/b.mp4: GET from 127.0.0.1:40000"; refusals
        // are logged without a method.
        static const QRegularExpression line(QStringLiteral(R"re(: (/.*): ([A-Z]+) from \S+$)re"));
        for (const QString& text :
             readText(_root + QStringLiteral("/rclone.log")).split(QLatin1Char('\n'))) {
            const auto m = line.match(text);
            if (m.hasMatch()) {
                // rclone's line has no status, and refusals do not match the pattern, so 200
                // stands for success. The example above gives GET and /webdav/a/b.mp4.
                entries.push_back({m.captured(2), 200, m.captured(1)});
            }
        }
    } else {
        if (_kind == Kind::Lighttpd && _process && _process->state() == QProcess::Running) {
            // lighttpd holds its access log back for a while; a SIGHUP (log
            // rotation) writes it out.
            const QString log = _root + QStringLiteral("/access.log");
            // Taken before the signal; read afterwards, it could already include the new lines and
            // the loop would wait for nothing.
            const qint64 before = QFileInfo(log).size();
            ::kill(pid_t(_process->processId()), SIGHUP);
            // If nothing was held back the log does not grow, so the wait ends after 300 ms.
            const QDeadlineTimer deadline(300);
            while (QFileInfo(log).size() == before && !deadline.hasExpired()) {
                QThread::msleep(10);
            }
        }
        // "<method> <status> <path>", as the configurations above log them.
        for (const QString& text :
             readText(_root + QStringLiteral("/access.log")).split(QLatin1Char('\n'))) {
            // Only the first two spaces split, so a path may contain more. "GET 200 /webdav/a
            // b.txt" has them at 3 and 7, which gives GET, 200 and /webdav/a b.txt. The empty text
            // after the last line break has no space and is dropped.
            const qsizetype first = text.indexOf(QLatin1Char(' '));
            const qsizetype second = text.indexOf(QLatin1Char(' '), first + 1);
            if (first > 0 && second > first) {
                entries.push_back({text.left(first),
                                   text.mid(first + 1, second - first - 1).toInt(),
                                   text.mid(second + 1)});
            }
        }
    }
    int count = 0;
    for (const Entry& entry : entries) {
        // Decoded so that the caller can give the suffix as plain text: a%20b is compared as a b.
        const QString path = QUrl::fromPercentEncoding(entry.path.toUtf8());
        // A client may first be refused with 401 and then repeat the request with a login; leaving
        // out 400 and above counts that once. A status that is not a number became 0 and is left
        // out too.
        if (entry.method == QLatin1String(method) && entry.status > 0 && entry.status < 400 &&
            path.endsWith(pathSuffix)) {
            ++count;
        }
    }
    return count;
}

QString WebDavServer::logs() const {
    QString out;
    // One list serves all kinds: files a server does not write read as empty and are passed over.
    // Each log is cut to its last 4000 characters, where the failure usually shows.
    for (const char* name : {"error.log", "stderr.log", "stdout.log", "rclone.log", "access.log"}) {
        const QString text = readText(_root + QLatin1Char('/') + QLatin1String(name));
        if (!text.trimmed().isEmpty()) {
            out += QStringLiteral("--- %1\n%2\n").arg(QLatin1String(name), text.right(4000));
        }
    }
    return out;
}

} // namespace stowline::test
