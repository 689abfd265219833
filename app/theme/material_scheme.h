#pragma once

#include "theme/material_color.h"

#include <span>

namespace stowline::color {

// The six tonal palettes of a seed colour: primary at the seed's hue (in whole
// degrees) with at least chroma 48, secondary at chroma 16, tertiary turned 60
// degrees at chroma 24, neutral at chroma 4, neutral variant at chroma 8,
// error at hue 25 and chroma 84.
struct CorePalette {
    TonalPalette primary;
    TonalPalette secondary;
    TonalPalette tertiary;
    TonalPalette neutral;
    TonalPalette neutralVariant;
    TonalPalette error;

    static CorePalette of(Argb seed);
};

// The Material 3 colour roles, taken from a core palette at the tones of the
// baseline light and dark schemes.
struct MaterialColorScheme {
    bool isDark = false;
    Argb primary = 0;
    Argb onPrimary = 0;
    Argb primaryContainer = 0;
    Argb onPrimaryContainer = 0;
    Argb secondary = 0;
    Argb onSecondary = 0;
    Argb secondaryContainer = 0;
    Argb onSecondaryContainer = 0;
    Argb tertiary = 0;
    Argb onTertiary = 0;
    Argb tertiaryContainer = 0;
    Argb onTertiaryContainer = 0;
    Argb error = 0;
    Argb onError = 0;
    Argb errorContainer = 0;
    Argb onErrorContainer = 0;
    Argb background = 0;
    Argb onBackground = 0;
    Argb surface = 0;
    Argb onSurface = 0;
    Argb surfaceVariant = 0;
    Argb onSurfaceVariant = 0;
    Argb outline = 0;
    Argb outlineVariant = 0;
    Argb shadow = 0;
    Argb scrim = 0;
    Argb inverseSurface = 0;
    Argb onInverseSurface = 0;
    Argb inversePrimary = 0;
    Argb surfaceTint = 0;

    static MaterialColorScheme light(Argb seed);
    static MaterialColorScheme dark(Argb seed);
    static MaterialColorScheme fromPalette(const CorePalette& palette, bool dark);

    struct Role {
        const char* name;
        Argb MaterialColorScheme::*member;
    };
    // Every role with its name, in declaration order.
    static std::span<const Role> roles();

    bool operator==(const MaterialColorScheme&) const = default;
};

} // namespace stowline::color
