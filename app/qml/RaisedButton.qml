pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Stowline

// The theme's raised button: accent background, white text and icon.
Button {
    id: control
    property string iconName
    property bool spinning: false
    leftPadding: 24
    rightPadding: 24
    topPadding: 12
    bottomPadding: 12
    contentItem: RowLayout {
        spacing: 8
        // Disabled: the text and icon fade with the background (white text on
        // a faded accent still read as enabled on a dark page).
        opacity: control.enabled ? 1 : 0.6
        BusyIndicator {
            visible: control.spinning
            running: control.spinning
            Layout.preferredWidth: 18
            Layout.preferredHeight: 18
        }
        Icon {
            visible: control.iconName !== "" && !control.spinning
            name: control.iconName
            size: 18
            color: Theme.raisedButtonForeground
        }
        Label {
            text: control.text
            color: Theme.raisedButtonForeground
            font.bold: control.font.bold
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
        }
    }
    background: Rectangle {
        radius: Theme.raisedButtonRadius
        color: Theme.raisedButtonBackground
        opacity: control.enabled ? 1 : 0.45
    }
}
