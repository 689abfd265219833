pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Stowline

// The floating list of one meeting's files, each to tick on its own. It
// floats above the page where the screen's state places it; a tap outside it
// (on the transparent layer it lays over the window) closes it.
Popup {
    id: panel
    objectName: "filePanel"
    required property RecordingBrowserViewState vm
    parent: Overlay.overlay
    Material.theme: Theme.dark ? Material.Dark : Material.Light
    Material.accent: Theme.primary
    modal: true
    dim: false
    closePolicy: Popup.CloseOnPressOutside | Popup.CloseOnEscape
    padding: 0
    width: 320
    x: vm.panelLeft
    height: Math.min(contentItem.implicitHeight + topPadding + bottomPadding, vm.panelMaxHeight)
    y: vm.panelBelow ? vm.panelEdge : vm.panelEdge - height
    onClosed: if (vm.panelOpen) vm.closeOverlay()
    // Opened from the keyboard or not, its files take the keys: arrows
    // move, Space ticks, Escape closes.
    focus: true
    onOpened: {
        files.currentIndex = files.count > 0 ? 0 : -1
        files.forceActiveFocus()
    }

    enter: Transition { NumberAnimation { property: "opacity"; from: 0; to: 1; duration: 120 } }
    exit: Transition { NumberAnimation { property: "opacity"; from: 1; to: 0; duration: 90 } }

    background: Rectangle {
        radius: 12
        color: Theme.cardColor
        border.width: 1
        border.color: Theme.dark ? Qt.rgba(1, 1, 1, 0.12) : Qt.rgba(0, 0, 0, 0.12)
        // A soft shadow under the panel.
        Rectangle {
            z: -1
            anchors.fill: parent
            anchors.margins: -3
            anchors.topMargin: 0
            anchors.bottomMargin: -6
            radius: 14
            color: Qt.rgba(0, 0, 0, Theme.dark ? 0.45 : 0.16)
        }
    }

    contentItem: ColumnLayout {
        spacing: 0
        RowLayout {
            id: header
            Layout.fillWidth: true
            Layout.leftMargin: 12
            Layout.rightMargin: 4
            Layout.topMargin: 6
            Layout.bottomMargin: 6
            spacing: 10
            MeetingThumbnail {
                Layout.preferredWidth: 40
                Layout.preferredHeight: 24
                radius: 6
                startColor: panel.vm.panelThumbStart
                endColor: panel.vm.panelThumbEnd
            }
            Label {
                text: panel.vm.panelTopic
                font.bold: true
                elide: Text.ElideRight
                maximumLineCount: 1
                color: Theme.onSurface
                Layout.fillWidth: true
                Layout.minimumWidth: 0
            }
            ToolButton {
                objectName: "closePanel"
                contentItem: Icon { name: "close"; size: 20; color: Theme.onSurfaceVariant }
                onClicked: panel.vm.closeOverlay()
            }
        }
        Rectangle { Layout.fillWidth: true; height: 1; color: Theme.outlineVariant }
        ListView {
            id: files
            objectName: "panelFiles"
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.preferredHeight: contentHeight + topMargin + bottomMargin
            topMargin: 4
            bottomMargin: 4
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            model: panel.vm.panelModel
            ScrollBar.vertical: ScrollBar {}
            keyNavigationEnabled: true
            // The row as made (its roles as properties).
            readonly property var currentRow: currentItem
            Keys.onSpacePressed: if (currentRow) panel.vm.toggleFile(panel.vm.panelUuid, currentRow.fileId)
            delegate: ItemDelegate {
                id: fileRow
                required property string fileId
                required property string label
                required property string iconName
                required property string lightColor
                required property string darkColor
                required property string sizeText
                required property bool selected
                required property bool archived
                objectName: "fileRow_" + fileId
                width: ListView.view.width
                // Two lines for a long type: "Shared screen with speaker view"
                // and "… with gallery view" must read differently.
                height: Math.max(44, typeLabel.implicitHeight + 16)
                focusPolicy: Qt.NoFocus // the list takes the keys
                highlighted: ListView.isCurrentItem && files.activeFocus
                leftPadding: 4
                rightPadding: 14
                onClicked: panel.vm.toggleFile(panel.vm.panelUuid, fileId)
                contentItem: RowLayout {
                    spacing: 8
                    CheckBox {
                        checked: fileRow.selected
                        nextCheckState: function() { return checkState }
                        onClicked: panel.vm.toggleFile(panel.vm.panelUuid, fileRow.fileId)
                    }
                    Icon {
                        name: fileRow.iconName.replace("_outlined", "")
                        size: 20
                        color: Theme.dark ? fileRow.darkColor : fileRow.lightColor
                    }
                    Label {
                        id: typeLabel
                        text: fileRow.label
                        wrapMode: Text.Wrap
                        maximumLineCount: 2
                        elide: Text.ElideRight
                        color: Theme.onSurface
                        Layout.fillWidth: true
                        Layout.minimumWidth: 0
                    }
                    // In the archive already (at its path, with Zoom's size).
                    Icon {
                        objectName: "fileArchived_" + fileRow.fileId
                        visible: fileRow.archived
                        name: "cloud_done"
                        size: 16
                        color: Theme.success
                        HoverHandler { id: archivedHover }
                        ToolTip.visible: archivedHover.hovered
                        ToolTip.text: "Archived"
                    }
                    Label {
                        text: fileRow.sizeText
                        font.pixelSize: 12
                        color: Theme.onSurfaceVariant
                    }
                }
            }
        }
    }
}
