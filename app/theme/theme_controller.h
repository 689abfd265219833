/*
 * Exposes the current theme to QML and fades it when the light/dark choice changes. The palette
 * holds one complete theme value and serves each part of it as a read-only property; the
 * controller owns that palette and is what replaces its theme. A switch reaches setDark(), from
 * the system setting or from a QML write, and the animation then feeds blended themes into the
 * palette until the target is reached. The palette object stays the same throughout, so bindings
 * to it survive every switch.
 */
#pragma once

#include "theme/stowline_theme.h"

#include <QColor>
#include <QObject>
#include <QPointer>

// Only a pointer is held here, so code that steps the animation must include the Qt header itself.
class QVariantAnimation;

namespace stowline {

// Declared only, which keeps the D-Bus headers out of whatever includes this header.
class SystemColorScheme;

// The current theme for QML: one property per colour role and per element of
// the theme. All of them change together, so they share one notify signal.
class ThemePalette : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool dark READ isDark NOTIFY changed)
    Q_PROPERTY(QColor primary READ primary NOTIFY changed)
    Q_PROPERTY(QColor onPrimary READ onPrimary NOTIFY changed)
    Q_PROPERTY(QColor primaryContainer READ primaryContainer NOTIFY changed)
    Q_PROPERTY(QColor onPrimaryContainer READ onPrimaryContainer NOTIFY changed)
    Q_PROPERTY(QColor secondary READ secondary NOTIFY changed)
    Q_PROPERTY(QColor onSecondary READ onSecondary NOTIFY changed)
    Q_PROPERTY(QColor secondaryContainer READ secondaryContainer NOTIFY changed)
    Q_PROPERTY(QColor onSecondaryContainer READ onSecondaryContainer NOTIFY changed)
    Q_PROPERTY(QColor tertiary READ tertiary NOTIFY changed)
    Q_PROPERTY(QColor onTertiary READ onTertiary NOTIFY changed)
    Q_PROPERTY(QColor tertiaryContainer READ tertiaryContainer NOTIFY changed)
    Q_PROPERTY(QColor onTertiaryContainer READ onTertiaryContainer NOTIFY changed)
    Q_PROPERTY(QColor error READ error NOTIFY changed)
    Q_PROPERTY(QColor onError READ onError NOTIFY changed)
    Q_PROPERTY(QColor errorContainer READ errorContainer NOTIFY changed)
    Q_PROPERTY(QColor onErrorContainer READ onErrorContainer NOTIFY changed)
    Q_PROPERTY(QColor background READ background NOTIFY changed)
    Q_PROPERTY(QColor onBackground READ onBackground NOTIFY changed)
    Q_PROPERTY(QColor surface READ surface NOTIFY changed)
    Q_PROPERTY(QColor onSurface READ onSurface NOTIFY changed)
    Q_PROPERTY(QColor surfaceVariant READ surfaceVariant NOTIFY changed)
    Q_PROPERTY(QColor onSurfaceVariant READ onSurfaceVariant NOTIFY changed)
    Q_PROPERTY(QColor outline READ outline NOTIFY changed)
    Q_PROPERTY(QColor outlineVariant READ outlineVariant NOTIFY changed)
    Q_PROPERTY(QColor shadow READ shadow NOTIFY changed)
    Q_PROPERTY(QColor scrim READ scrim NOTIFY changed)
    Q_PROPERTY(QColor inverseSurface READ inverseSurface NOTIFY changed)
    Q_PROPERTY(QColor onInverseSurface READ onInverseSurface NOTIFY changed)
    Q_PROPERTY(QColor inversePrimary READ inversePrimary NOTIFY changed)
    Q_PROPERTY(QColor surfaceTint READ surfaceTint NOTIFY changed)
    Q_PROPERTY(QColor pageBackground READ pageBackground NOTIFY changed)
    Q_PROPERTY(QColor appBarBackground READ appBarBackground NOTIFY changed)
    Q_PROPERTY(QColor appBarForeground READ appBarForeground NOTIFY changed)
    Q_PROPERTY(QColor appBarShadowColor READ appBarShadowColor NOTIFY changed)
    Q_PROPERTY(QColor railBackground READ railBackground NOTIFY changed)
    Q_PROPERTY(QColor railSelectedLabelColor READ railSelectedLabelColor NOTIFY changed)
    Q_PROPERTY(QColor railSelectedIconColor READ railSelectedIconColor NOTIFY changed)
    Q_PROPERTY(QColor railUnselectedColor READ railUnselectedColor NOTIFY changed)
    Q_PROPERTY(QColor cardColor READ cardColor NOTIFY changed)
    Q_PROPERTY(QColor cardBorderColor READ cardBorderColor NOTIFY changed)
    Q_PROPERTY(QColor raisedButtonBackground READ raisedButtonBackground NOTIFY changed)
    Q_PROPERTY(QColor raisedButtonForeground READ raisedButtonForeground NOTIFY changed)
    Q_PROPERTY(QColor textFieldBorderColor READ textFieldBorderColor NOTIFY changed)
    Q_PROPERTY(QColor textFieldFocusedBorderColor READ textFieldFocusedBorderColor NOTIFY changed)
    Q_PROPERTY(QColor success READ success NOTIFY changed)
    Q_PROPERTY(QColor warning READ warning NOTIFY changed)
    Q_PROPERTY(QColor danger READ danger NOTIFY changed)
    Q_PROPERTY(QColor track READ track NOTIFY changed)
    Q_PROPERTY(QColor dangerContainer READ dangerContainer NOTIFY changed)
    Q_PROPERTY(QColor dangerOutline READ dangerOutline NOTIFY changed)
    Q_PROPERTY(QColor onDangerContainer READ onDangerContainer NOTIFY changed)
    Q_PROPERTY(QColor infoContainer READ infoContainer NOTIFY changed)
    Q_PROPERTY(QColor snackBackground READ snackBackground NOTIFY changed)
    Q_PROPERTY(QColor snackAction READ snackAction NOTIFY changed)
    Q_PROPERTY(qreal appBarElevation READ appBarElevation NOTIFY changed)
    Q_PROPERTY(qreal cardBorderWidth READ cardBorderWidth NOTIFY changed)
    Q_PROPERTY(qreal cardRadius READ cardRadius NOTIFY changed)
    Q_PROPERTY(qreal cardElevation READ cardElevation NOTIFY changed)
    Q_PROPERTY(qreal raisedButtonRadius READ raisedButtonRadius NOTIFY changed)
    Q_PROPERTY(
        qreal raisedButtonPaddingHorizontal READ raisedButtonPaddingHorizontal NOTIFY changed)
    Q_PROPERTY(qreal raisedButtonPaddingVertical READ raisedButtonPaddingVertical NOTIFY changed)
    Q_PROPERTY(qreal textFieldBorderWidth READ textFieldBorderWidth NOTIFY changed)
    Q_PROPERTY(qreal textFieldFocusedBorderWidth READ textFieldFocusedBorderWidth NOTIFY changed)
    Q_PROPERTY(qreal textFieldRadius READ textFieldRadius NOTIFY changed)
    Q_PROPERTY(qreal textFieldInsetHorizontal READ textFieldInsetHorizontal NOTIFY changed)
    Q_PROPERTY(qreal textFieldInsetVertical READ textFieldInsetVertical NOTIFY changed)
    Q_PROPERTY(int railSelectedLabelWeight READ railSelectedLabelWeight NOTIFY changed)

public:
    // Starts with the light theme, so the getters return real colours before the first setTheme().
    explicit ThemePalette(QObject* parent = nullptr);

    // Refers to the live member, whose contents change with the next setTheme(). Copy it to keep a
    // snapshot, as setDark() does for the start of a fade.
    const StowlineTheme& theme() const { return _theme; }
    // Does nothing when the theme equals the current one. Otherwise the whole value is stored
    // before the single changed(), so a binding never reads a mix of two themes.
    void setTheme(const StowlineTheme& theme);

    // Not blended: it takes the target's value on the first step of a fade, while the colours are
    // still the old ones.
    bool isDark() const { return _theme.dark; }
    // The scheme's roles, from here to surfaceTint, are stored as QRgb and converted on each read.
    // fromRgba() keeps their alpha, which fromRgb() would drop.
    QColor primary() const { return QColor::fromRgba(_theme.scheme.primary); }
    // Comes from the generated scheme as it is; primary and surface are the roles the themes
    // replace.
    QColor onPrimary() const { return QColor::fromRgba(_theme.scheme.onPrimary); }
    QColor primaryContainer() const { return QColor::fromRgba(_theme.scheme.primaryContainer); }
    QColor onPrimaryContainer() const { return QColor::fromRgba(_theme.scheme.onPrimaryContainer); }
    QColor secondary() const { return QColor::fromRgba(_theme.scheme.secondary); }
    QColor onSecondary() const { return QColor::fromRgba(_theme.scheme.onSecondary); }
    QColor secondaryContainer() const { return QColor::fromRgba(_theme.scheme.secondaryContainer); }
    QColor onSecondaryContainer() const {
        return QColor::fromRgba(_theme.scheme.onSecondaryContainer);
    }
    QColor tertiary() const { return QColor::fromRgba(_theme.scheme.tertiary); }
    QColor onTertiary() const { return QColor::fromRgba(_theme.scheme.onTertiary); }
    QColor tertiaryContainer() const { return QColor::fromRgba(_theme.scheme.tertiaryContainer); }
    QColor onTertiaryContainer() const {
        return QColor::fromRgba(_theme.scheme.onTertiaryContainer);
    }
    QColor error() const { return QColor::fromRgba(_theme.scheme.error); }
    QColor onError() const { return QColor::fromRgba(_theme.scheme.onError); }
    QColor errorContainer() const { return QColor::fromRgba(_theme.scheme.errorContainer); }
    QColor onErrorContainer() const { return QColor::fromRgba(_theme.scheme.onErrorContainer); }
    // The scheme's own role, separate from pageBackground, which the themes set from the brand
    // colours.
    QColor background() const { return QColor::fromRgba(_theme.scheme.background); }
    QColor onBackground() const { return QColor::fromRgba(_theme.scheme.onBackground); }
    // White in the light theme and 0xFF242424 in the dark one, the same as cardColor in each.
    QColor surface() const { return QColor::fromRgba(_theme.scheme.surface); }
    QColor onSurface() const { return QColor::fromRgba(_theme.scheme.onSurface); }
    QColor surfaceVariant() const { return QColor::fromRgba(_theme.scheme.surfaceVariant); }
    QColor onSurfaceVariant() const { return QColor::fromRgba(_theme.scheme.onSurfaceVariant); }
    QColor outline() const { return QColor::fromRgba(_theme.scheme.outline); }
    QColor outlineVariant() const { return QColor::fromRgba(_theme.scheme.outlineVariant); }
    QColor shadow() const { return QColor::fromRgba(_theme.scheme.shadow); }
    QColor scrim() const { return QColor::fromRgba(_theme.scheme.scrim); }
    QColor inverseSurface() const { return QColor::fromRgba(_theme.scheme.inverseSurface); }
    QColor onInverseSurface() const { return QColor::fromRgba(_theme.scheme.onInverseSurface); }
    QColor inversePrimary() const { return QColor::fromRgba(_theme.scheme.inversePrimary); }
    QColor surfaceTint() const { return QColor::fromRgba(_theme.scheme.surfaceTint); }
    // From here on the colours are the theme's own, already held as QColor. This one goes from 245
    // to 18 per channel when switching to dark, passing 132 halfway.
    QColor pageBackground() const { return _theme.pageBackground; }
    QColor appBarBackground() const { return _theme.appBarBackground; }
    QColor appBarForeground() const { return _theme.appBarForeground; }
    // Black in both themes, so a fade moves only its alpha: from 31 to 138, with 85 halfway.
    QColor appBarShadowColor() const { return _theme.appBarShadowColor; }
    QColor railBackground() const { return _theme.railBackground; }
    // The accent in both themes, so it holds still during a fade.
    QColor railSelectedLabelColor() const { return _theme.railSelectedLabelColor; }
    QColor railSelectedIconColor() const { return _theme.railSelectedIconColor; }
    QColor railUnselectedColor() const { return _theme.railUnselectedColor; }
    QColor cardColor() const { return _theme.cardColor; }
    // The status colours differ per theme: this green is 0xFF2E7D32 on light and the lighter
    // 0xFF66BB6A on dark.
    QColor success() const { return _theme.success; }
    QColor warning() const { return _theme.warning; }
    QColor danger() const { return _theme.danger; }
    QColor track() const { return _theme.track; }
    QColor dangerContainer() const { return _theme.dangerContainer; }
    QColor dangerOutline() const { return _theme.dangerOutline; }
    QColor onDangerContainer() const { return _theme.onDangerContainer; }
    QColor infoContainer() const { return _theme.infoContainer; }
    // Snack bars look the same in both themes, so neither this nor snackAction changes in a fade.
    QColor snackBackground() const { return _theme.snackBackground; }
    QColor snackAction() const { return _theme.snackAction; }
    // Translucent, so the result depends on what lies beneath: grey at alpha 51 in the light
    // theme, white at alpha 26 in the dark one.
    QColor cardBorderColor() const { return _theme.cardBorderColor; }
    QColor raisedButtonBackground() const { return _theme.raisedButtonBackground; }
    QColor raisedButtonForeground() const { return _theme.raisedButtonForeground; }
    QColor textFieldBorderColor() const { return _theme.textFieldBorderColor; }
    QColor textFieldFocusedBorderColor() const { return _theme.textFieldFocusedBorderColor; }
    // The measures are blended like the colours, but both themes take them from the same base, so
    // they stay constant today. Giving one theme a different value would make the layout move
    // during a fade.
    qreal appBarElevation() const { return _theme.appBarElevation; }
    qreal cardBorderWidth() const { return _theme.cardBorderWidth; }
    qreal cardRadius() const { return _theme.cardRadius; }
    qreal cardElevation() const { return _theme.cardElevation; }
    qreal raisedButtonRadius() const { return _theme.raisedButtonRadius; }
    qreal raisedButtonPaddingHorizontal() const { return _theme.raisedButtonPaddingHorizontal; }
    qreal raisedButtonPaddingVertical() const { return _theme.raisedButtonPaddingVertical; }
    qreal textFieldBorderWidth() const { return _theme.textFieldBorderWidth; }
    qreal textFieldFocusedBorderWidth() const { return _theme.textFieldFocusedBorderWidth; }
    qreal textFieldRadius() const { return _theme.textFieldRadius; }
    qreal textFieldInsetHorizontal() const { return _theme.textFieldInsetHorizontal; }
    qreal textFieldInsetVertical() const { return _theme.textFieldInsetVertical; }
    // An int, so it is not among the blended numbers and would jump to the target's value on the
    // first step. Both themes use 700.
    int railSelectedLabelWeight() const { return _theme.railSelectedLabelWeight; }

signals:
    // The notify signal of every property above, so one emission makes QML re-evaluate all
    // bindings to the palette. During a fade that can happen on each animation tick.
    void changed();

private:
    // Replaced as a whole in setTheme(); no getter modifies it.
    StowlineTheme _theme;
};

// Owns the current palette and follows the system's light/dark setting. On a
// change every value moves from the theme on screen to the new one over
// animationDurationMs(), so what is bound to the palette fades across.
class ThemeController : public QObject {
    Q_OBJECT
    Q_PROPERTY(ThemePalette* palette READ palette CONSTANT)
    Q_PROPERTY(bool dark READ isDark WRITE setDark NOTIFY darkChanged)

public:
    // Starts in the source's current scheme (light without a source), without
    // a transition, then follows it.
    explicit ThemeController(SystemColorScheme* source = nullptr, QObject* parent = nullptr);
    // The palette and the animation are child objects and are deleted with the controller. The
    // source is not owned and is left alone.
    ~ThemeController() override;

    // The same object for the controller's whole life, hence CONSTANT; new colours are announced
    // by the palette's changed().
    ThemePalette* palette() const { return _palette; }
    // The scheme being moved to, not what is on screen: it is already true when a fade to dark
    // begins.
    bool isDark() const { return _dark; }
    // The current value is ignored; a new one starts a fade from the colours now shown. A value
    // set by hand lasts until the source next reports a change, as that signal calls this too.
    void setDark(bool dark);

    // In milliseconds, for every fade. Turning back after 100 ms starts from the half-blended
    // theme and takes the full 200 ms again.
    static constexpr int animationDurationMs() { return 200; }
    // The running transition, for tests that step it by hand.
    QVariantAnimation* animation() const { return _animation; }

signals:
    // Emitted after the palette has taken the first step and before the animation starts, so
    // listeners still find the old colours there.
    void darkChanged(bool dark);

private:
    // Expects 0..1. From 1.0 on it hands over _to itself, so a fade ends on the exact theme and
    // not on a rounded blend.
    void _applyProgress(qreal progress);

    // Created in the constructor as a child of the controller and never replaced.
    ThemePalette* _palette;
    // Runs from 0.0 to 1.0; its value is the progress given to _applyProgress().
    QVariantAnimation* _animation;
    QPointer<SystemColorScheme> _source;
    // Changed in setDark() before the fade begins, which makes a repeated call with the same value
    // a no-op.
    bool _dark = false;
    // The theme shown when the fade began, possibly itself a blend if an earlier fade was cut
    // short.
    StowlineTheme _from;
    // The complete target theme. Each step is computed from _from and _to, which stay fixed during
    // a fade, so rounding does not add up from step to step.
    StowlineTheme _to;
};

} // namespace stowline
