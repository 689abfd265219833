/*
 * Decides between light and dark from two inputs: the portal's stated preference and, without one,
 * the application palette. The constructor takes the palette's answer at once and asks the portal
 * asynchronously, so isDark() is usable before any reply. The reply, the portal's change signal
 * and palette events all end in _update(), which recomputes the value and signals only a real
 * change. Replies and signals arrive through the event loop.
 */
#include "theme/system_color_scheme.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QDebug>
#include <QEvent>
#include <QGuiApplication>
#include <QPalette>

namespace stowline {

namespace {

// The portal wraps the value in one variant, sometimes in two.
QVariant unwrap(QVariant value) {
    // Peels one layer per round and stops at the first plain value; a doubly wrapped uint 1 takes
    // two rounds. The bound of 4 keeps odd nesting from looping on.
    for (int depth = 0; depth < 4 && value.metaType() == QMetaType::fromType<QDBusVariant>();
         ++depth) {
        value = value.value<QDBusVariant>().variant();
    }
    return value;
}

} // namespace

SystemColorScheme::SystemColorScheme(QObject* parent)
    : SystemColorScheme(QDBusConnection::sessionBus(), parent) {}

SystemColorScheme::SystemColorScheme(const QDBusConnection& bus, QObject* parent)
    : QObject(parent)
    , _bus(bus) {
    // Palette changes reach the application object as events, so they are watched there.
    if (QCoreApplication::instance()) {
        QCoreApplication::instance()->installEventFilter(this);
    }
    // Set directly, without darkChanged: nothing can be connected to this object yet.
    _dark = _paletteIsDark();
    _askPortal();
}

SystemColorScheme::~SystemColorScheme() = default;

std::optional<bool> SystemColorScheme::darkFromPortalValue(const QVariant& value) {
    bool ok = false;
    const uint scheme = unwrap(value).toUInt(&ok);
    // An empty value or one that is no number counts as no preference, not as light.
    if (!ok) {
        return std::nullopt;
    }
    switch (scheme) {
    case 1:
        return true;
    case 2:
        return false;
    default:
        return std::nullopt;
    }
}

bool SystemColorScheme::isDarkPalette(const QPalette& palette) {
    // Lightness runs from 0 to 255: a window of #242424 has 36 and is dark, #F5F5F5 has 245 and is
    // light.
    return palette.color(QPalette::Active, QPalette::Window).lightness() < 128;
}

bool SystemColorScheme::_paletteIsDark() const {
    // QGuiApplication::palette() needs a GUI application; without one the answer is light.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        return false;
    }
    return isDarkPalette(QGuiApplication::palette());
}

void SystemColorScheme::_askPortal() {
    if (!_bus.isConnected()) {
        // Without a bus there is no one to ask, so the palette decides from the start.
        _portalSettled = true;
        return;
    }
    // Follow changes first, so none slips between the answer and the watch.
    _bus.connect(portalService, portalPath, settingsInterface, QStringLiteral("SettingChanged"),
                 this, SLOT(_onSettingChanged(QString, QString, QDBusVariant)));
    QDBusMessage call = QDBusMessage::createMethodCall(portalService, portalPath, settingsInterface,
                                                       QStringLiteral("Read"));
    call << appearanceNamespace << colorSchemeKey;
    // Both the watcher's parent and the connection's context are this object, so the callback
    // cannot run after its destruction.
    auto* watcher = new QDBusPendingCallWatcher(_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        const QDBusPendingReply<QDBusVariant> reply = *w;
        // A change signalled meanwhile is newer than this answer.
        if (!_portalSettled) {
            if (reply.isError()) {
                qDebug().noquote()
                    << QStringLiteral("Colour scheme: no desktop portal answer (%1); "
                                      "following the palette")
                           .arg(reply.error().name());
            } else {
                _portalPreference = darkFromPortalValue(QVariant::fromValue(reply.value()));
            }
            _portalSettled = true;
            emit portalSettledChanged();
        }
        _update();
    });
}

void SystemColorScheme::_onSettingChanged(const QString& group, const QString& key,
                                          const QDBusVariant& value) {
    if (group != appearanceNamespace || key != colorSchemeKey) {
        return;
    }
    // A change to "no preference" empties the stored value, which hands the decision back to the
    // palette.
    _portalPreference = darkFromPortalValue(QVariant::fromValue(value));
    if (!_portalSettled) {
        _portalSettled = true;
        emit portalSettledChanged();
    }
    _update();
}

bool SystemColorScheme::eventFilter(QObject* watched, QEvent* event) {
    if (watched == QCoreApplication::instance() &&
        event->type() == QEvent::ApplicationPaletteChange) {
        _update();
    }
    // The event is only observed; the base class returns false, so it still reaches the
    // application.
    return QObject::eventFilter(watched, event);
}

void SystemColorScheme::_update() {
    const bool dark = _portalPreference.value_or(_paletteIsDark());
    // _dark is stored before the signal, so a slot that calls isDark() reads the new value.
    if (dark != _dark) {
        _dark = dark;
        emit darkChanged(dark);
    }
}

} // namespace stowline
