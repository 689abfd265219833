#include "theme/material_color.h"
#include "theme/material_scheme.h"

#include "support/test_registry.h"

#include <QTest>

#include <cmath>
#include <limits>

using namespace stowline::color;

namespace {

QByteArray hex(Argb argb) {
    return QByteArray::number(argb, 16).toUpper();
}

// Largest difference of one 8-bit channel.
int channelDistance(Argb a, Argb b) {
    int most = 0;
    for (int shift : {0, 8, 16, 24}) {
        most = std::max(most, std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)));
    }
    return most;
}

Argb roleOf(const MaterialColorScheme& scheme, const char* name) {
    for (const auto& role : MaterialColorScheme::roles()) {
        if (qstrcmp(role.name, name) == 0) {
            return scheme.*role.member;
        }
    }
    qFatal("no role %s", name);
}

} // namespace

class TestMaterialColor : public QObject {
    Q_OBJECT

private slots:
    // CAM16 correlates of the sRGB primaries and white under the standard
    // viewing conditions.
    void cam16OfKnownColours_data() {
        QTest::addColumn<Argb>("argb");
        QTest::addColumn<double>("hue");
        QTest::addColumn<double>("chroma");
        QTest::addColumn<double>("j");
        QTest::addColumn<double>("tone");
        QTest::newRow("red") << Argb(0xFFFF0000) << 27.408 << 113.357 << 46.445 << 53.233;
        QTest::newRow("green") << Argb(0xFF00FF00) << 142.139 << 108.410 << 79.331 << 87.737;
        QTest::newRow("blue") << Argb(0xFF0000FF) << 282.788 << 87.230 << 25.466 << 32.302;
        QTest::newRow("white") << Argb(0xFFFFFFFF) << 209.492 << 2.869 << 100.0 << 100.0;
    }
    void cam16OfKnownColours() {
        QFETCH(Argb, argb);
        QFETCH(double, hue);
        QFETCH(double, chroma);
        QFETCH(double, j);
        QFETCH(double, tone);
        const Cam16 cam = Cam16::fromArgb(argb);
        QVERIFY2(std::abs(cam.hue - hue) < 0.01, QByteArray::number(cam.hue));
        QVERIFY2(std::abs(cam.chroma - chroma) < 0.01, QByteArray::number(cam.chroma));
        QVERIFY2(std::abs(cam.j - j) < 0.01, QByteArray::number(cam.j));
        QVERIFY2(std::abs(lstarFromArgb(argb) - tone) < 0.01,
                 QByteArray::number(lstarFromArgb(argb)));
    }

    // HCT of an sRGB colour, solved back, is the same colour.
    void roundTrip_data() {
        QTest::addColumn<Argb>("argb");
        for (Argb argb : {0xFF000000u, 0xFFFFFFFFu, 0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu,
                          0xFFFFFF00u, 0xFF00FFFFu, 0xFFFF00FFu, 0xFF010101u, 0xFFFEFEFEu,
                          0xFF6750A4u, 0xFF2D8CFFu, 0xFF0B5CFFu, 0xFF1D4ED8u, 0xFF38BDF8u,
                          0xFF242424u, 0xFFFFFBFEu, 0xFF7F7F7Fu, 0xFF010000u, 0xFF00FF01u}) {
            QTest::newRow(hex(argb).constData()) << argb;
        }
    }
    void roundTrip() {
        QFETCH(Argb, argb);
        const Hct hct = Hct::fromArgb(argb);
        QCOMPARE(hex(Hct::from(hct.hue(), hct.chroma(), hct.tone()).toArgb()), hex(argb));
    }

    // The same over a grid through the whole sRGB cube.
    void roundTripAcrossTheCube() {
        int failures = 0;
        QByteArray first;
        for (int r = 0; r < 256; r += 15) {
            for (int g = 3; g < 256; g += 21) {
                for (int b = 7; b < 256; b += 12) {
                    const Argb argb = 0xFF000000u | Argb(r << 16) | Argb(g << 8) | Argb(b);
                    const Hct hct = Hct::fromArgb(argb);
                    const Argb back = solveHct(hct.hue(), hct.chroma(), hct.tone());
                    if (back != argb && failures++ == 0) {
                        first = hex(argb) + " -> " + hex(back);
                    }
                }
            }
        }
        QVERIFY2(failures == 0, first.constData());
    }

    // More chroma than sRGB holds: the tone and hue stay, the chroma is the
    // most there is. Tones at the ends are black and white.
    void solverLimits_data() {
        QTest::addColumn<double>("hue");
        QTest::addColumn<double>("chroma");
        QTest::addColumn<double>("tone");
        QTest::newRow("red, far too much chroma") << 25.0 << 200.0 << 50.0;
        QTest::newRow("blue, light") << 282.0 << 120.0 << 90.0;
        QTest::newRow("yellow, dark") << 100.0 << 90.0 << 20.0;
        QTest::newRow("accent hue, tone 30") << 262.24 << 65.27 << 30.0;
    }
    void solverLimits() {
        QFETCH(double, hue);
        QFETCH(double, chroma);
        QFETCH(double, tone);
        const Hct result = Hct::from(hue, chroma, tone);
        QVERIFY2(std::abs(result.tone() - tone) < 0.5, QByteArray::number(result.tone()));
        const double dh = std::abs(result.hue() - hue);
        QVERIFY2(std::min(dh, 360 - dh) < 1.5, QByteArray::number(result.hue()));
        QVERIFY(result.chroma() <= chroma + 0.5);
        // No in-gamut colour of this hue and tone has noticeably more chroma.
        const Hct more = Hct::from(hue, result.chroma() + 2.0, tone);
        QVERIFY(more.chroma() < result.chroma() + 1.0);
        QCOMPARE(hex(solveHct(hue, chroma, 0)), hex(0xFF000000));
        QCOMPARE(hex(solveHct(hue, chroma, 100)), hex(0xFFFFFFFF));
        QCOMPARE(hex(solveHct(hue, 0, 50)), hex(argbFromLstar(50)));
    }

    void nonFiniteInputsGiveGreys() {
        const double nan = std::nan("");
        const double inf = std::numeric_limits<double>::infinity();
        QCOMPARE(hex(solveHct(nan, 30, 50)), hex(argbFromLstar(50)));
        QCOMPARE(hex(solveHct(120, inf, 50)), hex(argbFromLstar(50)));
        QCOMPARE(hex(solveHct(120, 30, nan)), hex(0xFF000000));
        QCOMPARE(hex(solveHct(-240, 30, 50)), hex(solveHct(120, 30, 50)));
    }

    void tonalPaletteKeepsHueAndChroma() {
        const TonalPalette palette = TonalPalette::fromArgb(0xFF2D8CFF);
        double lastTone = -1;
        for (int tone = 0; tone <= 100; tone += 5) {
            const Hct hct = Hct::fromArgb(palette.tone(tone));
            QVERIFY2(std::abs(hct.tone() - tone) < 0.5, QByteArray::number(tone));
            QVERIFY(hct.tone() > lastTone);
            lastTone = hct.tone();
        }
        QCOMPARE(hex(palette.tone(Hct::fromArgb(0xFF2D8CFF).tone())), hex(0xFF2D8CFF));
    }

    // The colour scheme that Flutter's ColorScheme.fromSeed publishes for the
    // seed Colors.blue, role by role.
    void schemeFromBlueSeed_data() {
        QTest::addColumn<QByteArray>("role");
        QTest::addColumn<Argb>("expected");
        const std::pair<const char*, Argb> light[] = {
            {"primary", 0xFF0061A4},
            {"onPrimary", 0xFFFFFFFF},
            {"primaryContainer", 0xFFD1E4FF},
            {"onPrimaryContainer", 0xFF001D36},
            {"secondary", 0xFF535F70},
            {"onSecondary", 0xFFFFFFFF},
            {"secondaryContainer", 0xFFD7E3F7},
            {"onSecondaryContainer", 0xFF101C2B},
            {"tertiary", 0xFF6B5778},
            {"onTertiary", 0xFFFFFFFF},
            {"tertiaryContainer", 0xFFF2DAFF},
            {"onTertiaryContainer", 0xFF251431},
            {"error", 0xFFBA1A1A},
            {"onError", 0xFFFFFFFF},
            {"errorContainer", 0xFFFFDAD6},
            {"onErrorContainer", 0xFF410002},
            {"outline", 0xFF73777F},
            {"background", 0xFFFDFCFF},
            {"onBackground", 0xFF1A1C1E},
            {"surface", 0xFFFDFCFF},
            {"onSurface", 0xFF1A1C1E},
            {"surfaceVariant", 0xFFDFE2EB},
            {"onSurfaceVariant", 0xFF43474E},
            {"inverseSurface", 0xFF2F3033},
            {"onInverseSurface", 0xFFF1F0F4},
            {"inversePrimary", 0xFF9ECAFF},
            {"shadow", 0xFF000000},
            {"surfaceTint", 0xFF0061A4},
        };
        for (const auto& [role, argb] : light) {
            QTest::newRow(role) << QByteArray(role) << argb;
        }
    }
    void schemeFromBlueSeed() {
        QFETCH(QByteArray, role);
        QFETCH(Argb, expected);
        const auto scheme = MaterialColorScheme::light(0xFF2196F3);
        QCOMPARE(hex(roleOf(scheme, role.constData())), hex(expected));
    }

    // The Material 3 baseline scheme (seed 0xFF6750A4). The published tokens
    // came from the first, approximate solver of 2021; the exact solve lands on
    // them or on a neighbour one 8-bit step away in one channel.
    void baselineScheme_data() {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QByteArray>("role");
        QTest::addColumn<Argb>("expected");
        const std::tuple<bool, const char*, Argb> rows[] = {
            {false, "primary", 0xFF6750A4},
            {false, "onPrimary", 0xFFFFFFFF},
            {false, "primaryContainer", 0xFFEADDFF},
            {false, "onPrimaryContainer", 0xFF21005D},
            {false, "secondary", 0xFF625B71},
            {false, "tertiary", 0xFF7D5260},
            {false, "onSecondaryContainer", 0xFF1D192B},
            {false, "onSurfaceVariant", 0xFF49454F},
            {false, "inverseSurface", 0xFF313033},
            {true, "primary", 0xFFD0BCFF},
            {true, "onPrimary", 0xFF381E72},
            {true, "primaryContainer", 0xFF4F378B},
            {true, "secondaryContainer", 0xFF4A4458},
            {true, "tertiary", 0xFFEFB8C8},
        };
        for (const auto& [dark, role, argb] : rows) {
            QTest::newRow(QByteArray((dark ? "dark " : "light ") + QByteArray(role)).constData())
                << dark << QByteArray(role) << argb;
        }
    }
    void baselineScheme() {
        QFETCH(bool, dark);
        QFETCH(QByteArray, role);
        QFETCH(Argb, expected);
        const auto scheme =
            dark ? MaterialColorScheme::dark(0xFF6750A4) : MaterialColorScheme::light(0xFF6750A4);
        const Argb actual = roleOf(scheme, role.constData());
        QVERIFY2(channelDistance(actual, expected) <= 1,
                 QByteArray(hex(actual) + " vs " + hex(expected)).constData());
    }
};

STOWLINE_TEST(TestMaterialColor)

#include "test_material_color.moc"
