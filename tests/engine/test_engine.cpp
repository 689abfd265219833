/*
 * Checks the codec that turns values, method calls and replies into bytes, and the channels that
 * carry those bytes between two sides. CodecTest works on bytes alone: a slot ending in _data
 * supplies rows, and Qt Test runs the slot of the same name without that ending once per row.
 * ChannelTest sends calls through BinaryMessenger to a handler and awaits the reply, which arrives
 * as a value or as a MethodChannelError whose kind tells why there is none. Slots create their own
 * messengers, channels and registry, so no state passes from one test to the next.
 */
#include "engine/method_channel.h"
#include "engine/native_module_registry.h"
#include "engine/standard_method_codec.h"
#include "support/await.h"
#include "support/test_registry.h"

#include <QCoroTask>
#include <QTest>

#include <limits>

using namespace stowline::engine;

// QTest::addColumn needs the type declared to Qt's metatype system. The macro specializes a Qt
// template, so it has to stand outside any namespace and name the type in full.
Q_DECLARE_METATYPE(stowline::engine::EncodableValue)

namespace {
// Puts the awkward cases into one value: strings, an int32, bytes and null as map keys, and a null
// inside a list inside a map.
EncodableValue nestedMap() {
    EncodableMap inner{{EncodableValue("k"), EncodableValue(std::int64_t(7))},
                       {EncodableValue(std::int32_t(3)),
                        EncodableValue(EncodableList{EncodableValue(), EncodableValue(true)})}};
    // The byte key is given its length of 2, because without it the literal would end at its
    // leading NUL and give an empty array.
    EncodableMap outer{{EncodableValue("inner"), EncodableValue(inner)},
                       {EncodableValue(QByteArray("\x00\xff", 2)), EncodableValue(2.5)},
                       {EncodableValue(), EncodableValue(QStringLiteral("null key"))}};
    return EncodableValue(outer);
}
} // namespace

class CodecTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void roundTrip_data() {
        QTest::addColumn<EncodableValue>("value");
        QTest::newRow("null") << EncodableValue();
        QTest::newRow("true") << EncodableValue(true);
        QTest::newRow("false") << EncodableValue(false);
        QTest::newRow("int32 min") << EncodableValue(std::numeric_limits<std::int32_t>::min());
        QTest::newRow("int32 max") << EncodableValue(std::numeric_limits<std::int32_t>::max());
        QTest::newRow("int64 min") << EncodableValue(std::numeric_limits<std::int64_t>::min());
        QTest::newRow("int64 max") << EncodableValue(std::numeric_limits<std::int64_t>::max());
        QTest::newRow("double") << EncodableValue(-1.0e308);
        // QString() is a null string, and Qt compares null and empty strings as equal, so this row
        // does not demand that nullness survives the trip.
        QTest::newRow("empty string") << EncodableValue(QString());
        QTest::newRow("unicode string") << EncodableValue(QStringLiteral("Grüße, 東京 🎥"));
        QTest::newRow("bytes with NUL") << EncodableValue(QByteArray("a\0b\xff", 4));
        QTest::newRow("empty list") << EncodableValue(EncodableList{});
        // 300 elements make a count too large for a single byte, which the short lists in the
        // other rows never need.
        QTest::newRow("big list") << EncodableValue(
            EncodableList(300, EncodableValue(std::int32_t(1))));
        QTest::newRow("nested map") << nestedMap();
    }
    void roundTrip() {
        QFETCH(EncodableValue, value);
        const QByteArray bytes = StandardMethodCodec::encodeValue(value);
        const auto decoded = StandardMethodCodec::decodeValue(bytes);
        // A failed QVERIFY returns from the slot, so the dereferences below never touch an empty
        // optional.
        QVERIFY(decoded.has_value());
        QVERIFY(*decoded == value);
        // int32 and int64 stay distinct types across the wire.
        QCOMPARE(decoded->index(), value.index());
    }

    void methodCallAndEnvelopes() {
        const MethodCall call{QStringLiteral("protectData"), EncodableValue(QByteArray("abc"))};
        const auto decoded =
            StandardMethodCodec::decodeMethodCall(StandardMethodCodec::encodeMethodCall(call));
        QVERIFY(decoded);
        QCOMPARE(decoded->method, call.method);
        QVERIFY(decoded->arguments == call.arguments);

        const auto ok = StandardMethodCodec::decodeEnvelope(
            StandardMethodCodec::encodeSuccessEnvelope(nestedMap()));
        QVERIFY(ok && ok->success && ok->value == nestedMap());
        const auto err =
            StandardMethodCodec::decodeEnvelope(StandardMethodCodec::encodeErrorEnvelope(
                {QStringLiteral("BAD_ARGS"), QStringLiteral("Expected byte array"),
                 EncodableValue()}));
        QVERIFY(err && !err->success);
        QCOMPARE(err->error.code, QStringLiteral("BAD_ARGS"));
        QCOMPARE(err->error.message, QStringLiteral("Expected byte array"));
        QVERIFY(err->error.details.isNull());
        // An empty reply means "not implemented" on a channel, so it must not decode as a success
        // or error envelope.
        QVERIFY(!StandardMethodCodec::decodeEnvelope(QByteArray()));
    }

    void strictDecoding_data() {
        QTest::addColumn<QByteArray>("bytes");
        const QByteArray list = StandardMethodCodec::encodeValue(nestedMap());
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("unknown tag") << QByteArray("\x05", 1);
        // Tag 4 announces an int64, which needs eight bytes, but only two follow.
        QTest::newRow("truncated int64") << QByteArray("\x04\x01\x02", 3);
        QTest::newRow("truncated nested map") << list.left(list.size() - 1);
        QTest::newRow("trailing byte")
            << (StandardMethodCodec::encodeValue(EncodableValue(true)) + '\x00');
        // The size byte 0x10 promises 16 bytes and only 3 follow. The literal is split because a
        // \x escape takes in every hex digit after it, so "\x10abc" in one piece would be read as
        // a single escape.
        QTest::newRow("string size past end") << QByteArray("\x07\x10"
                                                            "abc",
                                                            5);
        // Sizes hold seven bits per byte, lowest first, so these five bytes give 4294967295
        // elements with no data behind them. The decoder has to refuse such a count, not try to
        // build the list.
        QTest::newRow("huge list count") << QByteArray("\x0c\xff\xff\xff\xff\x0f", 6);
        // Nine size bytes of seven bits each give 2^63 - 1 entries, the largest value a signed
        // 64-bit size can hold.
        QTest::newRow("huge map count")
            << QByteArray("\x0d\xff\xff\xff\xff\xff\xff\xff\xff\x7f", 10);
        // Ten bytes with the continuation bit set and one more make 77 bits, more than a 64-bit
        // size can take.
        QTest::newRow("overlong varint")
            << QByteArray("\x08\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01", 12);
        // 0x81 0x00 spells size 1 in two bytes where 0x01 would do. The string "a" is all there,
        // so only the wasteful size is wrong; accepting it would give one value two encodings.
        QTest::newRow("overlong size") << QByteArray("\x07\x81\x00"
                                                     "a",
                                                     4);
        // 0xc3 opens a two-byte UTF-8 sequence, but 0x28 is not a continuation byte.
        QTest::newRow("invalid utf-8") << QByteArray("\x07\x02\xc3\x28", 4);
        QByteArray deep(StandardMethodCodec::kMaxDepth + 2, '\x0c');
        for (char& c : deep) {
            c = '\x0c';
        }
        // Each level is a list tag with a count of 1, repeated kMaxDepth + 2 times, and the final
        // zero byte is the innermost element. No count runs past the end, so depth is what this
        // row tests.
        QByteArray deepList;
        for (int i = 0; i < StandardMethodCodec::kMaxDepth + 2; ++i) {
            deepList += QByteArray("\x0c\x01", 2);
        }
        deepList += '\x00';
        QTest::newRow("nesting too deep") << deepList;
    }
    void strictDecoding() {
        QFETCH(QByteArray, bytes);
        QVERIFY(!StandardMethodCodec::decodeValue(bytes).has_value());
        // A method call starts with an encoded value too, so the same bytes must fail here as
        // well.
        QVERIFY(!StandardMethodCodec::decodeMethodCall(bytes).has_value());
    }

    void methodCallNeedsStringName() {
        // Both values are well formed and stand in the right order, name first and then arguments.
        // Only the int32 in place of the name makes the call invalid.
        QByteArray bytes = StandardMethodCodec::encodeValue(EncodableValue(std::int32_t(1)));
        bytes += StandardMethodCodec::encodeValue(EncodableValue());
        QVERIFY(!StandardMethodCodec::decodeMethodCall(bytes));
    }
};

class ChannelTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void successErrorAndNotImplemented() {
        BinaryMessenger messenger;
        MethodChannel host(messenger, QStringLiteral("test/echo"));
        host.setMethodCallHandler([](const MethodCall& call, MethodResult result) {
            if (call.method == QLatin1String("echo")) {
                result.success(call.arguments);
            } else if (call.method == QLatin1String("fail")) {
                result.error(QStringLiteral("E1"), QStringLiteral("went wrong"),
                             EncodableValue(std::int32_t(9)));
            } else {
                result.notImplemented();
            }
            // Reached after all three branches, so a success, an error and a not-implemented
            // answer must each stand against a later one.
            result.success(EncodableValue(QStringLiteral("second answer is ignored")));
        });
        MethodChannel app(messenger, QStringLiteral("test/echo"));
        QVERIFY(stowline::test::await(app.invokeMethod(QStringLiteral("echo"), nestedMap())) ==
                nestedMap());
        try {
            stowline::test::await(app.invokeMethod(QStringLiteral("fail")));
            // QFAIL returns from the slot, so a call that wrongly succeeds cannot slip past the
            // checks in the catch block.
            QFAIL("no exception");
        } catch (const MethodChannelError& e) {
            QCOMPARE(e.kind(), MethodChannelError::Kind::ErrorReply);
            QCOMPARE(e.code(), QStringLiteral("E1"));
            QCOMPARE(e.message(), QStringLiteral("went wrong"));
            QVERIFY(e.details() == EncodableValue(std::int32_t(9)));
            QVERIFY(e.description().contains(QStringLiteral("test/echo")));
        }
        try {
            // Method names are case-sensitive: "Echo" matches neither comparison and ends in the
            // last branch.
            stowline::test::await(app.invokeMethod(QStringLiteral("Echo")));
            QFAIL("no exception");
        } catch (const MethodChannelError& e) {
            QCOMPARE(e.kind(), MethodChannelError::Kind::NotImplemented);
        }
    }

    void noHandlerAndDroppedReply() {
        BinaryMessenger messenger;
        MethodChannel app(messenger, QStringLiteral("test/none"));
        try {
            stowline::test::await(app.invokeMethod(QStringLiteral("x")));
            QFAIL("no exception");
        } catch (const MethodChannelError& e) {
            QCOMPARE(e.kind(), MethodChannelError::Kind::NoHandler);
        }
        // A handler that forgets to answer still answers, with not-implemented.
        MethodChannel host(messenger, QStringLiteral("test/none"));
        // The app channel was created before this handler was set, yet its next call reaches it,
        // so the handler is looked up when a call is made.
        host.setMethodCallHandler([](const MethodCall&, MethodResult) {});
        try {
            stowline::test::await(app.invokeMethod(QStringLiteral("x")));
            QFAIL("no exception");
        } catch (const MethodChannelError& e) {
            QCOMPARE(e.kind(), MethodChannelError::Kind::NotImplemented);
        }
    }

    void malformedCallGetsNotImplemented_data() {
        QTest::addColumn<QByteArray>("message");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("garbage") << QByteArray("\xff\xfe\xfd", 3);
        // A call is a name followed by an arguments value, so a valid name with nothing after it
        // is still malformed.
        QTest::newRow("name only")
            << StandardMethodCodec::encodeValue(EncodableValue("protectData"));
    }
    void malformedCallGetsNotImplemented() {
        QFETCH(QByteArray, message);
        BinaryMessenger messenger;
        MethodChannel host(messenger, QStringLiteral("test/strict"));
        int calls = 0;
        host.setMethodCallHandler([&calls](const MethodCall&, MethodResult r) {
            ++calls;
            r.success();
        });
        // The bytes go straight to the messenger, since invokeMethod would encode a proper call.
        const auto reply =
            stowline::test::await(messenger.sendAwaitable(QStringLiteral("test/strict"), message));
        // The reply must be present but empty, which is different from getting no reply at all.
        QVERIFY(reply.has_value());
        QVERIFY(reply->isEmpty());
        QCOMPARE(calls, 0);
    }

    // Both sides use the same channel name and both have a handler. A call from the app must
    // return "from host"; "from app" would mean that the messenger had answered its own side's
    // call.
    void peersEachAnswerTheOthersCalls() {
        BinaryMessenger host;
        BinaryMessenger app;
        BinaryMessenger::connectPeers(host, app);
        MethodChannel hostChannel(host, QStringLiteral("test/both"));
        MethodChannel appChannel(app, QStringLiteral("test/both"));
        hostChannel.setMethodCallHandler(
            [](const MethodCall&, MethodResult r) { r.success(EncodableValue("from host")); });
        appChannel.setMethodCallHandler(
            [](const MethodCall&, MethodResult r) { r.success(EncodableValue("from app")); });
        QCOMPARE(stowline::test::await(appChannel.invokeMethod(QStringLiteral("x"))).get<QString>(),
                 QStringLiteral("from host"));
        QCOMPARE(
            stowline::test::await(hostChannel.invokeMethod(QStringLiteral("x"))).get<QString>(),
            QStringLiteral("from app"));
    }

    void registryReturnsModulesByInterface() {
        struct Service {
            virtual ~Service() = default;
            int value = 42;
        };
        NativeModuleRegistry registry;
        registry.add<Service>(QStringLiteral("svc"), std::make_shared<Service>());
        QCOMPARE(registry.get<Service>(QStringLiteral("svc"))->value, 42);
        QVERIFY(!registry.get<Service>(QStringLiteral("other")));
        // The name exists but was added as Service, so asking for it as int must give nothing, not
        // a pointer of the wrong type.
        QVERIFY(!registry.get<int>(QStringLiteral("svc")));
    }
};

STOWLINE_TEST(CodecTest)
STOWLINE_TEST(ChannelTest)
#include "test_engine.moc"
