/*
 * Builds the light and dark themes as plain values and blends one theme into another. Both start
 * from the same base, which derives a Material scheme from the brand accent and fills in the
 * measures and accent colours they share; the light or dark function then adds its own page, bar,
 * card and status colours, so a theme is complete only after both steps. Blending walks the member
 * tables of the scheme and of StowlineTheme, so a new colour or number fades only once it is
 * listed there.
 */
#include "theme/stowline_theme.h"

#include <cmath>

namespace stowline {

namespace {

// Written as 0xAARRGGBB. fromRgba() keeps the alpha byte, so without the leading FF these would be
// fully transparent.
constexpr QRgb white = 0xFFFFFFFF;
constexpr QRgb black = 0xFF000000;
constexpr QRgb grey = 0xFF9E9E9E;

// A colour at an opacity, the alpha rounded to the nearest step.
QColor withOpacity(QRgb rgb, qreal opacity) {
    QColor c = QColor::fromRgba(rgb);
    // Replaces whatever alpha rgb had: 0.12 gives 30.6, stored as 31, and 0.54 gives 137.7, stored
    // as 138.
    c.setAlpha(int(std::lround(opacity * 255.0)));
    return c;
}

StowlineTheme baseTheme(bool dark) {
    StowlineTheme t;
    t.dark = dark;
    t.scheme = dark ? color::MaterialColorScheme::dark(brand::accent)
                    : color::MaterialColorScheme::light(brand::accent);
    // These two replace generated roles, so they must follow the assignment of the scheme. primary
    // becomes the exact accent, not a tone derived from it.
    t.scheme.primary = brand::accent;
    t.scheme.surface = dark ? brand::darkSurface : white;

    const QColor accent = QColor::fromRgba(brand::accent);
    t.railSelectedLabelColor = accent;
    t.railSelectedIconColor = accent;
    t.railUnselectedColor = QColor::fromRgba(grey);
    t.railSelectedLabelWeight = 700;

    t.cardElevation = 0;
    t.cardRadius = 12;
    t.cardBorderWidth = 1;

    t.raisedButtonBackground = accent;
    t.raisedButtonForeground = QColor::fromRgba(white);
    t.raisedButtonRadius = 8;
    t.raisedButtonPaddingHorizontal = 24;
    t.raisedButtonPaddingVertical = 12;

    t.textFieldBorderColor = QColor::fromRgba(grey);
    t.textFieldBorderWidth = 1;
    t.textFieldFocusedBorderColor = accent;
    t.textFieldFocusedBorderWidth = 2;
    t.textFieldRadius = 8;
    t.textFieldInsetHorizontal = 16;
    t.textFieldInsetVertical = 12;

    t.appBarElevation = 1;
    t.snackBackground = QColor::fromRgba(0xFF323232);
    t.snackAction = QColor::fromRgba(0xFF90CAF9);
    return t;
}

} // namespace

StowlineTheme StowlineAppTheme::lightTheme() {
    StowlineTheme t = baseTheme(false);
    t.pageBackground = QColor::fromRgba(brand::lightPage);
    t.appBarBackground = QColor::fromRgba(white);
    t.appBarForeground = QColor::fromRgba(black);
    t.appBarShadowColor = withOpacity(black, 0.12);
    t.railBackground = QColor::fromRgba(white);
    // A Material 3 card at elevation 0 takes the scheme's surface.
    t.cardColor = QColor::fromRgba(t.scheme.surface);
    t.cardBorderColor = withOpacity(grey, 0.2);
    t.success = QColor::fromRgba(0xFF2E7D32);
    t.warning = QColor::fromRgba(0xFFEF6C00);
    t.danger = QColor::fromRgba(0xFFD32F2F);
    t.track = QColor::fromRgba(0xFFE0E0E0);
    t.dangerContainer = QColor::fromRgba(0xFFFDECEA);
    t.dangerOutline = QColor::fromRgba(0xFFF5C2C0);
    t.onDangerContainer = QColor::fromRgba(0xFFC62828);
    t.infoContainer = QColor::fromRgba(0xFFEAF3FF);
    return t;
}

StowlineTheme StowlineAppTheme::darkTheme() {
    StowlineTheme t = baseTheme(true);
    t.pageBackground = QColor::fromRgba(brand::darkPage);
    t.appBarBackground = QColor::fromRgba(brand::darkSurface);
    t.appBarForeground = QColor::fromRgba(white);
    t.appBarShadowColor = withOpacity(black, 0.54);
    t.railBackground = QColor::fromRgba(brand::darkSurface);
    t.cardColor = QColor::fromRgba(brand::darkSurface);
    t.cardBorderColor = withOpacity(white, 0.1);
    t.success = QColor::fromRgba(0xFF66BB6A);
    t.warning = QColor::fromRgba(0xFFFFB74D);
    t.danger = QColor::fromRgba(0xFFEF5350);
    t.track = QColor::fromRgba(0xFF424242);
    t.dangerContainer = QColor::fromRgba(0xFF3B1F1F);
    t.dangerOutline = QColor::fromRgba(0xFF6D3030);
    t.onDangerContainer = QColor::fromRgba(0xFFEF9A9A);
    t.infoContainer = QColor::fromRgba(0xFF1F2A3A);
    return t;
}

// Mixes each 8-bit channel on its own and rounds to the nearest step: 245 towards 18 at t = 0.5 is
// 131.5, stored as 132. Outside 0..1 a channel could leave 0..255, and QColor would then be
// invalid.
QColor blendColors(const QColor& from, const QColor& to, qreal t) {
    const QRgb a = from.rgba();
    const QRgb b = to.rgba();
    const auto mix = [t](int x, int y) { return int(std::lround(x + (y - x) * t)); };
    return QColor(mix(qRed(a), qRed(b)), mix(qGreen(a), qGreen(b)), mix(qBlue(a), qBlue(b)),
                  mix(qAlpha(a), qAlpha(b)));
}

StowlineTheme blendThemes(const StowlineTheme& from, const StowlineTheme& to, qreal t) {
    // Starting from a copy of to gives every field outside the tables its final value at once,
    // even at t = 0.
    StowlineTheme out = to;
    for (const auto& role : color::MaterialColorScheme::roles()) {
        out.scheme.*role.member = blendColors(QColor::fromRgba(from.scheme.*role.member),
                                              QColor::fromRgba(to.scheme.*role.member), t)
                                      .rgba();
    }
    for (auto member : StowlineTheme::colorMembers) {
        out.*member = blendColors(from.*member, to.*member, t);
    }
    // Plain interpolation without rounding; a number equal in both themes keeps its value at any
    // t.
    for (auto member : StowlineTheme::numberMembers) {
        out.*member = from.*member + (to.*member - from.*member) * t;
    }
    return out;
}

} // namespace stowline
