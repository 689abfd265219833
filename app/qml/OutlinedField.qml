pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Stowline

// A labelled, outlined text field with an optional leading icon and a
// trailing item (an eye button, a status icon).
ColumnLayout {
    id: field
    property alias text: input.text
    property alias placeholderText: input.placeholderText
    property alias echoMode: input.echoMode
    property alias input: input
    property string label
    property string leadingIcon
    property alias trailing: trailingHolder.data
    spacing: 4
    Label {
        visible: field.label !== ""
        text: field.label
        font.pixelSize: 12
        color: input.activeFocus ? Theme.primary : Theme.onSurfaceVariant
    }
    Rectangle {
        Layout.fillWidth: true
        implicitHeight: 48
        radius: Theme.textFieldRadius
        color: "transparent"
        border.width: input.activeFocus ? Theme.textFieldFocusedBorderWidth : Theme.textFieldBorderWidth
        border.color: input.activeFocus ? Theme.textFieldFocusedBorderColor : Theme.textFieldBorderColor
        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 12
            anchors.rightMargin: 8
            spacing: 8
            Icon {
                visible: field.leadingIcon !== ""
                name: field.leadingIcon
                size: 20
                color: Theme.onSurfaceVariant
            }
            TextField {
                id: input
                Layout.fillWidth: true
                background: null
                leftPadding: 4
                rightPadding: 4
                topPadding: 12
                bottomPadding: 12
                selectByMouse: true
                color: Theme.onSurface
            }
            Item {
                id: trailingHolder
                implicitWidth: childrenRect.width
                implicitHeight: childrenRect.height
                Layout.alignment: Qt.AlignVCenter
            }
        }
    }
}
