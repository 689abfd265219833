// The remote tier's choice and the S3 destination: stored in the real secure
// store file the app uses, read back, checked; settings stored before the
// choice existed keep their meaning.
#include "account/secure_credential_manager.h"
#include "backup/remote_tier_settings.h"
#include "backup/webdav_storage.h"
#include "base/app_error.h"
#include "base/clock.h"
#include "platform/aes_gcm_protection.h"
#include "platform/file_secure_store.h"
#include "support/await.h"
#include "support/fixed_folders.h"
#include "support/test_registry.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace stowline;
using stowline::test::await;
using namespace Qt::StringLiterals;

Q_DECLARE_METATYPE(stowline::RemoteTierKind)

namespace {

struct Fixture {
    QTemporaryDir dir;
    std::shared_ptr<platform::FileSecureStore> store;
    test::FixedFolders folders{u"/data"_s, u"/tmp"_s, u"/home/u/Stowline"_s};
    ManualClock clock{1'700'000'000'000};
    std::unique_ptr<SecureCredentialManager> manager;

    Fixture() {
        store = std::make_shared<platform::FileSecureStore>(
            dir.filePath(u"secure_store.json"_s),
            std::make_shared<platform::AesGcmProtection>(
                []() -> QCoro::Task<QByteArray> { co_return QByteArray(32, 'k'); }));
        manager = std::make_unique<SecureCredentialManager>(store, nullptr, folders, clock);
    }
    void put(const QString& key, const QString& value) {
        if (value != u"<absent>") {
            await(manager->writePlain(key, value));
        }
    }
    QString plain(const QString& key) {
        return await(manager->readPlain(key)).value_or(u"<absent>"_s);
    }
};

RemoteTierSettings s3Settings() {
    RemoteTierSettings s;
    s.kind = RemoteTierKind::S3;
    s.use = RemoteTierUse::Mirror;
    s.endpoint = u"https://s3.example.com"_s;
    s.region = u"eu-central-1"_s;
    s.bucket = u"team-recordings"_s;
    s.prefix = u"zoom/2025"_s;
    s.addressing = S3Addressing::VirtualHosted;
    return s;
}

} // namespace

class RemoteTierSettingsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // What the stored keys read as, from before the choice existed to now.
    void storedKindReadsAsChosen_data() {
        QTest::addColumn<QString>("kind");         // remote_tier
        QTest::addColumn<QString>("webDavSwitch"); // webdav_enabled
        QTest::addColumn<QString>("webDavUrl");    // webdav_primary_url
        QTest::addColumn<bool>("webDavKeys");      // credentials under webdav_primary
        QTest::addColumn<RemoteTierKind>("expected");
        const QString absent = u"<absent>"_s;
        const QString url = u"https://dav.example.com/remote.php/webdav/"_s;
        QTest::newRow("nothing stored")
            << absent << absent << absent << false << RemoteTierKind::None;
        QTest::newRow("WebDAV set up, never switched")
            << absent << absent << url << true << RemoteTierKind::WebDav;
        QTest::newRow("WebDAV credentials alone")
            << absent << absent << absent << true << RemoteTierKind::WebDav;
        QTest::newRow("WebDAV address alone")
            << absent << absent << url << false << RemoteTierKind::WebDav;
        QTest::newRow("WebDAV switched on")
            << absent << u"true"_s << absent << false << RemoteTierKind::WebDav;
        QTest::newRow("WebDAV switched off")
            << absent << u"false"_s << url << true << RemoteTierKind::None;
        QTest::newRow("S3 chosen") << u"s3"_s << u"false"_s << url << true << RemoteTierKind::S3;
        QTest::newRow("S3 chosen, WebDAV switched on since")
            << u"s3"_s << u"true"_s << url << true << RemoteTierKind::WebDav;
        QTest::newRow("none chosen")
            << u"none"_s << u"false"_s << url << true << RemoteTierKind::None;
        QTest::newRow("WebDAV chosen")
            << u"webdav"_s << u"true"_s << url << true << RemoteTierKind::WebDav;
        QTest::newRow("WebDAV chosen, switched off since")
            << u"webdav"_s << u"false"_s << url << true << RemoteTierKind::None;
        QTest::newRow("unknown kind, server set up")
            << u"ftp"_s << absent << url << false << RemoteTierKind::WebDav;
    }
    void storedKindReadsAsChosen() {
        QFETCH(QString, kind);
        QFETCH(QString, webDavSwitch);
        QFETCH(QString, webDavUrl);
        QFETCH(bool, webDavKeys);
        Fixture f;
        f.put(RemoteTierSettings::kKindKey, kind);
        f.put(WebDavStorage::kEnabledKey, webDavSwitch);
        f.put(WebDavStorage::kPrimaryUrlKey, webDavUrl);
        if (webDavKeys) {
            await(f.manager->saveCredentials(WebDavStorage::kPrimaryId, u"ann"_s, u"pw"_s));
        }
        const RemoteTierSettings loaded = await(RemoteTierSettings::load(*f.manager));
        QTEST(loaded.kind, "expected");
        // Nothing else stored: the S3 defaults.
        QCOMPARE(loaded.region, u"us-east-1"_s);
        QCOMPARE(loaded.addressing, S3Addressing::PathStyle);
        QCOMPARE(loaded.use, RemoteTierUse::Fallback);
    }

    // Saved as a whole, read back the same; the WebDAV switch follows the
    // kind, so the backup engine's WebDAV tier is off while S3 is chosen.
    void savedSettingsReadBackAndSteerTheWebDavSwitch() {
        Fixture f;
        RemoteTierSettings s = s3Settings();
        s.endpoint = u"  https://s3.example.com "_s;
        s.prefix = u"zoom/2025/"_s;
        await(s.save(*f.manager));
        const RemoteTierSettings loaded = await(RemoteTierSettings::load(*f.manager));
        QCOMPARE(loaded, s3Settings());
        QCOMPARE(f.plain(RemoteTierSettings::kKindKey), u"s3"_s);
        QCOMPARE(f.plain(WebDavStorage::kEnabledKey), u"false"_s);
        QCOMPARE(f.plain(RemoteTierSettings::kS3AddressingKey), u"virtual"_s);
        QCOMPARE(f.plain(RemoteTierSettings::kS3UseKey), u"mirror"_s);

        // WebDAV chosen: the switch is on and the S3 destination kept.
        await(RemoteTierSettings::saveKind(*f.manager, RemoteTierKind::WebDav));
        QCOMPARE(f.plain(WebDavStorage::kEnabledKey), u"true"_s);
        RemoteTierSettings expected = s3Settings();
        expected.kind = RemoteTierKind::WebDav;
        QCOMPARE(await(RemoteTierSettings::load(*f.manager)), expected);
        QCOMPARE(expected.effectiveUse(), RemoteTierUse::Fallback);

        await(RemoteTierSettings::saveKind(*f.manager, RemoteTierKind::None));
        QCOMPARE(f.plain(WebDavStorage::kEnabledKey), u"false"_s);
        QCOMPARE(await(RemoteTierSettings::load(*f.manager)).kind, RemoteTierKind::None);
    }

    // The access key lives in the secure store under the endpoint's origin
    // alone: another scheme, host or port does not get it, and no plain
    // setting holds it.
    void keysBelongToTheEndpointsOrigin_data() {
        QTest::addColumn<QString>("asked");
        QTest::addColumn<bool>("found");
        QTest::newRow("same address") << u"https://s3.example.com"_s << true;
        QTest::newRow("default port written out, capitals")
            << u"HTTPS://S3.Example.com:443/"_s << true;
        QTest::newRow("plain http") << u"http://s3.example.com"_s << false;
        QTest::newRow("another port") << u"https://s3.example.com:8443"_s << false;
        QTest::newRow("another host") << u"https://s3.example.org"_s << false;
        QTest::newRow("a sub-domain") << u"https://eu.s3.example.com"_s << false;
    }
    void keysBelongToTheEndpointsOrigin() {
        QFETCH(QString, asked);
        QFETCH(bool, found);
        Fixture f;
        RemoteTierSettings s = s3Settings();
        await(s.save(*f.manager));
        const S3Keys keys{u"AKIDEXAMPLE"_s, u"wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY"_s};
        await(RemoteTierSettings::saveS3Keys(*f.manager, s.endpointOrigin(), keys));
        const auto loaded =
            await(RemoteTierSettings::loadS3Keys(*f.manager, RemoteTierSettings::originOf(asked)));
        QCOMPARE(loaded.has_value(), found);
        if (found) {
            QCOMPARE(*loaded, keys);
        }
        for (const QString& key :
             {RemoteTierSettings::kKindKey, RemoteTierSettings::kS3EndpointKey,
              RemoteTierSettings::kS3RegionKey, RemoteTierSettings::kS3BucketKey,
              RemoteTierSettings::kS3PrefixKey, RemoteTierSettings::kS3AddressingKey,
              RemoteTierSettings::kS3UseKey}) {
            QVERIFY(!f.plain(key).contains(keys.secretAccessKey));
            QVERIFY(!f.plain(key).contains(keys.accessKeyId));
        }
        // The store's file holds them sealed.
        QFile file(f.store->path());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray raw = file.readAll();
        QVERIFY(!raw.contains(keys.secretAccessKey.toUtf8()));
        QVERIFY(!raw.contains(keys.accessKeyId.toUtf8()));
    }

    void originOfAnEndpoint_data() {
        QTest::addColumn<QString>("endpoint");
        QTest::addColumn<QString>("origin");
        QTest::newRow("https") << u"https://S3.Example.com"_s << u"https://s3.example.com:443"_s;
        QTest::newRow("http with port")
            << u" http://127.0.0.1:7480/ "_s << u"http://127.0.0.1:7480"_s;
        QTest::newRow("IPv6") << u"https://[::1]:9000"_s << u"https://[::1]:9000"_s;
        QTest::newRow("with a key in it") << u"https://AKID:secret@s3.example.com"_s << QString();
        QTest::newRow("not http") << u"ftp://s3.example.com"_s << QString();
        QTest::newRow("empty") << QString() << QString();
    }
    void originOfAnEndpoint() {
        QFETCH(QString, endpoint);
        QTEST(RemoteTierSettings::originOf(endpoint), "origin");
    }

    void endpointProblems_data() {
        QTest::addColumn<QString>("endpoint");
        QTest::addColumn<QString>("problem"); // a part of the message; empty: accepted
        QTest::newRow("https") << u"https://s3.example.com"_s << QString();
        QTest::newRow("http on loopback with port") << u"http://127.0.0.1:7480/"_s << QString();
        QTest::newRow("empty") << u"  "_s << u"Give the S3 endpoint"_s;
        QTest::newRow("no scheme") << u"s3.example.com"_s << u"http:// or https://"_s;
        QTest::newRow("ftp") << u"ftp://s3.example.com"_s << u"http:// or https://"_s;
        QTest::newRow("user and key")
            << u"https://AKIDEXAMPLE:SeCrEt123@s3.example.com"_s << u"user name or key"_s;
        QTest::newRow("user alone")
            << u"https://AKIDEXAMPLE@s3.example.com"_s << u"user name or key"_s;
        QTest::newRow("no host") << u"https:///bucket"_s << u"host"_s;
        QTest::newRow("query") << u"https://s3.example.com/?x=1"_s << u"query"_s;
        QTest::newRow("a bucket in the path")
            << u"https://s3.example.com/bucket"_s << u"without a path"_s;
        QTest::newRow("a line break") << u"https://s3.example.com\n/x"_s << u"not a valid"_s;
    }
    void endpointProblems() {
        QFETCH(QString, endpoint);
        QFETCH(QString, problem);
        const QString said = RemoteTierSettings::endpointProblem(endpoint);
        QVERIFY2(problem.isEmpty() ? said.isEmpty() : said.contains(problem), qPrintable(said));
        // The address is never repeated: it may hold a key.
        QVERIFY(!said.contains(u"SeCrEt123"_s));
        QVERIFY(!said.contains(u"AKIDEXAMPLE"_s));
    }

    void bucketProblems_data() {
        QTest::addColumn<QString>("bucket");
        QTest::addColumn<QString>("problem");
        QTest::newRow("plain") << u"recordings"_s << QString();
        QTest::newRow("dots and hyphens") << u"team.zoom-archive.2025"_s << QString();
        QTest::newRow("three") << u"abc"_s << QString();
        QTest::newRow("sixty-three") << QString(63, u'a') << QString();
        QTest::newRow("empty") << QString() << u"Give the bucket"_s;
        QTest::newRow("two") << u"ab"_s << u"3 to 63"_s;
        QTest::newRow("sixty-four") << QString(64, u'a') << u"3 to 63"_s;
        QTest::newRow("capitals") << u"Recordings"_s << u"lowercase"_s;
        QTest::newRow("underscore") << u"my_bucket"_s << u"lowercase"_s;
        QTest::newRow("slash") << u"a/b/c"_s << u"lowercase"_s;
        QTest::newRow("leading hyphen") << u"-bucket"_s << u"begins and ends"_s;
        QTest::newRow("trailing dot") << u"bucket."_s << u"begins and ends"_s;
        QTest::newRow("two dots") << u"my..bucket"_s << u"two dots"_s;
        QTest::newRow("IP address") << u"192.168.5.4"_s << u"IP address"_s;
        QTest::newRow("xn--") << u"xn--bucket"_s << u"xn--"_s;
        QTest::newRow("-s3alias") << u"bucket-s3alias"_s << u"-s3alias"_s;
    }
    void bucketProblems() {
        QFETCH(QString, bucket);
        QFETCH(QString, problem);
        const QString said = RemoteTierSettings::bucketProblem(bucket);
        QVERIFY2(problem.isEmpty() ? said.isEmpty() : said.contains(problem), qPrintable(said));
    }

    void prefixProblems_data() {
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<QString>("problem");
        QTest::newRow("none") << QString() << QString();
        QTest::newRow("one part") << u"zoom"_s << QString();
        QTest::newRow("parts, trailing slash") << u"team/zoom/"_s << QString();
        QTest::newRow("dots inside a part") << u"v1.2/..x/a..b"_s << QString();
        QTest::newRow("leading slash") << u"/zoom"_s << u"begin with \"/\""_s;
        QTest::newRow("dot part") << u"zoom/./x"_s << u"\".\" or \"..\""_s;
        QTest::newRow("dot-dot part") << u"zoom/../other"_s << u"\".\" or \"..\""_s;
        QTest::newRow("dot-dot alone") << u".."_s << u"\".\" or \"..\""_s;
        QTest::newRow("empty part") << u"zoom//x"_s << u"empty parts"_s;
        QTest::newRow("control character") << u"zoom\tx"_s << u"control"_s;
        QTest::newRow("too long") << QString(513, u'a') << u"512 bytes"_s;
    }
    void prefixProblems() {
        QFETCH(QString, prefix);
        QFETCH(QString, problem);
        const QString said = RemoteTierSettings::prefixProblem(prefix);
        QVERIFY2(problem.isEmpty() ? said.isEmpty() : said.contains(problem), qPrintable(said));
    }

    // The whole destination: the first problem, for S3 only; the region,
    // the addressing and the keys.
    void destinationProblems_data() {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("problem");
        QTest::newRow("as set") << QString() << QString() << QString();
        QTest::newRow("empty region: the default") << u"region"_s << QString() << QString();
        QTest::newRow("Ceph's zone group") << u"region"_s << u"default"_s << QString();
        QTest::newRow("region with a slash") << u"region"_s << u"us/east"_s << u"region"_s;
        QTest::newRow("virtual-hosted on an IP address")
            << u"endpoint"_s << u"http://127.0.0.1:7480"_s << u"not an IP address"_s;
        QTest::newRow("virtual-hosted dotted bucket over https")
            << u"bucket"_s << u"team.recordings"_s << u"certificate"_s;
        QTest::newRow("bad bucket") << u"bucket"_s << u"Team"_s << u"lowercase"_s;
        QTest::newRow("bad prefix") << u"prefix"_s << u"../x"_s << u"\"..\""_s;
    }
    void destinationProblems() {
        QFETCH(QString, field);
        QFETCH(QString, value);
        QFETCH(QString, problem);
        RemoteTierSettings s = s3Settings();
        if (field == u"region") {
            s.region = value;
        } else if (field == u"endpoint") {
            s.endpoint = value;
        } else if (field == u"bucket") {
            s.bucket = value;
        } else if (field == u"prefix") {
            s.prefix = value;
        }
        const QString said = s.normalised().s3Problem();
        QVERIFY2(problem.isEmpty() ? said.isEmpty() : said.contains(problem), qPrintable(said));
        if (!problem.isEmpty()) {
            // Only an S3 destination is checked.
            s.kind = RemoteTierKind::WebDav;
            QVERIFY(s.s3Problem().isEmpty());
        }
    }

    void keysProblems_data() {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("secret");
        QTest::addColumn<QString>("problem");
        QTest::newRow("AWS style") << u"AKIDEXAMPLE"_s << u"wJalr/K7MDENG+bPxRfiCY"_s << QString();
        QTest::newRow("no id") << u" "_s << u"Zq9Secret"_s << u"access key ID"_s;
        QTest::newRow("no secret") << u"AKID"_s << QString() << u"secret access key"_s;
        QTest::newRow("id with a slash") << u"AK/ID"_s << u"Zq9Secret"_s << u"characters"_s;
        QTest::newRow("id with a line break")
            << u"AK\r\nX-Evil: 1"_s << u"Zq9Secret"_s << u"characters"_s;
        QTest::newRow("secret with a line break") << u"AKID"_s << u"ab\ncd"_s << u"line breaks"_s;
    }
    void keysProblems() {
        QFETCH(QString, id);
        QFETCH(QString, secret);
        QFETCH(QString, problem);
        const QString said = RemoteTierSettings::keysProblem({id, secret});
        QVERIFY2(problem.isEmpty() ? said.isEmpty() : said.contains(problem), qPrintable(said));
        QVERIFY(secret.isEmpty() || !said.contains(secret));
        Fixture f;
        if (problem.isEmpty()) {
            await(RemoteTierSettings::saveS3Keys(*f.manager, u"https://s3.example.com:443"_s,
                                                 {id, secret}));
        } else {
            QVERIFY_THROWS_EXCEPTION(
                AppError, await(RemoteTierSettings::saveS3Keys(
                              *f.manager, u"https://s3.example.com:443"_s, {id, secret})));
        }
    }

    void s3Urls_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("bucket");
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<QString>("problem");
        QTest::newRow("bucket alone")
            << u"s3://recordings"_s << u"recordings"_s << QString() << QString();
        QTest::newRow("bucket and slash")
            << u"s3://recordings/"_s << u"recordings"_s << QString() << QString();
        QTest::newRow("prefix") << u" S3://recordings/team/zoom/ "_s << u"recordings"_s
                                << u"team/zoom"_s << QString();
        QTest::newRow("not s3") << u"https://recordings/x"_s << QString() << QString()
                                << u"s3://bucket"_s;
        QTest::newRow("no bucket") << u"s3:///x"_s << QString() << QString() << u"no bucket"_s;
        QTest::newRow("bad bucket")
            << u"s3://Rec_ordings/x"_s << QString() << QString() << u"lowercase"_s;
        QTest::newRow("climbing prefix")
            << u"s3://recordings/a/../b"_s << QString() << QString() << u"\"..\""_s;
        QTest::newRow("double slash")
            << u"s3://recordings//x"_s << QString() << QString() << u"begin with \"/\""_s;
        QTest::newRow("query") << u"s3://recordings/x?versionId=1"_s << QString() << QString()
                               << u"query"_s;
        QTest::newRow("a key before the bucket")
            << u"s3://AKID:secret@recordings/x"_s << QString() << QString() << u"lowercase"_s;
    }
    void s3Urls() {
        QFETCH(QString, url);
        QFETCH(QString, problem);
        if (problem.isEmpty()) {
            const S3Url parsed = parseS3Url(url);
            QTEST(parsed.bucket, "bucket");
            QTEST(parsed.prefix, "prefix");
            return;
        }
        try {
            parseS3Url(url);
            QFAIL("accepted");
        } catch (const AppError& e) {
            QVERIFY2(e.message().contains(problem), qPrintable(e.message()));
            QVERIFY(!e.message().contains(u"secret"_s));
        }
    }

    void namesReadBack() {
        for (RemoteTierKind kind :
             {RemoteTierKind::None, RemoteTierKind::WebDav, RemoteTierKind::S3}) {
            QCOMPARE(remoteTierKindFrom(nameOf(kind)), kind);
        }
        for (RemoteTierUse use : {RemoteTierUse::Fallback, RemoteTierUse::Mirror}) {
            QCOMPARE(remoteTierUseFrom(nameOf(use)), use);
        }
        for (S3Addressing a : {S3Addressing::PathStyle, S3Addressing::VirtualHosted}) {
            QCOMPARE(s3AddressingFrom(nameOf(a)), a);
        }
        QVERIFY(!remoteTierKindFrom(u"ftp"_s));
        QCOMPARE(remoteTierKindFrom(u" S3 "_s), RemoteTierKind::S3);
    }
};

STOWLINE_TEST(RemoteTierSettingsTest)
#include "test_remote_tier_settings.moc"
