pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Qt.labs.folderlistmodel
import Stowline

// Choosing the archive folder: a click walks into a folder, "New Folder"
// makes one in the folder shown, and "Select Folder" takes the folder shown,
// empty or not.
Popup {
    id: chooser
    required property FolderChooserState helper
    property string title: "Select Stowline Download Folder"
    // The folder shown.
    property url folder
    property bool naming: false
    signal chosen(url folder)

    function openAt(start) {
        folder = start
        naming = false
        helper.clearError()
        open()
    }
    function makeFolder() {
        const made = helper.makeFolder(folder, nameField.text)
        if (String(made) !== "") {
            naming = false
            folder = made
        }
    }

    parent: Overlay.overlay
    Material.theme: Theme.dark ? Material.Dark : Material.Light
    Material.accent: Theme.primary
    modal: true
    dim: true
    closePolicy: Popup.CloseOnEscape
    focus: true
    anchors.centerIn: parent
    width: Math.min(560, parent ? parent.width - 32 : 560)
    height: Math.min(520, parent ? parent.height - 32 : 520)
    padding: 0
    background: Rectangle {
        radius: 16
        color: Theme.cardColor
    }

    contentItem: ColumnLayout {
        spacing: 0
        Label {
            text: chooser.title
            font.bold: true
            font.pixelSize: 19
            color: Theme.onSurface
            elide: Text.ElideRight
            Layout.fillWidth: true
            Layout.margins: 20
            Layout.bottomMargin: 8
        }
        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 12
            Layout.rightMargin: 20
            Layout.bottomMargin: 8
            spacing: 4
            ToolButton {
                objectName: "folderUp"
                enabled: String(folders.parentFolder) !== ""
                onClicked: chooser.folder = folders.parentFolder
                ToolTip.visible: hovered
                ToolTip.text: "Up one folder"
                contentItem: Icon {
                    name: "arrow_upward"
                    size: 20
                    color: Theme.onSurface
                    opacity: parent.enabled ? 1 : 0.4
                }
            }
            Label {
                objectName: "folderShown"
                text: chooser.helper.displayPath(chooser.folder)
                color: Theme.onSurfaceVariant
                elide: Text.ElideMiddle
                Layout.fillWidth: true
            }
        }
        Rectangle { Layout.fillWidth: true; height: 1; color: Theme.outlineVariant }
        ListView {
            id: list
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar {}
            model: FolderListModel {
                id: folders
                folder: chooser.folder
                showFiles: false
                showDotAndDotDot: false
                sortCaseSensitive: false
            }
            delegate: ItemDelegate {
                id: folderRow
                required property string fileName
                required property url fileUrl
                width: ListView.view.width
                onClicked: chooser.folder = fileUrl
                contentItem: RowLayout {
                    spacing: 12
                    Icon { name: "folder"; size: 20; color: Theme.primary }
                    Label {
                        text: folderRow.fileName
                        color: Theme.onSurface
                        elide: Text.ElideRight
                        Layout.fillWidth: true
                    }
                    Icon { name: "chevron_right"; size: 20; color: Theme.onSurfaceVariant }
                }
            }
            Label {
                anchors.centerIn: parent
                width: parent.width - 48
                visible: list.count === 0 && folders.status === FolderListModel.Ready
                text: "No folders here. Select this one, or make a new folder in it."
                color: Theme.onSurfaceVariant
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
            }
        }
        Rectangle { Layout.fillWidth: true; height: 1; color: Theme.outlineVariant }
        RowLayout {
            visible: chooser.naming
            Layout.fillWidth: true
            Layout.leftMargin: 20
            Layout.rightMargin: 20
            Layout.topMargin: 12
            spacing: 8
            OutlinedField {
                id: nameField
                objectName: "newFolderName"
                Layout.fillWidth: true
                leadingIcon: "create_new_folder"
                placeholderText: "New folder name"
                input.onAccepted: chooser.makeFolder()
                input.onTextEdited: chooser.helper.clearError()
            }
            OutlinedButton {
                objectName: "createFolder"
                text: "Create"
                onClicked: chooser.makeFolder()
            }
        }
        Label {
            objectName: "folderError"
            visible: chooser.helper.error !== ""
            text: chooser.helper.error
            color: Theme.danger
            wrapMode: Text.Wrap
            Layout.fillWidth: true
            Layout.leftMargin: 20
            Layout.rightMargin: 20
            Layout.topMargin: 8
        }
        RowLayout {
            Layout.fillWidth: true
            Layout.margins: 16
            Layout.leftMargin: 20
            spacing: 8
            OutlinedButton {
                objectName: "newFolder"
                text: "New Folder"
                iconName: "create_new_folder"
                visible: !chooser.naming
                onClicked: {
                    nameField.text = ""
                    chooser.naming = true
                    nameField.input.forceActiveFocus()
                }
            }
            Item { Layout.fillWidth: true }
            OutlinedButton {
                text: "Cancel"
                // While naming a new folder, Cancel stops naming first.
                onClicked: {
                    if (chooser.naming) {
                        chooser.naming = false
                        chooser.helper.clearError()
                    } else {
                        chooser.close()
                    }
                }
            }
            RaisedButton {
                objectName: "selectFolder"
                text: "Select Folder"
                onClicked: {
                    chooser.chosen(chooser.folder)
                    chooser.close()
                }
            }
        }
    }
}
