pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Stowline

Button {
    id: control
    property string iconName
    property color tint: Theme.primary
    flat: true
    leftPadding: 16
    rightPadding: 16
    contentItem: RowLayout {
        spacing: 6
        Icon {
            visible: control.iconName !== ""
            name: control.iconName
            size: 18
            color: control.tint
            opacity: control.enabled ? 1 : 0.45
        }
        Label {
            visible: control.text !== ""
            text: control.text
            color: control.tint
            opacity: control.enabled ? 1 : 0.45
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
        }
    }
    background: Rectangle {
        radius: 8
        color: "transparent"
        border.width: 1
        border.color: Theme.outline
        implicitHeight: 40
    }
}
