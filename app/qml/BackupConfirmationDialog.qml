pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Stowline

// "Confirm Backup": the selected files by meeting, the destination and its
// free space; "Start Backup" queues them.
Popup {
    id: dialog
    objectName: "backupDialog"
    required property RecordingBrowserViewState vm
    parent: Overlay.overlay
    Material.theme: Theme.dark ? Material.Dark : Material.Light
    Material.accent: Theme.primary
    modal: true
    dim: true
    // A tap outside leaves it open; Escape cancels, as "Cancel" does.
    closePolicy: Popup.CloseOnEscape
    onClosed: if (vm.confirmationOpen) vm.cancelBackup()
    // Enter starts the backup, as the default button.
    focus: true
    Shortcut {
        sequences: ["Return", "Enter"]
        enabled: dialog.opened
        onActivated: dialog.vm.confirmBackup()
    }
    anchors.centerIn: parent
    width: Math.min(560, parent ? parent.width - 32 : 560)
    height: Math.min(600, parent ? parent.height - 32 : 600,
                     head.implicitHeight + groups.contentHeight + foot.implicitHeight + 24)
    padding: 0
    background: Rectangle {
        radius: 16
        color: Theme.cardColor
    }

    contentItem: ColumnLayout {
        spacing: 0
        RowLayout {
            id: head
            Layout.fillWidth: true
            Layout.margins: 20
            Layout.bottomMargin: 12
            spacing: 14
            Rectangle {
                Layout.preferredWidth: 44
                Layout.preferredHeight: 44
                radius: 22
                color: Qt.rgba(0.176, 0.549, 1, 0.14)
                Icon { anchors.centerIn: parent; name: "cloud_download"; color: Theme.primary }
            }
            ColumnLayout {
                spacing: 2
                Layout.fillWidth: true
                Layout.minimumWidth: 0
                Label { text: "Confirm Backup"; font.bold: true; font.pixelSize: 19; color: Theme.onSurface }
                Label {
                    objectName: "backupSummary"
                    text: dialog.vm.confirmationSummary
                    color: Theme.onSurfaceVariant
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                }
            }
        }
        Rectangle { Layout.fillWidth: true; height: 1; color: Theme.outlineVariant }
        ListView {
            id: groups
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.minimumHeight: 60
            clip: true
            spacing: 14
            topMargin: 14
            bottomMargin: 14
            boundsBehavior: Flickable.StopAtBounds
            model: dialog.vm.confirmationGroups
            ScrollBar.vertical: ScrollBar {}
            delegate: ColumnLayout {
                id: block
                required property confirmationGroup modelData
                width: ListView.view.width - 40
                x: 20
                spacing: 8
                RowLayout {
                    spacing: 10
                    Layout.fillWidth: true
                    MeetingThumbnail {
                        Layout.preferredWidth: 48
                        Layout.preferredHeight: 28
                        radius: 6
                        startColor: block.modelData.thumbStart
                        endColor: block.modelData.thumbEnd
                    }
                    ColumnLayout {
                        spacing: 0
                        Layout.fillWidth: true
                        Layout.minimumWidth: 0
                        Label {
                            text: block.modelData.topic
                            font.bold: true
                            elide: Text.ElideRight
                            color: Theme.onSurface
                            Layout.fillWidth: true
                        }
                        Label {
                            text: block.modelData.dateText
                            font.pixelSize: 12
                            color: Theme.onSurfaceVariant
                            elide: Text.ElideRight
                            Layout.fillWidth: true
                        }
                    }
                }
                Rectangle {
                    Layout.fillWidth: true
                    implicitHeight: fileColumn.implicitHeight
                    radius: 8
                    color: "transparent"
                    border.width: 1
                    border.color: Theme.outlineVariant
                    ColumnLayout {
                        id: fileColumn
                        width: parent.width
                        spacing: 0
                        Repeater {
                            model: block.modelData.files
                            delegate: ColumnLayout {
                                id: fileRow
                                required property confirmationFile modelData
                                required property int index
                                spacing: 0
                                Layout.fillWidth: true
                                Rectangle {
                                    visible: fileRow.index > 0
                                    Layout.fillWidth: true
                                    height: 1
                                    color: Theme.outlineVariant
                                }
                                RowLayout {
                                    Layout.fillWidth: true
                                    Layout.margins: 10
                                    Layout.topMargin: 7
                                    Layout.bottomMargin: 7
                                    spacing: 10
                                    Icon {
                                        name: fileRow.modelData.iconName.replace("_outlined", "")
                                        size: 18
                                        color: Theme.dark ? fileRow.modelData.darkColor : fileRow.modelData.lightColor
                                    }
                                    Label {
                                        text: fileRow.modelData.label
                                        elide: Text.ElideRight
                                        color: Theme.onSurface
                                        Layout.fillWidth: true
                                        Layout.minimumWidth: 0
                                    }
                                    Label {
                                        text: fileRow.modelData.sizeText
                                        font.pixelSize: 12
                                        color: Theme.onSurfaceVariant
                                    }
                                }
                            }
                        }
                    }
                }
            }
        }
        Rectangle { Layout.fillWidth: true; height: 1; color: Theme.outlineVariant }
        ColumnLayout {
            id: foot
            Layout.fillWidth: true
            Layout.margins: 20
            Layout.topMargin: 14
            spacing: 8
            RowLayout {
                spacing: 8
                Layout.fillWidth: true
                Icon { name: "folder"; size: 18; color: Theme.primary }
                Label {
                    objectName: "backupDestination"
                    text: "Destination: " + (dialog.vm.confirmationFolder)
                    elide: Text.ElideMiddle
                    color: Theme.onSurface
                    Layout.fillWidth: true
                    Layout.minimumWidth: 0
                }
            }
            RowLayout {
                visible: dialog.vm.freeSpaceText !== ""
                spacing: 8
                Layout.fillWidth: true
                Icon { name: "storage"; size: 18; color: Theme.onSurfaceVariant }
                Label {
                    objectName: "backupFreeSpace"
                    text: dialog.vm.freeSpaceText
                    color: Theme.onSurfaceVariant
                    font.pixelSize: 13
                    Layout.fillWidth: true
                }
            }
            RowLayout {
                visible: dialog.vm.spaceWarning !== ""
                spacing: 8
                Layout.fillWidth: true
                Icon { name: "warning"; size: 18; color: Theme.error; Layout.alignment: Qt.AlignTop }
                Label {
                    objectName: "backupSpaceWarning"
                    text: dialog.vm.spaceWarning
                    color: Theme.error
                    font.pixelSize: 13
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                }
            }
            RowLayout {
                spacing: 10
                Layout.fillWidth: true
                Layout.topMargin: 6
                Item { Layout.fillWidth: true }
                OutlinedButton {
                    objectName: "cancelBackup"
                    text: "Cancel"
                    Layout.preferredHeight: 42
                    onClicked: dialog.vm.cancelBackup()
                }
                RaisedButton {
                    objectName: "startBackup"
                    text: "Start Backup"
                    Layout.preferredHeight: 42
                    iconName: "cloud_download"
                    onClicked: dialog.vm.confirmBackup()
                }
            }
        }
    }
}
