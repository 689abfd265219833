/*
 * Checks the conversion of sRGB colours to hue, chroma and tone and back, and the palettes and
 * schemes built on it. The tests go layer by layer: the forward correlates against fixed numbers,
 * the way there and back for single colours and a grid, requests beyond the gamut or with
 * non-finite numbers, and last the role colours of a whole scheme. Colours are compared either as
 * hex text, which must match exactly, or by channelDistance(), which leaves room for a step of
 * 8-bit rounding. The tests share no state.
 */
#include "theme/material_color.h"
#include "theme/material_scheme.h"

#include "support/test_registry.h"

#include <QTest>

#include <cmath>
#include <limits>

using namespace stowline::color;

namespace {

// Comparing text instead of numbers makes a failed QCOMPARE print readable colours. Leading zeros
// are not padded, so a colour with alpha 0 comes out shorter; both sides of a comparison pass
// through here, so equality still holds.
QByteArray hex(Argb argb) {
    return QByteArray::number(argb, 16).toUpper();
}

// Largest difference of one 8-bit channel.
int channelDistance(Argb a, Argb b) {
    int most = 0;
    for (int shift : {0, 8, 16, 24}) {
        // Both channels become int before the subtraction, so 0 - 1 is -1 and counts as 1 instead
        // of wrapping round. Alpha takes part through shift 24: 0xFF00FF01 against 0xFF00FF00
        // gives 1, while a lost alpha would give 255.
        most = std::max(most, std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)));
    }
    return most;
}

// Finds the role by name in the roles() table and reads the colour through the entry's pointer to
// member, so data rows can name roles as text. A name that is not in the table ends the whole test
// program through qFatal, not just the current row.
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
        // White keeps a small chroma under these viewing conditions, so a grey cannot be
        // recognised by a chroma of exactly 0.
        QTest::newRow("white") << Argb(0xFFFFFFFF) << 209.492 << 2.869 << 100.0 << 100.0;
    }
    void cam16OfKnownColours() {
        QFETCH(Argb, argb);
        QFETCH(double, hue);
        QFETCH(double, chroma);
        QFETCH(double, j);
        QFETCH(double, tone);
        const Cam16 cam = Cam16::fromArgb(argb);
        // A plain difference is enough here, as none of the four hues lies near the 0/360 seam;
        // solverLimits() has to measure round the circle.
        QVERIFY2(std::abs(cam.hue - hue) < 0.01, QByteArray::number(cam.hue));
        QVERIFY2(std::abs(cam.chroma - chroma) < 0.01, QByteArray::number(cam.chroma));
        QVERIFY2(std::abs(cam.j - j) < 0.01, QByteArray::number(cam.j));
        // The tone is L*, which lstarFromArgb() computes from the colour itself; it is not one of
        // the fields read from the Cam16 value.
        QVERIFY2(std::abs(lstarFromArgb(argb) - tone) < 0.01,
                 QByteArray::number(lstarFromArgb(argb)));
    }

    // HCT of an sRGB colour, solved back, is the same colour or one a single
    // 8-bit step away (the search rounds each step to 8 bits), with the same
    // tone to within 0.2. Tones that round to 0 or 100 are black and white.
    void roundTrip_data() {
        QTest::addColumn<Argb>("argb");
        for (Argb argb : {0xFF000000u, 0xFFFFFFFFu, 0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu,
                          0xFFFFFF00u, 0xFF00FFFFu, 0xFFFF00FFu, 0xFF010101u, 0xFFFEFEFEu,
                          0xFF6750A4u, 0xFF2D8CFFu, 0xFF0B5CFFu, 0xFF1D4ED8u, 0xFF38BDF8u,
                          0xFF242424u, 0xFFFFFBFEu, 0xFF7F7F7Fu, 0xFF00FF01u}) {
            QTest::newRow(hex(argb).constData()) << argb;
        }
    }
    void roundTrip() {
        QFETCH(Argb, argb);
        const Hct hct = Hct::fromArgb(argb);
        const Argb back = Hct::from(hct.hue(), hct.chroma(), hct.tone()).toArgb();
        QVERIFY2(channelDistance(back, argb) <= 1,
                 QByteArray(hex(back) + " from " + hex(argb)).constData());
        // The tone needs a limit of its own: at mid grey, one step in all three colour channels
        // moves L* by about 0.4, which the channel check alone would accept.
        QVERIFY(std::abs(lstarFromArgb(back) - hct.tone()) < 0.2);
    }

    // The same over a grid through the whole sRGB cube.
    void roundTripAcrossTheCube() {
        // Misses are counted, not checked with QVERIFY inside the loops: that would return at the
        // first one and leave the number of exact results unfinished.
        int failures = 0;
        int exact = 0;
        QByteArray first;
        // The steps give 18 reds, 13 greens and 21 blues, 4914 colours in all.
        for (int r = 0; r < 256; r += 15) {
            for (int g = 3; g < 256; g += 21) {
                for (int b = 7; b < 256; b += 12) {
                    const Argb argb = 0xFF000000u | Argb(r << 16) | Argb(g << 8) | Argb(b);
                    const Hct hct = Hct::fromArgb(argb);
                    // Rounding takes tones below 0.5 to 0 and tones from 99.5 up to 100, where the
                    // way back ends in black or white. 0xFFFFFFF7 is such a grid point, with a
                    // tone of about 99.8.
                    if (std::round(hct.tone()) <= 0 || std::round(hct.tone()) >= 100) {
                        continue;
                    }
                    const Argb back = solveHct(hct.hue(), hct.chroma(), hct.tone());
                    exact += back == argb;
                    // failures++ stands behind the &&, so it runs for misses only and yields 0
                    // just once: the message keeps the first miss while the count goes on.
                    if ((channelDistance(back, argb) > 1 ||
                         std::abs(lstarFromArgb(back) - hct.tone()) >= 0.2) &&
                        failures++ == 0) {
                        first = hex(argb) + " -> " + hex(back);
                    }
                }
            }
        }
        QVERIFY2(failures == 0, first.constData());
        // Most colours come back exactly.
        QVERIFY2(exact > 2500, QByteArray::number(exact));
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
        // Hue is an angle: 359.5 returned for 0.5 differs by 359 as a number, but by min(359, 1) =
        // 1 degree on the circle.
        const double dh = std::abs(result.hue() - hue);
        QVERIFY2(std::min(dh, 360 - dh) < 1.5, QByteArray::number(result.hue()));
        QVERIFY(result.chroma() <= chroma + 0.5);
        // No in-gamut colour of this hue and tone has noticeably more chroma.
        const Hct more = Hct::from(hue, result.chroma() + 2.0, tone);
        // Had the first answer stopped short of the gamut's edge, asking for 2 more would bring a
        // result about 2 higher and fail here.
        QVERIFY(more.chroma() < result.chroma() + 1.0);
        // At both ends of the tone scale the hue and chroma asked for make no difference, and at
        // chroma 0 the hue makes none, so each row's values must lead to the same three colours.
        QCOMPARE(hex(solveHct(hue, chroma, 0)), hex(0xFF000000));
        QCOMPARE(hex(solveHct(hue, chroma, 100)), hex(0xFFFFFFFF));
        QCOMPARE(hex(solveHct(hue, 0, 50)), hex(argbFromLstar(50)));
    }

    // Bad numbers still have to end in a defined colour: a NaN hue or an infinite chroma gives the
    // grey of the tone, and a NaN tone gives black. A negative hue is valid and wraps: -240 + 360
    // = 120.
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
        // Starts below the whole scale, so that tone 0 also passes the check for rising tones.
        double lastTone = -1;
        for (int tone = 0; tone <= 100; tone += 5) {
            const Hct hct = Hct::fromArgb(palette.tone(tone));
            QVERIFY2(std::abs(hct.tone() - tone) < 0.5, QByteArray::number(tone));
            QVERIFY(hct.tone() > lastTone);
            lastTone = hct.tone();
        }
        // Hue and chroma are proved here: asked for the seed's own tone, the palette must return
        // the seed exactly. That tone is about 58.5, so it also covers a tone between whole
        // numbers.
        QCOMPARE(hex(palette.tone(Hct::fromArgb(0xFF2D8CFF).tone())), hex(0xFF2D8CFF));
    }

    // The palettes take the seed's hue in whole degrees.
    void corePaletteHues() {
        const CorePalette palette = CorePalette::of(0xFF6750A4);
        // QCOMPARE on doubles allows only a tiny relative difference, so a hue that kept its
        // fraction would fail.
        QCOMPARE(palette.primary.hue(), 299.0);
        QCOMPARE(palette.primary.chroma(), 48.0);
        // The tertiary hue lies 60 degrees past the primary one: 299 + 60 = 359.
        QCOMPARE(palette.tertiary.hue(), 359.0);
        QCOMPARE(palette.error.hue(), 25.0);
    }

    // The Material 3 baseline scheme (seed 0xFF6750A4), role by role, as the
    // published tokens give it.
    void baselineScheme_data() {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QByteArray>("role");
        QTest::addColumn<Argb>("expected");
        QTest::addColumn<int>("tolerance");
        const std::tuple<bool, const char*, Argb> rows[] = {
            {false, "primary", 0xFF6750A4},
            {false, "onPrimary", 0xFFFFFFFF},
            {false, "primaryContainer", 0xFFEADDFF},
            {false, "onPrimaryContainer", 0xFF21005D},
            {false, "secondary", 0xFF625B71},
            {false, "onSecondary", 0xFFFFFFFF},
            {false, "secondaryContainer", 0xFFE8DEF8},
            {false, "onSecondaryContainer", 0xFF1D192B},
            {false, "tertiary", 0xFF7D5260},
            {false, "onTertiary", 0xFFFFFFFF},
            {false, "tertiaryContainer", 0xFFFFD8E4},
            {false, "onTertiaryContainer", 0xFF31111D},
            {false, "background", 0xFFFFFBFE},
            {false, "onBackground", 0xFF1C1B1F},
            {false, "surface", 0xFFFFFBFE},
            {false, "onSurface", 0xFF1C1B1F},
            {false, "surfaceVariant", 0xFFE7E0EC},
            {false, "onSurfaceVariant", 0xFF49454F},
            {false, "outline", 0xFF79747E},
            {false, "outlineVariant", 0xFFCAC4D0},
            {false, "inverseSurface", 0xFF313033},
            {false, "onInverseSurface", 0xFFF4EFF4},
            {false, "inversePrimary", 0xFFD0BCFF},
            {false, "shadow", 0xFF000000},
            {false, "surfaceTint", 0xFF6750A4},
            {true, "primary", 0xFFD0BCFF},
            {true, "onPrimary", 0xFF381E72},
            {true, "primaryContainer", 0xFF4F378B},
            {true, "onPrimaryContainer", 0xFFEADDFF},
            {true, "secondary", 0xFFCCC2DC},
            {true, "onSecondary", 0xFF332D41},
            {true, "secondaryContainer", 0xFF4A4458},
            {true, "onSecondaryContainer", 0xFFE8DEF8},
            {true, "tertiary", 0xFFEFB8C8},
            {true, "onTertiary", 0xFF492532},
            {true, "tertiaryContainer", 0xFF633B48},
            {true, "onTertiaryContainer", 0xFFFFD8E4},
            {true, "background", 0xFF1C1B1F},
            {true, "onBackground", 0xFFE6E1E5},
            {true, "surface", 0xFF1C1B1F},
            {true, "onSurface", 0xFFE6E1E5},
            {true, "surfaceVariant", 0xFF49454F},
            {true, "onSurfaceVariant", 0xFFCAC4D0},
            {true, "outline", 0xFF938F99},
            {true, "inverseSurface", 0xFFE6E1E5},
            {true, "onInverseSurface", 0xFF313033},
            {true, "inversePrimary", 0xFF6750A4},
        };
        for (const auto& [dark, role, argb] : rows) {
            // The published outline, 0xFF79747E, has L* 49.57: no colour within
            // 0.2 of tone 50 is it, so the palette's tone 50 is its neighbour.
            const int tolerance = !dark && qstrcmp(role, "outline") == 0 ? 1 : 0;
            // The prefix keeps row names distinct, since most roles occur in both themes.
            QTest::newRow(QByteArray((dark ? "dark " : "light ") + QByteArray(role)).constData())
                << dark << QByteArray(role) << argb << tolerance;
        }
        // The baseline's error colours were set by hand (0xFFB3261E has L* 39.7,
        // 0xFF410E0B L* 12.4); the scheme has the error palette's tones.
        const std::tuple<bool, const char*, Argb> errors[] = {
            {false, "error", 0xFFBA1A1A},          {false, "onError", 0xFFFFFFFF},
            {false, "errorContainer", 0xFFFFDAD4}, {false, "onErrorContainer", 0xFF410001},
            {true, "error", 0xFFFFB4A9},           {true, "onError", 0xFF680003},
            {true, "errorContainer", 0xFF930006},  {true, "onErrorContainer", 0xFFFFDAD4},
        };
        for (const auto& [dark, role, argb] : errors) {
            QTest::newRow(QByteArray((dark ? "dark " : "light ") + QByteArray(role)).constData())
                << dark << QByteArray(role) << argb << 0;
        }
    }
    void baselineScheme() {
        QFETCH(bool, dark);
        QFETCH(QByteArray, role);
        QFETCH(Argb, expected);
        QFETCH(int, tolerance);
        const auto scheme =
            dark ? MaterialColorScheme::dark(0xFF6750A4) : MaterialColorScheme::light(0xFF6750A4);
        const Argb actual = roleOf(scheme, role.constData());
        // An exact row goes through QCOMPARE, which prints both colours when it fails. Only the
        // light outline takes the other branch, where each channel may be off by 1.
        if (tolerance == 0) {
            QCOMPARE(hex(actual), hex(expected));
        } else {
            QVERIFY2(channelDistance(actual, expected) <= tolerance,
                     QByteArray(hex(actual) + " vs " + hex(expected)).constData());
        }
    }
};

// The class has Q_OBJECT and is defined in a .cpp, so moc's output is included below, after the
// class definition it needs.
STOWLINE_TEST(TestMaterialColor)

#include "test_material_color.moc"
