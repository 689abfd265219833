pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import Stowline

// Flips a field between hidden and shown.
ToolButton {
    id: eye
    property bool hidden: false
    implicitWidth: 36
    implicitHeight: 36
    contentItem: Icon { name: eye.hidden ? "visibility" : "visibility_off"; size: 20; color: Theme.onSurfaceVariant }
    ToolTip.visible: hovered
    ToolTip.text: hidden ? "Show" : "Hide"
}
