import QtQuick

// The colours that carry meaning on the Downloads and Audit Report tabs:
// running / eligible figure blue, completed / verified green, failed red,
// retain amber; each readable on the light and the dark theme.
QtObject {
    readonly property color blue: "#2D8CFF"
    readonly property color green: Theme.dark ? "#66bb6a" : "#2e7d32"
    readonly property color red: Theme.dark ? "#ef5350" : "#d32f2f"
    readonly property color amber: Theme.dark ? "#ffb74d" : "#ef6c00"
    readonly property color grey: Theme.onSurfaceVariant
    readonly property color track: Theme.dark ? "#424242" : "#e0e0e0"
    function tint(c, alpha) { return Qt.rgba(c.r, c.g, c.b, alpha) }
}
