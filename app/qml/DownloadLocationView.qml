pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Stowline

// Onboarding: confirm or change the local archive folder.
Flickable {
    id: page
    required property DownloadLocationViewState vm
    contentHeight: cardItem.implicitHeight + 64
    clip: true
    ScrollBar.vertical: ScrollBar {}

    FolderChooser {
        id: picker
        objectName: "folderPicker"
        helper: page.vm.folders
        onChosen: (folder) => page.vm.folderPicked(folder)
    }

    Rectangle {
        id: cardItem
        width: Math.min(540, page.width - 32)
        x: (page.width - width) / 2
        y: 32
        radius: Theme.cardRadius
        color: Theme.cardColor
        border.width: Theme.cardBorderWidth
        border.color: Theme.cardBorderColor
        implicitHeight: (page.vm.loading ? 120 : body.implicitHeight) + 56

        BusyIndicator {
            anchors.centerIn: parent
            visible: page.vm.loading
            running: visible
        }

        ColumnLayout {
            id: body
            visible: !page.vm.loading
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.margins: 28
            spacing: 14

            Icon { name: "folder"; size: 64; color: Theme.primary; Layout.alignment: Qt.AlignHCenter }
            Label {
                text: "Select Download Destination"
                font.pixelSize: 22
                font.bold: true
                color: Theme.onSurface
                horizontalAlignment: Text.AlignHCenter
                Layout.fillWidth: true
            }
            Label {
                text: "Choose where your Zoom cloud recordings and meeting transcripts will be safely archived on this machine."
                color: Theme.onSurfaceVariant
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
                Layout.fillWidth: true
            }
            Label { text: "Local Backup Directory"; font.bold: true; color: Theme.onSurface; Layout.topMargin: 8 }
            RowLayout {
                Layout.fillWidth: true
                spacing: 8
                OutlinedField {
                    objectName: "pathField"
                    Layout.fillWidth: true
                    placeholderText: page.vm.pathHint
                    leadingIcon: "folder"
                    text: page.vm.path
                    input.onTextEdited: page.vm.path = input.text
                    trailing: Icon {
                        name: page.vm.pathValid ? "check_circle" : "error"
                        color: page.vm.pathValid ? Theme.success : Theme.danger
                        size: 20
                    }
                }
                OutlinedButton {
                    objectName: "browseButton"
                    text: "Browse"
                    iconName: "drive_folder_upload"
                    onClicked: picker.openAt(page.vm.folderUrl)
                }
            }
            Label {
                visible: page.vm.statusMessage !== ""
                text: page.vm.statusMessage
                color: page.vm.pathValid ? Theme.onSurfaceVariant : Theme.danger
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
            Rectangle {
                Layout.fillWidth: true
                radius: 8
                color: Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.08)
                implicitHeight: infoRow.implicitHeight + 20
                RowLayout {
                    id: infoRow
                    anchors.fill: parent
                    anchors.margins: 10
                    spacing: 8
                    Icon { name: "info"; color: Theme.primary; size: 20 }
                    Label {
                        text: "Recordings will be structured as: <Folder> / <Meeting Topic> / <File>.mp4"
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        color: Theme.onSurface
                        Layout.fillWidth: true
                    }
                }
            }
            RaisedButton {
                objectName: "confirmButton"
                text: "Confirm & Continue"
                font.bold: true
                Layout.fillWidth: true
                enabled: page.vm.pathValid
                onClicked: page.vm.confirmLocation()
            }
        }
    }
}
