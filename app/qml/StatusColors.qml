pragma ComponentBehavior: Bound
pragma Singleton
import QtQuick
import Stowline

// The colours that carry meaning on the Downloads and Audit Report tabs:
// running / eligible figure blue, completed / verified green, failed red,
// retain amber; each readable on the light and the dark theme.
QtObject {
    readonly property color blue: Theme.primary
    readonly property color green: Theme.success
    readonly property color red: Theme.danger
    readonly property color amber: Theme.warning
    readonly property color grey: Theme.onSurfaceVariant
    readonly property color track: Theme.track
    function tint(c: color, alpha: real): color { return Qt.rgba(c.r, c.g, c.b, alpha) }
}
