pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Stowline

// One meeting as a row of the list view.
MeetingCardBase {
    id: card
    implicitHeight: Math.max(78, row.implicitHeight + 20)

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
