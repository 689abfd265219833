/*
 * Checks ChecksumFiles in both directions: fixed byte strings go through parse and come back as a
 * hash of name to digest, while lists built with record in a temporary folder are handed to the
 * real sha256sum and md5sum. The second test writes a file and records its digests in one step, so
 * content and list agree when the tools read them. Both tools must be found on the PATH, as a tool
 * that does not start fails the test.
 */
#include "base/checksum_files.h"
#include "support/test_registry.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace stowline;

// The MD5SUMS and SHA256SUMS lists: what coreutils writes is read, what is
// written coreutils checks, odd names included.
class ChecksumFilesTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The two expected lists run in parallel: names[i] belongs to digests[i]. An upper-case digest
    // is expected back in lower case.
    void parse_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QStringList>("digests");
        QTest::newRow("text and binary lines")
            << QByteArray("d41d8cd98f00b204e9800998ecf8427e  a.mp4\n"
                          "D41D8CD98F00B204E9800998ECF8427F *b c.m4a\r\n")
            << QStringList{u"a.mp4"_qs, u"b c.m4a"_qs}
            << QStringList{u"d41d8cd98f00b204e9800998ecf8427e"_qs,
                           u"d41d8cd98f00b204e9800998ecf8427f"_qs};
        QTest::newRow("escaped name") << QByteArray("\\abcd  x\\\\y\\nz\n")
                                      << QStringList{u"x\\y\nz"_qs} << QStringList{u"abcd"_qs};
        // None of these lines gives an entry: "abcd  " has a digest but no name, and "abcd x" has
        // one space where the format wants two characters.
        QTest::newRow("junk skipped")
            << QByteArray("\n# comment\nnot-hex  a\nabcd\nabcd  \nabcd x\n\xe4\xbc\x9a  ok\n")
            << QStringList{} << QStringList{};
        QTest::newRow("UTF-8 name")
            << QByteArray("00ff  \xe4\xbc\x9a\xe8\xad\xb0 (1)/f.mp4\n")
            << QStringList{u"\u4f1a\u8b70 (1)/f.mp4"_qs} << QStringList{u"00ff"_qs};
        // A tampered list cannot lead a check out of its folder.
        QTest::newRow("names that lead out of the folder")
            << QByteArray("00ff  ../../home/user/.ssh/id_ed25519\n00ff  /etc/shadow\n"
                          "00ff  a/../../b\n00ff  ./a\n00ff  a//b\n00ff  in/side\n")
            << QStringList{u"in/side"_qs} << QStringList{u"00ff"_qs};
    }
    // Sizes are compared first, so an extra entry fails even though the loop looks up just the
    // expected names.
    void parse() {
        QFETCH(QByteArray, text);
        QFETCH(QStringList, names);
        QFETCH(QStringList, digests);
        const QHash<QString, QString> parsed = ChecksumFiles::parse(text);
        QCOMPARE(parsed.size(), names.size());
        for (int i = 0; i < names.size(); ++i) {
            QCOMPARE(parsed.value(names[i]), digests[i]);
        }
    }

    // A line per name, replaced when recorded again; names with a backslash
    // or a line break are escaped as coreutils does and still check.
    void recordReplacesAndCoreutilsChecks() {
        QTemporaryDir dir;
        const QStringList names{u"Speaker_view_a.mp4"_qs, u"odd\\name.txt"_qs,
                                u"\u4f1a\u8b70.m4a"_qs};
        // The digests come from the bytes in memory, and the file is closed before record runs.
        const auto write = [&](const QString& name, const QByteArray& content) {
            QFile f(dir.filePath(name));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(content);
            f.close();
            ChecksumFiles::record(
                dir.path(), name,
                QString::fromLatin1(
                    QCryptographicHash::hash(content, QCryptographicHash::Md5).toHex()),
                QString::fromLatin1(
                    QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex()));
        };
        for (const QString& name : names) {
            write(name, "first " + name.toUtf8());
        }
        // Four writes but three names, so the list must hold three lines and the first name must
        // carry the digest of "second".
        write(names[0], "second");
        const auto sha = ChecksumFiles::read(dir.path(), ChecksumFiles::kSha256Name);
        QCOMPARE(sha.size(), 3);
        QCOMPARE(sha.value(names[0]),
                 QString::fromLatin1(
                     QCryptographicHash::hash("second", QCryptographicHash::Sha256).toHex()));
        for (const QString& tool : {u"sha256sum"_qs, u"md5sum"_qs}) {
            QProcess check;
            check.setWorkingDirectory(dir.path());
            // With --strict a badly formed line fails the run, and --quiet drops the OK lines, so
            // the output printed on failure is just the trouble.
            check.start(tool, {u"--quiet"_qs, u"--strict"_qs, u"-c"_qs,
                               tool == u"md5sum"_qs ? ChecksumFiles::kMd5Name
                                                    : ChecksumFiles::kSha256Name});
            QVERIFY(check.waitForFinished(10000));
            QVERIFY2(check.exitCode() == 0, check.readAll().constData());
        }
        QVERIFY(!QFile::exists(dir.filePath(ChecksumFiles::kSha256Name + u".new"_qs)));
    }
};

STOWLINE_TEST(ChecksumFilesTest)
#include "test_checksum_files.moc"
