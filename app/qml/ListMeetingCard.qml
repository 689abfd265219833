import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// One meeting as a row of the list view.
Rectangle {
    id: card
    required property string uuid
    required property string topic
    required property string dateText
    required property string sizeText
    required property string fileCountText
    required property bool hasFiles
    required property bool fullySelected
    required property bool partiallySelected
    required property bool panelOpen
    required property string thumbStart
    required property string thumbEnd
    required property int archiveState
    required property string archivedText
    signal toggle()
    signal expand(Item anchor)

    readonly property color accent: Theme.primary
    readonly property bool anySelected: fullySelected || partiallySelected
    implicitHeight: Math.max(78, row.implicitHeight + 20)
    radius: 10
    color: panelOpen ? Qt.tint(Theme.cardColor, Qt.rgba(accent.r, accent.g, accent.b, 0.06))
         : anySelected ? Qt.tint(Theme.cardColor, Qt.rgba(accent.r, accent.g, accent.b, 0.04))
         : Theme.cardColor
    border.width: panelOpen || anySelected ? 1.5 : 1
    border.color: panelOpen ? Qt.rgba(0.176, 0.549, 1, 0.7)
                : anySelected ? Qt.rgba(0.176, 0.549, 1, 0.5)
                : Theme.cardBorderColor
    Behavior on color { ColorAnimation { duration: 150 } }
    Behavior on border.color { ColorAnimation { duration: 150 } }

    // The keyboard's place among the cards.
    property bool focusRing: false
    Rectangle {
        objectName: "focusRing"
        visible: card.focusRing
        anchors.fill: parent
        anchors.margins: -3
        radius: card.radius + 3
        color: "transparent"
        border.width: 2
        border.color: Theme.primary
        z: 5
    }

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.leftMargin: 6
        anchors.rightMargin: 10
        spacing: 10
        TriStateBox {
            objectName: "meetingCheck"
            fully: card.fullySelected
            partially: card.partiallySelected
            onToggled: card.toggle()
        }
        MeetingThumbnail {
            Layout.preferredWidth: 96
            Layout.preferredHeight: 54
            radius: 6
            startColor: card.thumbStart
            endColor: card.thumbEnd
        }
        ColumnLayout {
            Layout.fillWidth: true
            Layout.minimumWidth: 0
            spacing: 2
            Label {
                text: card.topic
                font.bold: true
                maximumLineCount: 2
                wrapMode: Text.Wrap
                elide: Text.ElideRight
                color: Theme.onSurface
                Layout.fillWidth: true
            }
            RowLayout {
                spacing: 8
                Layout.fillWidth: true
                Label {
                    text: card.dateText
                    font.pixelSize: 12
                    color: Theme.onSurfaceVariant
                    elide: Text.ElideRight
                    Layout.fillWidth: true
                    Layout.minimumWidth: 0
                }
            }
            ArchiveMark {
                state_: card.archiveState
                text: card.archivedText
            }
        }
        ColumnLayout {
            spacing: 2
            Layout.alignment: Qt.AlignVCenter
            Label {
                text: card.sizeText
                font.pixelSize: 13
                font.bold: true
                color: Theme.onSurface
                Layout.alignment: Qt.AlignRight
            }
            Label {
                text: card.fileCountText
                font.pixelSize: 12
                color: Theme.onSurfaceVariant
                Layout.alignment: Qt.AlignRight
            }
        }
        ToolButton {
            id: expander
            objectName: "expander"
            visible: card.hasFiles
            Layout.preferredWidth: 40
            Layout.preferredHeight: 40
            ToolTip.visible: hovered
            ToolTip.delay: 600
            ToolTip.text: "Choose files"
            contentItem: Icon {
                name: "chevron_right"
                color: card.panelOpen ? card.accent : Theme.onSurfaceVariant
                rotation: card.panelOpen ? 90 : 0
                Behavior on rotation { NumberAnimation { duration: 200 } }
            }
            onClicked: card.expand(expander)
        }
        Item {
            visible: !card.hasFiles
            Layout.preferredWidth: 40
        }
    }
}
