pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Stowline

// One meeting as a cell of the grid view.
MeetingCardBase {
    id: card

    MeetingThumbnail {
        id: thumb
        x: card.border.width
        y: card.border.width
        width: card.width - 2 * card.border.width
        height: 110 - card.border.width
        radius: card.radius - card.border.width
        roundBottom: false
        startColor: card.thumbStart
        endColor: card.thumbEnd
        // The check box on a dark translucent square at the top left.
        Rectangle {
            x: 8
            y: 8
            width: 36
            height: 36
            radius: 8
            color: Qt.rgba(0, 0, 0, 0.45)
            MouseArea { anchors.fill: parent; onClicked: card.toggle() }
            TriStateBox {
                objectName: "meetingCheck"
                anchors.centerIn: parent
                scale: 0.9
                fully: card.fullySelected
                partially: card.partiallySelected
                Material.theme: Material.Dark
                onToggled: card.toggle()
            }
        }
    }

    ColumnLayout {
        anchors.top: thumb.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 10
        anchors.topMargin: 8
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
        Label {
            text: card.dateText
            font.pixelSize: 12
            color: Theme.onSurfaceVariant
            elide: Text.ElideRight
            maximumLineCount: 1
            Layout.fillWidth: true
        }
        RowLayout {
            spacing: 8
            Layout.fillWidth: true
            Label {
                text: card.sizeText
                font.pixelSize: 12
                font.bold: true
                color: Theme.onSurface
            }
            ArchiveMark {
                state_: card.archiveState
                text: card.archivedText
                Layout.fillWidth: true
                Layout.minimumWidth: 0
            }
        }
        Item { Layout.fillHeight: true }
        // The file chip.
        Rectangle {
            id: chip
            objectName: "expander"
            visible: card.hasFiles
            Layout.fillWidth: true
            Layout.preferredHeight: 30
            radius: 8
            color: card.panelOpen ? Qt.rgba(0.176, 0.549, 1, 0.14)
                                  : (Theme.dark ? Qt.rgba(1, 1, 1, 0.06) : Qt.rgba(0, 0, 0, 0.05))
            RowLayout {
                anchors.fill: parent
                anchors.leftMargin: 10
                anchors.rightMargin: 6
                spacing: 6
                Icon { name: "folder_open"; size: 16; color: card.panelOpen ? card.accent : Theme.onSurfaceVariant }
                Label {
                    text: card.fileCountText
                    font.pixelSize: 12
                    color: card.panelOpen ? card.accent : Theme.onSurface
                    Layout.fillWidth: true
                }
                Icon {
                    name: "expand_more"
                    size: 18
                    color: card.panelOpen ? card.accent : Theme.onSurfaceVariant
                    rotation: card.panelOpen ? 180 : 0
                    Behavior on rotation { NumberAnimation { duration: 200 } }
                }
            }
            MouseArea {
                anchors.fill: parent
                cursorShape: Qt.PointingHandCursor
                onClicked: card.expand(chip)
            }
        }
    }
}
