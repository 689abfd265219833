#pragma once

#include "theme/material_scheme.h"

#include <QColor>
#include <QtGlobal>

namespace stowline {

// The brand colours.
namespace brand {
inline constexpr QRgb accent = 0xFF2D8CFF;
inline constexpr QRgb logoBlue = 0xFF0B5CFF;
inline constexpr QRgb logoDeepBlue = 0xFF1D4ED8;
inline constexpr QRgb logoSky = 0xFF38BDF8;
inline constexpr QRgb darkSurface = 0xFF242424;
inline constexpr QRgb darkPage = 0xFF121212;
inline constexpr QRgb lightPage = 0xFFF5F5F5;
} // namespace brand

// One complete theme: the colour scheme and what the screens' parts take from
// it. A plain value; StowlineAppTheme builds a new one on each call.
struct StowlineTheme {
    bool dark = false;
    color::MaterialColorScheme scheme;

    QColor pageBackground;

    QColor appBarBackground;
    QColor appBarForeground;
    qreal appBarElevation = 0;
    QColor appBarShadowColor;

    QColor railBackground;
    QColor railSelectedLabelColor;
    QColor railSelectedIconColor;
    QColor railUnselectedColor; // labels and icons
    int railSelectedLabelWeight = 0;

    QColor cardColor;
    QColor cardBorderColor;
    qreal cardBorderWidth = 0;
    qreal cardRadius = 0;
    qreal cardElevation = 0;

    QColor raisedButtonBackground;
    QColor raisedButtonForeground; // text and icons
    qreal raisedButtonRadius = 0;
    qreal raisedButtonPaddingHorizontal = 0;
    qreal raisedButtonPaddingVertical = 0;

    // Outlined text fields, not filled, not dense, the label floating when
    // needed and aligned at the start.
    QColor textFieldBorderColor;
    qreal textFieldBorderWidth = 0;
    QColor textFieldFocusedBorderColor;
    qreal textFieldFocusedBorderWidth = 0;
    qreal textFieldRadius = 0;
    qreal textFieldInsetHorizontal = 0;
    qreal textFieldInsetVertical = 0;

    // Colours that carry meaning, readable on this theme's cards and page:
    // done or verified, retain or warn, failed; the empty part of a progress
    // bar; banners for errors and hints; snack bars and their action.
    QColor success;
    QColor warning;
    QColor danger;
    QColor track;
    QColor dangerContainer;
    QColor dangerOutline;
    QColor onDangerContainer;
    QColor infoContainer;
    QColor snackBackground;
    QColor snackAction;

    // The theme's own colours (not the scheme's), for blending and checks.
    static constexpr QColor StowlineTheme::*colorMembers[] = {
        &StowlineTheme::pageBackground,
        &StowlineTheme::appBarBackground,
        &StowlineTheme::appBarForeground,
        &StowlineTheme::appBarShadowColor,
        &StowlineTheme::railBackground,
        &StowlineTheme::railSelectedLabelColor,
        &StowlineTheme::railSelectedIconColor,
        &StowlineTheme::railUnselectedColor,
        &StowlineTheme::cardColor,
        &StowlineTheme::cardBorderColor,
        &StowlineTheme::raisedButtonBackground,
        &StowlineTheme::raisedButtonForeground,
        &StowlineTheme::textFieldBorderColor,
        &StowlineTheme::textFieldFocusedBorderColor,
        &StowlineTheme::success,
        &StowlineTheme::warning,
        &StowlineTheme::danger,
        &StowlineTheme::track,
        &StowlineTheme::dangerContainer,
        &StowlineTheme::dangerOutline,
        &StowlineTheme::onDangerContainer,
        &StowlineTheme::infoContainer,
        &StowlineTheme::snackBackground,
        &StowlineTheme::snackAction,
    };
    static constexpr qreal StowlineTheme::*numberMembers[] = {
        &StowlineTheme::appBarElevation,
        &StowlineTheme::cardBorderWidth,
        &StowlineTheme::cardRadius,
        &StowlineTheme::cardElevation,
        &StowlineTheme::raisedButtonRadius,
        &StowlineTheme::raisedButtonPaddingHorizontal,
        &StowlineTheme::raisedButtonPaddingVertical,
        &StowlineTheme::textFieldBorderWidth,
        &StowlineTheme::textFieldFocusedBorderWidth,
        &StowlineTheme::textFieldRadius,
        &StowlineTheme::textFieldInsetHorizontal,
        &StowlineTheme::textFieldInsetVertical,
    };

    bool operator==(const StowlineTheme&) const = default;
};

// The app's two themes, from the seed 0xFF2D8CFF.
class StowlineAppTheme {
public:
    static StowlineTheme lightTheme();
    static StowlineTheme darkTheme();
    static StowlineTheme theme(bool dark) { return dark ? darkTheme() : lightTheme(); }
};

// from blended linearly towards to in sRGB (alpha too); t in 0..1. Numbers
// blend the same way; the rest (dark, weights) is taken from to.
StowlineTheme blendThemes(const StowlineTheme& from, const StowlineTheme& to, qreal t);
QColor blendColors(const QColor& from, const QColor& to, qreal t);

} // namespace stowline
