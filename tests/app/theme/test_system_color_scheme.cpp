/*
 * Checks how the desktop's light or dark preference is found: from the portal's Settings interface
 * over D-Bus, or from the palette when the portal gives no preference or is absent. The first
 * class tests the decoding and the fallback without a bus. The second registers a FakePortal on
 * its own connection to a private session bus, and SystemColorScheme reads from it and receives
 * its change signals. Portal and client live in the same thread, so calls, answers and signals get
 * through only while the event loop runs, which the tests do by waiting on a signal spy.
 */
#include "theme/system_color_scheme.h"
#include "theme/theme_controller.h"

#include "support/test_registry.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QPalette>
#include <QSignalSpy>
#include <QTest>
#include <QVariantAnimation>

using namespace stowline;

// Lets std::optional<bool> serve as a column of portalValues, where an empty value means no
// preference and differs from false.
Q_DECLARE_METATYPE(std::optional<bool>)

class TestSystemColorScheme : public QObject {
    Q_OBJECT

private slots:
    void portalValues_data() {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<std::optional<bool>>("dark");
        // Puts a value into a D-Bus variant; applied twice it has the shape that
        // FakePortal::Read() returns.
        const auto wrapped = [](const QVariant& v) { return QVariant::fromValue(QDBusVariant(v)); };
        QTest::newRow("1 prefers dark") << QVariant(1u) << std::optional<bool>(true);
        QTest::newRow("2 prefers light") << QVariant(2u) << std::optional<bool>(false);
        QTest::newRow("0 no preference") << QVariant(0u) << std::optional<bool>();
        QTest::newRow("unknown value") << QVariant(7u) << std::optional<bool>();
        QTest::newRow("wrapped twice")
            << wrapped(wrapped(QVariant(1u))) << std::optional<bool>(true);
        // Text is not interpreted, even when it reads like a preference.
        QTest::newRow("not a number") << QVariant(QStringLiteral("dark")) << std::optional<bool>();
        QTest::newRow("nothing") << QVariant() << std::optional<bool>();
    }
    void portalValues() {
        QFETCH(QVariant, value);
        QFETCH(std::optional<bool>, dark);
        QCOMPARE(SystemColorScheme::darkFromPortalValue(value), dark);
    }

    void paletteFallback_data() {
        QTest::addColumn<QColor>("window");
        QTest::addColumn<bool>("dark");
        QTest::newRow("dark page") << QColor(0x12, 0x12, 0x12) << true;
        QTest::newRow("light page") << QColor(0xF5, 0xF5, 0xF5) << false;
        // This row and the next pin the border: 127 is still dark and 128 is light.
        QTest::newRow("lightness 127") << QColor(127, 127, 127) << true;
        QTest::newRow("lightness 128") << QColor(128, 128, 128) << false;
        // A saturated colour counts by lightness too: with HSL it is (0x10 + 0x60) / 2 = (16 + 96)
        // / 2 = 56, well below the border.
        QTest::newRow("dark blue") << QColor(0x10, 0x20, 0x60) << true;
    }
    void paletteFallback() {
        QFETCH(QColor, window);
        QFETCH(bool, dark);
        // The other roles keep what QPalette derives from grey; only Window differs from row to
        // row, so the answer has to follow it.
        QPalette palette(Qt::gray);
        palette.setColor(QPalette::Window, window);
        QCOMPARE(SystemColorScheme::isDarkPalette(palette), dark);
    }

    // Without a bus it settles at once on the palette (light without a GUI
    // application).
    void withoutABus() {
        // A name that was never connected gives a QDBusConnection that is not connected, which
        // stands for a session without a bus.
        const QDBusConnection none(QStringLiteral("stowline-no-such-connection"));
        SystemColorScheme scheme(none);
        QVERIFY(scheme.portalSettled());
        QCOMPARE(scheme.source(), SystemColorScheme::Source::Palette);
        QVERIFY(!scheme.isDark());
    }
};

// A desktop portal's Settings interface with one setting.
class FakePortal : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")

public:
    explicit FakePortal(QDBusConnection bus)
        : _bus(std::move(bus)) {}
    // What Read() answers. Set it before a SystemColorScheme is made; change() sends its own value
    // and leaves this one alone.
    uint colorScheme = 0;
    // Counts every call, including those answered with an error, and is not reset between tests,
    // so tests compare it with an earlier reading.
    int reads = 0;

    void change(const QString& group, const QString& key, uint value) {
        QDBusMessage signal = QDBusMessage::createSignal(SystemColorScheme::portalPath,
                                                         SystemColorScheme::settingsInterface,
                                                         QStringLiteral("SettingChanged"));
        // The value is wrapped once here, while Read() wraps it twice; the client has to
        // understand both forms.
        signal << group << key << QVariant::fromValue(QDBusVariant(value));
        QVERIFY(_bus.send(signal));
    }

public slots:
    // The portal wraps the value in a second variant.
    QDBusVariant Read(const QString& group, const QString& key) {
        ++reads;
        if (group != SystemColorScheme::appearanceNamespace ||
            key != SystemColorScheme::colorSchemeKey) {
            // QDBusContext sends this as the reply to the call, so the empty value returned next
            // does not reach the caller.
            sendErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"),
                           QStringLiteral("Requested setting not found"));
            return {};
        }
        return QDBusVariant(QVariant::fromValue(QDBusVariant(colorScheme)));
    }

private:
    QDBusConnection _bus;
};

// Runs on a private session bus (see CMakeLists.txt), where it plays the
// portal on a second connection of its own.
class TestSystemColorSchemePortal : public QObject {
    Q_OBJECT

private:
    // Gives a handle to the connection that initTestCase() opened under this name; it opens none
    // itself.
    QDBusConnection portalBus() { return QDBusConnection(QStringLiteral("fake-portal")); }

    // Makes a scheme and runs the event loop until its first answer is in. The spy exists before
    // the check, and no events run between the two, so the signal cannot be missed. After 10 s the
    // scheme is returned even if unsettled, so callers still check the result.
    std::unique_ptr<SystemColorScheme> settled() {
        auto scheme = std::make_unique<SystemColorScheme>(QDBusConnection::sessionBus());
        QSignalSpy spy(scheme.get(), &SystemColorScheme::portalSettledChanged);
        if (!scheme->portalSettled()) {
            spy.wait(10000);
        }
        return scheme;
    }

    std::unique_ptr<FakePortal> _portal;

private slots:
    void initTestCase() {
        // A skip in initTestCase() skips every test of the class. cleanupTestCase() still runs,
        // with _portal null.
        if (qgetenv("STOWLINE_TEST_PRIVATE_BUS") != "1") {
            QSKIP("needs the private session bus of test_app_theme_portal");
        }
        QVERIFY(QDBusConnection::sessionBus().isConnected());
        auto bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus,
                                                 QStringLiteral("fake-portal"));
        QVERIFY(bus.isConnected());
        _portal = std::make_unique<FakePortal>(bus);
        // The object stays registered for the whole class; what comes and goes with each test is
        // the service name. ExportAllSlots is what makes Read() callable over the bus.
        QVERIFY(bus.registerObject(SystemColorScheme::portalPath, _portal.get(),
                                   QDBusConnection::ExportAllSlots));
    }

    // Runs before every data row as well, so each one finds the name taken and no preference set,
    // even after a test that gave the name up.
    void init() {
        QVERIFY(portalBus().registerService(SystemColorScheme::portalService));
        _portal->colorScheme = 0;
    }

    // After withoutAPortal() the name is already released; this call then merely returns false,
    // which is ignored.
    void cleanup() { portalBus().unregisterService(SystemColorScheme::portalService); }

    void cleanupTestCase() {
        if (_portal) {
            // _portal holds a handle to the same connection, so it closes only when that object is
            // destroyed too.
            QDBusConnection::disconnectFromBus(QStringLiteral("fake-portal"));
        }
    }

    void readsThePortal_data() {
        QTest::addColumn<uint>("value");
        QTest::addColumn<bool>("dark");
        QTest::addColumn<SystemColorScheme::Source>("source");
        QTest::newRow("prefers dark") << 1u << true << SystemColorScheme::Source::Portal;
        QTest::newRow("prefers light") << 2u << false << SystemColorScheme::Source::Portal;
        QTest::newRow("no preference: the palette")
            << 0u << false << SystemColorScheme::Source::Palette;
    }
    void readsThePortal() {
        QFETCH(uint, value);
        QFETCH(bool, dark);
        QFETCH(SystemColorScheme::Source, source);
        _portal->colorScheme = value;
        const int readsBefore = _portal->reads;
        // Built directly and not through settled(), because the state before the answer is checked
        // too.
        auto scheme = std::make_unique<SystemColorScheme>(QDBusConnection::sessionBus());
        // The answer comes later, from the event loop: the constructor does not wait.
        QVERIFY(!scheme->portalSettled());
        QSignalSpy spy(scheme.get(), &SystemColorScheme::portalSettledChanged);
        QVERIFY(spy.wait(10000));
        // Exactly one read per scheme: a second call to the portal would show here.
        QCOMPARE(_portal->reads, readsBefore + 1);
        QCOMPARE(scheme->isDark(), dark);
        QCOMPARE(scheme->source(), source);
    }

    // Live changes, other settings ignored; a theme controller follows.
    void followsSettingChanged() {
        _portal->colorScheme = 2;
        auto scheme = settled();
        QVERIFY(!scheme->isDark());
        // Declared after the scheme it follows, so it is destroyed first.
        ThemeController controller(scheme.get());
        QVERIFY(!controller.isDark());
        QSignalSpy spy(scheme.get(), &SystemColorScheme::darkChanged);

        _portal->change(SystemColorScheme::appearanceNamespace, SystemColorScheme::colorSchemeKey,
                        1);
        QVERIFY(spy.wait(10000));
        // Taking the entry out empties the spy, so the count below covers only the next change.
        QCOMPARE(spy.takeFirst().at(0).toBool(), true);
        QVERIFY(controller.isDark());
        QCOMPARE(controller.animation()->state(), QAbstractAnimation::Running);

        // Neither this setting nor the next is the colour scheme, though both carry 2, which would
        // mean light. D-Bus keeps the order of one sender's messages, so both arrive before the
        // change that follows them.
        _portal->change(SystemColorScheme::appearanceNamespace, QStringLiteral("accent-color"), 2);
        _portal->change(QStringLiteral("org.gnome.desktop.interface"),
                        SystemColorScheme::colorSchemeKey, 2);
        // No preference: back to the palette, which is light here.
        _portal->change(SystemColorScheme::appearanceNamespace, SystemColorScheme::colorSchemeKey,
                        0);
        QVERIFY(spy.wait(10000));
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.takeFirst().at(0).toBool(), false);
        // Being light would also fit a wrongly accepted 2; the palette as source shows that the 0
        // was what counted.
        QCOMPARE(scheme->source(), SystemColorScheme::Source::Palette);
        QVERIFY(!controller.isDark());
    }

    void withoutAPortal() {
        // The name has to go before the scheme is made, so that its read finds no owner on the
        // bus.
        portalBus().unregisterService(SystemColorScheme::portalService);
        const int readsBefore = _portal->reads;
        auto scheme = settled();
        QVERIFY(scheme->portalSettled());
        QCOMPARE(scheme->source(), SystemColorScheme::Source::Palette);
        QVERIFY(!scheme->isDark());
        // The fake object is still registered on its connection, so an unchanged count shows that
        // no call reached it.
        QCOMPARE(_portal->reads, readsBefore);
    }
};

STOWLINE_TEST(TestSystemColorScheme)
STOWLINE_TEST_WHEN_NAMED(TestSystemColorSchemePortal)

#include "test_system_color_scheme.moc"
