pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls

// A rounded pill tinted with its colour, holding a bold text and, for a
// chip, a small dot of the colour in front.
Rectangle {
    id: pill
    property color tone
    property alias text: label.text
    property bool dot: false
    property real fontSize: 12
    implicitWidth: row.implicitWidth + 20
    implicitHeight: row.implicitHeight + 8
    radius: height / 2
    color: Qt.rgba(tone.r, tone.g, tone.b, 0.14)
    Row {
        id: row
        anchors.centerIn: parent
        spacing: 6
        Rectangle {
            visible: pill.dot
            width: 8
            height: 8
            radius: 4
            color: pill.tone
            anchors.verticalCenter: parent.verticalCenter
        }
        Label {
            id: label
            font.bold: true
            font.pixelSize: pill.fontSize
            color: pill.tone
            anchors.verticalCenter: parent.verticalCenter
        }
    }
}
