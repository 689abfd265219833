/*
 * Sends protectData and unprotectData to the handler as raw encoded messages, so codec, channel
 * and handler are exercised together. A Fixture owns the messenger and registers the handler on it
 * with a fixed key; call() sends one message through that messenger and sorts the reply into a
 * Reply. One test runs a table of refused calls and compares their exact codes, the other seals
 * bytes and opens them again through the same Fixture.
 */
#include "engine/method_channel.h"
#include "host/dpapi_channel_handler.h"
#include "platform/aes_gcm_protection.h"
#include "support/await.h"
#include "support/test_registry.h"

#include <QTest>

using namespace stowline;
using namespace stowline::engine;
using stowline::test::await;

// Lets EncodableValue travel in a QVariant, which addColumn and QFETCH below rely on. It has to
// stand at global scope, before the first use.
Q_DECLARE_METATYPE(stowline::engine::EncodableValue)

namespace {
// Built by position in call(), so the order of the fields matters. Only Success fills value; only
// Error fills code, message and details.
struct Reply {
    enum Kind { Success, Error, NotImplemented } kind;
    EncodableValue value;
    QString code;
    QString message;
    EncodableValue details;
};

// Sends one raw call and decodes whatever comes back, counting the replies.
Reply call(BinaryMessenger& messenger, const QString& method, const EncodableValue& args) {
    const QByteArray message = StandardMethodCodec::encodeMethodCall(MethodCall{method, args});
    const auto bytes = await(messenger.sendAwaitable(QStringLiteral("stowline/dpapi"), message));
    // No reply and an empty reply both count as not implemented, and so does an envelope that
    // cannot be decoded.
    if (!bytes || bytes->isEmpty()) {
        return {Reply::NotImplemented, {}, {}, {}, {}};
    }
    const auto env = StandardMethodCodec::decodeEnvelope(*bytes);
    if (!env) {
        return {Reply::NotImplemented, {}, {}, {}, {}};
    }
    if (env->success) {
        return {Reply::Success, env->value, {}, {}, {}};
    }
    return {Reply::Error, {}, env->error.code, env->error.message, env->error.details};
}

// The channel is built from the messenger, so the messenger must be declared first. The key
// callback returns the same 32 bytes each time, which lets unprotectData open what protectData
// sealed.
struct Fixture {
    BinaryMessenger messenger;
    MethodChannel channel{messenger, QStringLiteral("stowline/dpapi")};
    Fixture() {
        host::registerDpapiHandler(
            channel, std::make_shared<platform::AesGcmProtection>(
                         []() -> QCoro::Task<QByteArray> { co_return QByteArray(32, 'h'); }));
    }
};
} // namespace

class DpapiHandlerTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void refusals_data() {
        QTest::addColumn<QString>("method");
        QTest::addColumn<EncodableValue>("argument");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("message");
        const QString badArgs = QStringLiteral("BAD_ARGS");
        const QString expected = QStringLiteral("Expected byte array");
        // Method names are matched by exact case.
        QTest::newRow("other case") << "ProtectData" << EncodableValue(QByteArray("x"))
                                    << int(Reply::NotImplemented) << QString() << QString();
        QTest::newRow("unknown method")
            << "wipe" << EncodableValue() << int(Reply::NotImplemented) << QString() << QString();
        QTest::newRow("string argument") << "protectData" << EncodableValue(QStringLiteral("x"))
                                         << int(Reply::Error) << badArgs << expected;
        QTest::newRow("null argument")
            << "unprotectData" << EncodableValue() << int(Reply::Error) << badArgs << expected;
        QTest::newRow("list argument")
            << "protectData" << EncodableValue(EncodableList{EncodableValue(std::int32_t(1))})
            << int(Reply::Error) << badArgs << expected;
        QTest::newRow("not a blob of ours")
            << "unprotectData"
            << EncodableValue(QByteArray("definitely not a protected blob, just bytes"))
            << int(Reply::Error) << QStringLiteral("DPAPI_ERROR")
            << QStringLiteral("Crypt operation failed");
        // Empty bytes still are a byte array: they pass the argument check that null fails, and
        // are refused by the decryption instead.
        QTest::newRow("empty bytes")
            << "unprotectData" << EncodableValue(QByteArray()) << int(Reply::Error)
            << QStringLiteral("DPAPI_ERROR") << QStringLiteral("Crypt operation failed");
    }
    void refusals() {
        QFETCH(QString, method);
        QFETCH(EncodableValue, argument);
        QFETCH(int, kind);
        QFETCH(QString, code);
        QFETCH(QString, message);
        Fixture f;
        const Reply r = call(f.messenger, method, argument);
        QCOMPARE(int(r.kind), kind);
        QCOMPARE(r.code, code);
        QCOMPARE(r.message, message);
        QVERIFY(r.details.isNull());
    }

    void protectThenUnprotect() {
        Fixture f;
        const QByteArray plain("zoom secret ✓");
        const Reply sealed =
            call(f.messenger, QStringLiteral("protectData"), EncodableValue(plain));
        QCOMPARE(int(sealed.kind), int(Reply::Success));
        QVERIFY(sealed.value.is<QByteArray>());
        QVERIFY(sealed.value.get<QByteArray>() != plain);
        // The sealed value goes back untouched, so what protectData returns must itself be a valid
        // argument for unprotectData.
        const Reply opened = call(f.messenger, QStringLiteral("unprotectData"), sealed.value);
        QCOMPARE(int(opened.kind), int(Reply::Success));
        QCOMPARE(opened.value.get<QByteArray>(), plain);
    }
};

STOWLINE_TEST(DpapiHandlerTest)
#include "test_host.moc"
