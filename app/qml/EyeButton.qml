import QtQuick
import QtQuick.Controls

// Flips a field between hidden and shown.
ToolButton {
    property bool hidden: false
    implicitWidth: 36
    implicitHeight: 36
    contentItem: Icon { name: parent.hidden ? "visibility" : "visibility_off"; size: 20; color: Theme.onSurfaceVariant }
    ToolTip.visible: hovered
    ToolTip.text: hidden ? "Show" : "Hide"
}
