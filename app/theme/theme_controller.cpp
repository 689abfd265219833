/*
 * Turns a light/dark switch into a timed fade of the palette. setDark() fixes a start and an end
 * theme and starts the animation, whose ticks pass through _applyProgress() into the palette,
 * which then notifies its bindings. The constructor sets the first theme directly, so no fade runs
 * at startup.
 */
#include "theme/theme_controller.h"

#include "theme/system_color_scheme.h"

#include <QVariantAnimation>

namespace stowline {

ThemePalette::ThemePalette(QObject* parent)
    : QObject(parent)
    , _theme(StowlineAppTheme::lightTheme()) {}

void ThemePalette::setTheme(const StowlineTheme& theme) {
    if (theme == _theme) {
        return;
    }
    _theme = theme;
    emit changed();
}

ThemeController::ThemeController(SystemColorScheme* source, QObject* parent)
    : QObject(parent)
    , _palette(new ThemePalette(this))
    , _animation(new QVariantAnimation(this))
    , _source(source) {
    _dark = source && source->isDark();
    _to = StowlineAppTheme::theme(_dark);
    _from = _to;
    _palette->setTheme(_to);

    _animation->setDuration(animationDurationMs());
    _animation->setStartValue(0.0);
    _animation->setEndValue(1.0);
    connect(_animation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) { _applyProgress(value.toReal()); });
    connect(_animation, &QVariantAnimation::finished, this, [this] { _applyProgress(1.0); });

    if (source) {
        connect(source, &SystemColorScheme::darkChanged, this, &ThemeController::setDark);
    }
}

ThemeController::~ThemeController() = default;

void ThemeController::setDark(bool dark) {
    if (dark == _dark) {
        return;
    }
    _dark = dark;
    // From what is on screen now, which may be part-way through a transition.
    _animation->stop();
    _from = _palette->theme();
    _to = StowlineAppTheme::theme(dark);
    // Colours stay as they are at 0.0, but the palette's dark flag already switches here.
    _applyProgress(0.0);
    emit darkChanged(dark);
    // Runs from 0.0 again because of the stop() above; start() has no effect on a running
    // animation.
    _animation->start();
}

void ThemeController::_applyProgress(qreal progress) {
    _palette->setTheme(progress >= 1.0 ? _to : blendThemes(_from, _to, progress));
}

} // namespace stowline
