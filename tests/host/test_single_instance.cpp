/*
 * Checks how one running instance is found and spoken to over a local socket. The tests go from
 * choosing a private folder for the socket, through refusing a folder or socket owned by another
 * user and reading the peer's user id, to parsing the byte messages and sending one over a live
 * connection. Folders and sockets are real ones inside temporary directories, so modes and owners
 * are those the kernel reports. Client and server share one thread, so data moves between them
 * only while the event loop runs.
 */
#include "host/single_instance.h"
#include "platform/private_files.h"
#include "support/test_registry.h"

#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace stowline;
using host::SingleInstance;
using host::SingleInstanceMessage;

namespace {
constexpr uid_t kOtherUser = 65534; // "nobody"

// Uses lstat so that a link is reported as itself, not as its target. A failed lookup gives 0,
// which can't equal the 0700 that the folder tests expect, so a folder that was never created
// fails there too.
mode_t modeOf(const QString& path) {
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

// Builds a message as it travels: a four-byte little-endian id, then the payload. For example,
// 1001 becomes e9 03 00 00. No terminator is added, so a caller that wants a complete URI must put
// the zero byte into `rest`.
QByteArray message(quint32 id, const QByteArray& rest = {}) {
    QByteArray bytes(4, '\0');
    qToLittleEndian<quint32>(id, bytes.data());
    return bytes + rest;
}
} // namespace

// Qt Test runs a slot ending in _data first, then its namesake once for each row. A failed check
// returns from the slot at once, so later steps may rely on earlier ones.
class SingleInstanceTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Where the socket goes: never into a folder someone else may enter.
    void socketFolder_data() {
        QTest::addColumn<QString>("runtime");  // "private", "open", "link", "none"
        QTest::addColumn<QString>("fallback"); // "missing", "open", "private"
        QTest::addColumn<QString>("expected"); // "runtime" or "fallback"
        QTest::newRow("private runtime folder") << "private"
                                                << "missing"
                                                << "runtime";
        QTest::newRow("runtime folder open to others") << "open"
                                                       << "missing"
                                                       << "fallback";
        QTest::newRow("runtime folder is a link") << "link"
                                                  << "missing"
                                                  << "fallback";
        QTest::newRow("no runtime folder") << "none"
                                           << "missing"
                                           << "fallback";
        // The two folders are treated differently: an open runtime folder is passed over, while an
        // open fallback is still used and has its mode cut from 0777 to 0700.
        QTest::newRow("own fallback left open is narrowed") << "none"
                                                            << "open"
                                                            << "fallback";
        QTest::newRow("private fallback") << "open"
                                          << "private"
                                          << "fallback";
    }
    void socketFolder() {
        QFETCH(QString, runtime);
        QFETCH(QString, fallback);
        QFETCH(QString, expected);
        QTemporaryDir dir;
        const QString runtimeDir = dir.filePath(QStringLiteral("run"));
        const QString fallbackDir = dir.filePath(QStringLiteral("data/stowline/run"));
        if (runtime == u"private" || runtime == u"open") {
            QVERIFY(QDir().mkpath(runtimeDir));
            // The mode is set explicitly because the one mkpath gives depends on the umask.
            QVERIFY(::chmod(QFile::encodeName(runtimeDir).constData(),
                            runtime == u"private" ? 0700 : 0755) == 0);
        } else if (runtime == u"link") {
            const QString target = dir.filePath(QStringLiteral("target"));
            QVERIFY(QDir().mkpath(target));
            // The target itself is private, so being a link is the only thing that can rule this
            // runtime folder out.
            QVERIFY(::chmod(QFile::encodeName(target).constData(), 0700) == 0);
            QVERIFY(QFile::link(target, runtimeDir));
        }
        if (fallback != u"missing") {
            QVERIFY(QDir().mkpath(fallbackDir));
            QVERIFY(::chmod(QFile::encodeName(fallbackDir).constData(),
                            fallback == u"private" ? 0700 : 0777) == 0);
        }
        QString error;
        // A null QString stands for a session that has no runtime folder.
        const QString path = SingleInstance::privateSocketPath(
            runtime == u"none" ? QString() : runtimeDir, fallbackDir, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        const QString folder = expected == u"runtime" ? runtimeDir : fallbackDir;
        QCOMPARE(path, folder + QStringLiteral("/stowline.sock"));
        // In the "missing" rows this also proves that the fallback, with its parent folders, was
        // created by the call above.
        QCOMPARE(modeOf(folder), mode_t(0700));
    }

    // A fallback folder, or a socket, of another user is refused loudly:
    // nothing is sent to it and this start does not listen there.
    void anotherUsersFolderOrSocketIsRefused() {
        if (::getuid() != 0) {
            QSKIP("needs root to give a folder to another user");
        }
        QTemporaryDir dir;
        const QString fallbackDir = dir.filePath(QStringLiteral("run"));
        QVERIFY(QDir().mkpath(fallbackDir));
        QVERIFY(::chmod(QFile::encodeName(fallbackDir).constData(), 0700) == 0);
        // The mode stays 0700, so only the owner can cause the refusal.
        QVERIFY(::chown(QFile::encodeName(fallbackDir).constData(), kOtherUser, kOtherUser) == 0);
        QString error;
        QCOMPARE(SingleInstance::privateSocketPath({}, fallbackDir, &error), QString());
        QVERIFY2(error.contains(QStringLiteral("another user")), qPrintable(error));

        // Someone else's instance listening on the name.
        const QString socketPath = dir.filePath(QStringLiteral("stowline.sock"));
        QLocalServer foreign;
        QVERIFY(foreign.listen(socketPath));
        // Only the socket file changes owner; the listener is still this process, running as root.
        // The refusal therefore has to come from the file's owner.
        QVERIFY(::lchown(QFile::encodeName(socketPath).constData(), kOtherUser, kOtherUser) == 0);
        // Attached before the forward attempt, so that even a brief connection would be counted.
        QSignalSpy connections(&foreign, &QLocalServer::newConnection);
        SingleInstance second(socketPath);
        QCOMPARE(second.forwardToRunningInstance({QStringLiteral("stowline://callback?code=c")}),
                 SingleInstance::ForwardResult::Refused);
        // Runs the event loop, since `foreign` could not report a waiting connection without it
        // and the zero below would prove nothing.
        QTest::qWait(50);
        QCOMPARE(connections.size(), 0);
        QVERIFY(!second.listen());
        QVERIFY(second.errorString().contains(QStringLiteral("another user")));
    }

    // Both ends of the pair are made by this process, so the peer's user is our own. A descriptor
    // that can't be queried yields no value rather than some default id.
    void peerUserIsSeen() {
        int fds[2];
        QVERIFY(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) == 0);
        QCOMPARE(platform::peerUserId(fds[0]), std::optional<quint32>(::getuid()));
        ::close(fds[0]);
        ::close(fds[1]);
        QCOMPARE(platform::peerUserId(-1), std::nullopt);
    }

    // Incomplete means more bytes may still finish the message; Invalid means that no further
    // bytes can help.
    void messages_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("uri");
        using Kind = SingleInstanceMessage::Kind;
        QTest::newRow("empty") << QByteArray() << int(Kind::Incomplete) << QString();
        // These are the low two bytes of 1001 (0x03e9), so the id can't be judged yet.
        QTest::newRow("part of the id")
            << QByteArray("\xe9\x03", 2) << int(Kind::Incomplete) << QString();
        QTest::newRow("activate") << message(1002) << int(Kind::Activate) << QString();
        // The length is passed explicitly to keep the final zero byte: 26 characters plus the
        // terminator make 27. The parsed URI leaves the terminator out.
        QTest::newRow("uri") << message(1001, QByteArray("stowline://callback?code=x\0", 27))
                             << int(Kind::ForwardedUri) << u"stowline://callback?code=x"_qs;
        QTest::newRow("uri without its end yet")
            << message(1001, "stowline://cal") << int(Kind::Incomplete) << QString();
        QTest::newRow("unknown id")
            << message(7, QByteArray(1, '\0')) << int(Kind::Invalid) << QString();
        // With the id in front, this is four bytes over kMaxMessage and still has no terminator.
        // It must turn Invalid instead of staying Incomplete, or a receiver would go on buffering
        // without end.
        QTest::newRow("endless uri") << message(1001, QByteArray(SingleInstance::kMaxMessage, 'a'))
                                     << int(Kind::Invalid) << QString();
        // The payload is UTF-8, so each of the two last characters takes three bytes and must come
        // back as one.
        QTest::newRow("non-Latin uri")
            << message(1001, QStringLiteral("stowline://callback?code=\u5f55\u50cf").toUtf8() +
                                 QByteArray(1, '\0'))
            << int(Kind::ForwardedUri) << QStringLiteral("stowline://callback?code=\u5f55\u50cf");
    }
    void messages() {
        QFETCH(QByteArray, bytes);
        QFETCH(int, kind);
        QFETCH(QString, uri);
        const SingleInstanceMessage parsed = SingleInstance::parseMessage(bytes);
        QCOMPARE(int(parsed.kind), kind);
        QCOMPARE(parsed.uri, uri);
    }

    void messageAcrossTheSocket() {
        QTemporaryDir dir;
        QVERIFY(::chmod(QFile::encodeName(dir.path()).constData(), 0700) == 0);
        const QString path = dir.filePath(QStringLiteral("stowline.sock"));
        SingleInstance running(path);
        QVERIFY2(running.listen(), qPrintable(running.errorString()));
        // The socket is the user's alone.
        QCOMPARE(modeOf(path) & 0077, mode_t(0));
        QSignalSpy uris(&running, &SingleInstance::uriReceived);
        QLocalSocket client;
        client.connectToServer(path);
        QVERIFY(client.waitForConnected(2000));
        // 31 bytes in all: the four-byte id and 27 of payload. The first piece of seven ends after
        // "sto", inside the URI, and the second carries the other 24.
        const QByteArray bytes = message(1001, QByteArray("stowline://callback?code=q\0", 27));
        // Sent in two pieces: the receiver waits for the end.
        client.write(bytes.first(7));
        client.flush();
        // Gives the receiver a chance to read the first piece on its own; without this pause both
        // could arrive together and the split would go untested.
        QTest::qWait(20);
        QCOMPARE(uris.size(), 0);
        client.write(bytes.sliced(7));
        QTRY_COMPARE(uris.size(), 1);
        QCOMPARE(uris.first().first().toString(), u"stowline://callback?code=q"_qs);
        // A complete message is answered with exactly one byte, which is left unread here so that
        // it can be counted.
        QTRY_COMPARE(client.bytesAvailable(), qint64(1));
    }
};

STOWLINE_TEST(SingleInstanceTest)
#include "test_single_instance.moc"
