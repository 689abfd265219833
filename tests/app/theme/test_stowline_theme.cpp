/*
 * Checks the theme values QML sees and how they change when the theme switches between light and
 * dark. The static side puts a finished theme into a ThemePalette and reads it back through the
 * meta-object, by property name. The moving side drives a ThemeController: setDark() starts an
 * animation, the test pauses it and sets its time by hand, and the palette must then hold the
 * matching blend. Each test makes its own palette or controller, so none depends on another.
 */
#include "theme/stowline_theme.h"
#include "theme/theme_controller.h"

#include "support/test_registry.h"

#include <QMetaProperty>
#include <QSignalSpy>
#include <QTest>
#include <QVariantAnimation>

using namespace stowline;

namespace {

// The number is 0xAARRGGBB. fromRgba() keeps the alpha, which the QColor(QRgb) constructor would
// replace with 255; translucent values such as 0x1F000000 depend on that.
QVariant colour(QRgb argb) {
    return QVariant::fromValue(QColor::fromRgba(argb));
}

} // namespace

class TestStowlineTheme : public QObject {
    Q_OBJECT

private slots:
    // Every element of both themes, read the way QML reads it: through the
    // palette's properties.
    void elementsThroughThePalette_data() {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QByteArray>("property");
        QTest::addColumn<QVariant>("expected");
        const std::tuple<const char*, QVariant, QVariant> rows[] = {
            {"primary", colour(0xFF2D8CFF), colour(0xFF2D8CFF)},
            {"surface", colour(0xFFFFFFFF), colour(0xFF242424)},
            {"pageBackground", colour(0xFFF5F5F5), colour(0xFF121212)},
            {"appBarBackground", colour(0xFFFFFFFF), colour(0xFF242424)},
            {"appBarForeground", colour(0xFF000000), colour(0xFFFFFFFF)},
            {"appBarElevation", 1.0, 1.0},
            {"appBarShadowColor", colour(0x1F000000), colour(0x8A000000)},
            {"railBackground", colour(0xFFFFFFFF), colour(0xFF242424)},
            {"railSelectedLabelColor", colour(0xFF2D8CFF), colour(0xFF2D8CFF)},
            {"railSelectedIconColor", colour(0xFF2D8CFF), colour(0xFF2D8CFF)},
            {"railUnselectedColor", colour(0xFF9E9E9E), colour(0xFF9E9E9E)},
            {"railSelectedLabelWeight", 700, 700},
            {"cardColor", colour(0xFFFFFFFF), colour(0xFF242424)},
            {"cardBorderColor", colour(0x339E9E9E), colour(0x1AFFFFFF)},
            {"cardBorderWidth", 1.0, 1.0},
            {"cardRadius", 12.0, 12.0},
            {"cardElevation", 0.0, 0.0},
            {"raisedButtonBackground", colour(0xFF2D8CFF), colour(0xFF2D8CFF)},
            {"raisedButtonForeground", colour(0xFFFFFFFF), colour(0xFFFFFFFF)},
            {"raisedButtonRadius", 8.0, 8.0},
            {"raisedButtonPaddingHorizontal", 24.0, 24.0},
            {"raisedButtonPaddingVertical", 12.0, 12.0},
            {"textFieldBorderColor", colour(0xFF9E9E9E), colour(0xFF9E9E9E)},
            {"textFieldBorderWidth", 1.0, 1.0},
            {"textFieldFocusedBorderColor", colour(0xFF2D8CFF), colour(0xFF2D8CFF)},
            {"textFieldFocusedBorderWidth", 2.0, 2.0},
            {"textFieldRadius", 8.0, 8.0},
            {"textFieldInsetHorizontal", 16.0, 16.0},
            {"textFieldInsetVertical", 12.0, 12.0},
            {"dark", false, true},
        };
        // The table holds the light value before the dark one, and each entry becomes two rows,
        // one per theme.
        for (const auto& [property, light, dark] : rows) {
            QTest::newRow(QByteArray(QByteArray("light ") + property).constData())
                << false << QByteArray(property) << light;
            QTest::newRow(QByteArray(QByteArray("dark ") + property).constData())
                << true << QByteArray(property) << dark;
        }
    }
    void elementsThroughThePalette() {
        QFETCH(bool, dark);
        QFETCH(QByteArray, property);
        QFETCH(QVariant, expected);
        ThemePalette palette;
        palette.setTheme(StowlineAppTheme::theme(dark));
        const QVariant actual = palette.property(property.constData());
        // property() returns an invalid QVariant for a name the palette does not have. Without
        // this check, a missing number would convert to 0 and pass where 0 is expected, as for
        // cardElevation.
        QVERIFY2(actual.isValid(), property.constData());
        // Colours are compared by their 8-bit channels with alpha. Everything else goes through
        // double, so one branch serves widths, the int weight 700 and the flag, where false is 0
        // and true is 1.
        if (expected.metaType() == QMetaType::fromType<QColor>()) {
            QCOMPARE(actual.value<QColor>().rgba(), expected.value<QColor>().rgba());
        } else {
            QCOMPARE(actual.toDouble(), expected.toDouble());
        }
    }

    // Apart from primary and surface, the scheme is the one generated from the
    // accent; every role and element has a property of its own.
    void schemeFromTheAccent() {
        for (bool dark : {false, true}) {
            const StowlineTheme theme = StowlineAppTheme::theme(dark);
            auto generated = dark ? color::MaterialColorScheme::dark(brand::accent)
                                  : color::MaterialColorScheme::light(brand::accent);
            // These two are overridden before the comparison; every other role must equal the
            // generated one.
            generated.primary = brand::accent;
            generated.surface = dark ? brand::darkSurface : 0xFFFFFFFF;
            QVERIFY(theme.scheme == generated);
            QCOMPARE(theme.dark, dark);

            ThemePalette palette;
            palette.setTheme(theme);
            for (const auto& role : color::MaterialColorScheme::roles()) {
                // The property carries the role's own name, so the table of roles gives both the
                // property to read and the member to compare it with.
                QCOMPARE(palette.property(role.name).value<QColor>().rgba(),
                         theme.scheme.*role.member);
            }
        }
        const QMetaObject& meta = ThemePalette::staticMetaObject;
        // propertyOffset() leaves out what is inherited, such as QObject's objectName.
        const int properties = meta.propertyCount() - meta.propertyOffset();
        // Ties the tables to the properties: a role, colour or number added to its table without a
        // property breaks the sum. The 2 stands for the properties outside these three tables.
        QCOMPARE(properties, int(color::MaterialColorScheme::roles().size()) +
                                 int(std::size(StowlineTheme::colorMembers)) +
                                 int(std::size(StowlineTheme::numberMembers)) + 2);
        // QML bindings follow a property only through its NOTIFY signal; without one they would
        // keep the old theme's value after a switch.
        for (int i = meta.propertyOffset(); i < meta.propertyCount(); ++i) {
            QVERIFY2(meta.property(i).hasNotifySignal(), meta.property(i).name());
        }
    }

    // A change fades every value from the old theme to the new one over 200 ms;
    // the test steps the transition by hand.
    void switchFadesOverTheAnimation() {
        ThemeController controller;
        QSignalSpy darkSpy(&controller, &ThemeController::darkChanged);
        QCOMPARE(controller.palette()->theme(), StowlineAppTheme::lightTheme());

        controller.setDark(true);
        QVariantAnimation* animation = controller.animation();
        // Paused before the event loop runs again, so real time cannot move the fade and the
        // values below are exact.
        animation->pause();
        QCOMPARE(darkSpy.count(), 1);
        QCOMPARE(animation->duration(), ThemeController::animationDurationMs());
        QCOMPARE(ThemeController::animationDurationMs(), 200);
        // The flag flips as the fade starts, while the colours are still the old theme's: the page
        // is light on the next line.
        QVERIFY(controller.palette()->isDark());
        QCOMPARE(controller.palette()->pageBackground().rgba(), 0xFFF5F5F5u);

        // 100 of 200 ms is the halfway point, hence the blend factor 0.5 below.
        animation->setCurrentTime(100);
        const StowlineTheme half =
            blendThemes(StowlineAppTheme::lightTheme(), StowlineAppTheme::darkTheme(), 0.5);
        QCOMPARE(controller.palette()->theme(), half);
        // The page goes from 0xF5 to 0x12, that is 245 to 18; the middle, 131.5, rounds up to 132
        // = 0x84.
        QCOMPARE(controller.palette()->pageBackground().rgba(), qRgba(0x84, 0x84, 0x84, 0xFF));
        // Both border colours are translucent, so this covers the blending of alpha as well, from
        // 0x33 to 0x1A.
        QCOMPARE(
            controller.palette()->cardBorderColor().rgba(),
            blendColors(QColor::fromRgba(0x339E9E9E), QColor::fromRgba(0x1AFFFFFF), 0.5).rgba());

        // Reaching the full duration also stops the animation, though it was only paused before.
        animation->setCurrentTime(200);
        QCOMPARE(controller.palette()->theme(), StowlineAppTheme::darkTheme());
        QCOMPARE(animation->state(), QAbstractAnimation::Stopped);
    }

    // A change during a transition starts from what is on screen.
    void reverseMidway() {
        ThemeController controller;
        controller.setDark(true);
        controller.animation()->pause();
        controller.animation()->setCurrentTime(50);
        // A copy, so it keeps the values from a quarter of the way (50 of 200 ms) while the
        // palette moves on.
        const StowlineTheme onScreen = controller.palette()->theme();
        QVERIFY(onScreen != StowlineAppTheme::lightTheme());

        // The new fade has to begin at the quarter-way colour. Starting from the full dark theme
        // would make the page jump.
        controller.setDark(false);
        // setDark() set the animation going again, so it needs another pause.
        controller.animation()->pause();
        QCOMPARE(controller.palette()->theme().pageBackground, onScreen.pageBackground);
        QVERIFY(!controller.isDark());
        controller.animation()->setCurrentTime(200);
        QCOMPARE(controller.palette()->theme(), StowlineAppTheme::lightTheme());

        QSignalSpy spy(&controller, &ThemeController::darkChanged);
        // Setting the value it already has must not announce a change.
        controller.setDark(false);
        QCOMPARE(spy.count(), 0);
    }
};

STOWLINE_TEST(TestStowlineTheme)

#include "test_stowline_theme.moc"
