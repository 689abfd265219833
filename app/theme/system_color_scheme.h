#pragma once

#include <QDBusConnection>
#include <QObject>

#include <optional>

class QDBusVariant;
class QPalette;

namespace stowline {

// The desktop's light/dark preference, followed live. It comes from the
// desktop portal's "org.freedesktop.appearance" "color-scheme" setting, read
// without blocking and then followed through the portal's SettingChanged
// signal. Until the portal answers, when none answers, or when it says "no
// preference", the application palette decides (a dark window colour means
// dark), followed through palette changes.
class SystemColorScheme : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool dark READ isDark NOTIFY darkChanged)

public:
    enum class Source { Palette, Portal };
    Q_ENUM(Source)

    // Asks the portal on the session bus.
    explicit SystemColorScheme(QObject* parent = nullptr);
    // Asks the portal on the given bus (tests hand in a private one).
    explicit SystemColorScheme(const QDBusConnection& bus, QObject* parent = nullptr);
    ~SystemColorScheme() override;

    bool isDark() const { return _dark; }
    // Where the current value comes from.
    Source source() const { return _portalPreference ? Source::Portal : Source::Palette; }
    // True once the portal answered or failed to.
    bool portalSettled() const { return _portalSettled; }

    // The portal's value: 1 prefers dark, 2 prefers light, anything else
    // states no preference.
    static std::optional<bool> darkFromPortalValue(const QVariant& value);
    // A window colour of lightness below 128 makes a palette dark.
    static bool isDarkPalette(const QPalette& palette);

    static inline const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
    static inline const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
    static inline const QString settingsInterface =
        QStringLiteral("org.freedesktop.portal.Settings");
    static inline const QString appearanceNamespace = QStringLiteral("org.freedesktop.appearance");
    static inline const QString colorSchemeKey = QStringLiteral("color-scheme");

signals:
    void darkChanged(bool dark);
    void portalSettledChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private slots:
    void _onSettingChanged(const QString& group, const QString& key, const QDBusVariant& value);

private:
    void _askPortal();
    void _update();
    bool _paletteIsDark() const;

    QDBusConnection _bus;
    std::optional<bool> _portalPreference;
    bool _portalSettled = false;
    bool _dark = false;
};

} // namespace stowline
