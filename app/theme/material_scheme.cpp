/*
 * Turns one seed colour into a full light or dark colour scheme. CorePalette::of() keeps only the
 * seed's hue and chroma and derives six palettes from them; fromPalette() then picks a fixed tone
 * from a palette for each role, and its dark flag selects between two sets of tones. roles() lists
 * the same fields by name, so callers can loop over them.
 */
#include "theme/material_scheme.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace stowline::color {

CorePalette CorePalette::of(Argb seed) {
    const Hct hct = Hct::fromArgb(seed);
    // The published schemes take the seed's hue in whole degrees.
    const double hue = std::round(hct.hue());
    // The floor of 48 keeps the primary colourful even for a dull seed: chroma 20 becomes 48,
    // while 70 stays 70.
    return {TonalPalette(hue, std::max(48.0, hct.chroma())),
            TonalPalette(hue, 16.0),
            TonalPalette(hue + 60.0, 24.0),
            TonalPalette(hue, 4.0),
            TonalPalette(hue, 8.0),
            TonalPalette(25.0, 84.0)};
}

MaterialColorScheme MaterialColorScheme::light(Argb seed) {
    return fromPalette(CorePalette::of(seed), false);
}

MaterialColorScheme MaterialColorScheme::dark(Argb seed) {
    return fromPalette(CorePalette::of(seed), true);
}

// Both modes share the palettes and differ only in tones, so light and dark schemes of one seed
// keep the same hues.
MaterialColorScheme MaterialColorScheme::fromPalette(const CorePalette& p, bool dark) {
    MaterialColorScheme s;
    s.isDark = dark;
    // Accent roles: (colour, on colour, container, on container).
    const auto accent = [dark](const TonalPalette& palette, Argb& color, Argb& on, Argb& container,
                               Argb& onContainer) {
        // A colour and its "on" partner lie far apart in tone so that text stays readable: 40
        // against 100 in light mode, 80 against 20 in dark mode.
        color = palette.tone(dark ? 80 : 40);
        on = palette.tone(dark ? 20 : 100);
        container = palette.tone(dark ? 30 : 90);
        onContainer = palette.tone(dark ? 90 : 10);
    };
    accent(p.primary, s.primary, s.onPrimary, s.primaryContainer, s.onPrimaryContainer);
    accent(p.secondary, s.secondary, s.onSecondary, s.secondaryContainer, s.onSecondaryContainer);
    accent(p.tertiary, s.tertiary, s.onTertiary, s.tertiaryContainer, s.onTertiaryContainer);
    accent(p.error, s.error, s.onError, s.errorContainer, s.onErrorContainer);
    s.background = p.neutral.tone(dark ? 10 : 99);
    s.onBackground = p.neutral.tone(dark ? 90 : 10);
    s.surface = p.neutral.tone(dark ? 10 : 99);
    s.onSurface = p.neutral.tone(dark ? 90 : 10);
    s.surfaceVariant = p.neutralVariant.tone(dark ? 30 : 90);
    s.onSurfaceVariant = p.neutralVariant.tone(dark ? 80 : 30);
    s.outline = p.neutralVariant.tone(dark ? 60 : 50);
    s.outlineVariant = p.neutralVariant.tone(dark ? 30 : 80);
    // Tone 0 takes the solver's grey path, so shadow and scrim are black whatever the seed.
    s.shadow = p.neutral.tone(0);
    s.scrim = p.neutral.tone(0);
    s.inverseSurface = p.neutral.tone(dark ? 90 : 20);
    s.onInverseSurface = p.neutral.tone(dark ? 20 : 95);
    s.inversePrimary = p.primary.tone(dark ? 40 : 80);
    // Copies a field that accent() fills in, so it must come after the primary roles are set.
    s.surfaceTint = s.primary;
    return s;
}

std::span<const MaterialColorScheme::Role> MaterialColorScheme::roles() {
    using S = MaterialColorScheme;
    // A new role needs a field, a tone in fromPalette(), an entry here and a larger count. Too
    // small a count fails to compile, but one too large leaves entries with null pointers. Static
    // storage keeps the returned span valid after the call.
    static constexpr std::array<Role, 30> all{{
        {"primary", &S::primary},
        {"onPrimary", &S::onPrimary},
        {"primaryContainer", &S::primaryContainer},
        {"onPrimaryContainer", &S::onPrimaryContainer},
        {"secondary", &S::secondary},
        {"onSecondary", &S::onSecondary},
        {"secondaryContainer", &S::secondaryContainer},
        {"onSecondaryContainer", &S::onSecondaryContainer},
        {"tertiary", &S::tertiary},
        {"onTertiary", &S::onTertiary},
        {"tertiaryContainer", &S::tertiaryContainer},
        {"onTertiaryContainer", &S::onTertiaryContainer},
        {"error", &S::error},
        {"onError", &S::onError},
        {"errorContainer", &S::errorContainer},
        {"onErrorContainer", &S::onErrorContainer},
        {"background", &S::background},
        {"onBackground", &S::onBackground},
        {"surface", &S::surface},
        {"onSurface", &S::onSurface},
        {"surfaceVariant", &S::surfaceVariant},
        {"onSurfaceVariant", &S::onSurfaceVariant},
        {"outline", &S::outline},
        {"outlineVariant", &S::outlineVariant},
        {"shadow", &S::shadow},
        {"scrim", &S::scrim},
        {"inverseSurface", &S::inverseSurface},
        {"onInverseSurface", &S::onInverseSurface},
        {"inversePrimary", &S::inversePrimary},
        {"surfaceTint", &S::surfaceTint},
    }};
    return all;
}

} // namespace stowline::color
