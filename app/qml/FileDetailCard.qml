pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Stowline

// One checked file of the audit: its size against Zoom's, both digests with
// a copy button each, its path and "Show in Folder" ("Open in Explorer" on Windows).
Rectangle {
    id: fileCard
    property auditFileCard file
    required property CleanupReportViewState vm
    readonly property color accent: file.verified ? StatusColors.green : StatusColors.red
    implicitHeight: fileColumn.implicitHeight + 20
    radius: 8
    color: "transparent"
    border.width: 1
    border.color: accent

    component HashRow: RowLayout {
        id: hashRow
        property string label
        property string digest
        Layout.fillWidth: true
        spacing: 8
        Label {
            text: hashRow.label + ":"
            font.bold: true
            font.pixelSize: 12
            color: Theme.onSurfaceVariant
            Layout.preferredWidth: 64
            Layout.alignment: Qt.AlignVCenter
        }
        TextEdit {
            visible: hashRow.digest !== ""
            text: hashRow.digest
            readOnly: true
            selectByMouse: true
            font.family: "monospace"
            font.pixelSize: 12
            color: Theme.onSurface
            selectionColor: Theme.primary
            wrapMode: TextEdit.WrapAnywhere
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignVCenter
        }
        Label {
            visible: hashRow.digest === ""
            text: "Calculation unavailable"
            font.pixelSize: 12
            color: StatusColors.red
            Layout.fillWidth: true
        }
        ToolButton {
            visible: hashRow.digest !== ""
            implicitWidth: 28
            implicitHeight: 28
            padding: 2
            contentItem: Icon { name: "content_copy"; size: 16; color: Theme.onSurfaceVariant }
            ToolTip.visible: hovered
            ToolTip.text: "Copy " + hashRow.label
            onClicked: fileCard.vm.copyDigest(hashRow.label, hashRow.digest)
        }
    }

    ColumnLayout {
        id: fileColumn
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: 10
        spacing: 6
        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            Icon { name: fileCard.file.verified ? "verified" : "error"; size: 20; color: fileCard.accent }
            Label {
                text: fileCard.file.name
                font.bold: true
                color: Theme.onSurface
                elide: Text.ElideMiddle
                Layout.fillWidth: true
            }
            Label {
                text: fileCard.file.sizeText
                font.pixelSize: 12
                color: fileCard.file.sizeMatches ? Theme.onSurfaceVariant : StatusColors.red
            }
        }
        HashRow { label: "MD5"; digest: fileCard.file.md5 }
        HashRow { label: "SHA-256"; digest: fileCard.file.sha256 }
        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            Label {
                text: fileCard.file.path
                font.pixelSize: 11
                color: Theme.onSurfaceVariant
                elide: Text.ElideMiddle
                Layout.fillWidth: true
            }
            // A button, so the keyboard reaches it too (Tab, then Space).
            Button {
                objectName: "showInFolder"
                flat: true
                text: Qt.platform.os === "windows" ? "Open in Explorer" : "Show in Folder"
                font.pixelSize: 12
                font.capitalization: Font.MixedCase
                padding: 4
                topInset: 0
                bottomInset: 0
                implicitHeight: 28
                Material.foreground: Theme.primary
                onClicked: fileCard.vm.openFileLocation(fileCard.file.path)
            }
        }
    }
}
