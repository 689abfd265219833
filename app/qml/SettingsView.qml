pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Stowline

// The Settings tab.
Item {
    id: page
    required property SettingsViewState vm

    // Signing out while transfers run asks first; they are paused, to be
    // resumed after the next sign-in.
    Dialog {
        id: signOutDialog
        objectName: "signOutDialog"
        visible: page.vm.signOutQuestion !== ""
        modal: true
        closePolicy: Popup.CloseOnEscape
        Material.theme: Theme.dark ? Material.Dark : Material.Light
        Material.accent: Theme.primary
        anchors.centerIn: parent
        width: Math.min(440, page.width - 32)
        background: Rectangle {
            radius: 16
            color: Theme.cardColor
            border.width: Theme.cardBorderWidth
            border.color: Theme.cardBorderColor
        }
        header: Label {
            text: page.vm.signOutQuestion
            font.bold: true
            font.pixelSize: 18
            color: Theme.onSurface
            wrapMode: Text.Wrap
            leftPadding: 24
            rightPadding: 24
            topPadding: 20
        }
        contentItem: Label {
            text: "They are paused with their bytes kept; resume them from the Downloads tab after you sign in again."
            wrapMode: Text.Wrap
            color: Theme.onSurfaceVariant
        }
        footer: RowLayout {
            spacing: 8
            Item { Layout.fillWidth: true }
            OutlinedButton {
                objectName: "keepSignedIn"
                text: "Keep Signed In"
                Layout.bottomMargin: 12
                onClicked: page.vm.answerSignOut(false)
            }
            Button {
                objectName: "confirmSignOut"
                Layout.rightMargin: 16
                Layout.bottomMargin: 12
                contentItem: Label { text: "Sign Out"; color: "white"; horizontalAlignment: Text.AlignHCenter; verticalAlignment: Text.AlignVCenter }
                background: Rectangle { color: "#d32f2f"; radius: 8; implicitHeight: 40 }
                onClicked: page.vm.answerSignOut(true)
            }
        }
        onRejected: page.vm.answerSignOut(false)
        onClosed: {
            if (page.vm.signOutQuestion !== "")
                page.vm.answerSignOut(false)
        }
    }

    FolderChooser {
        id: picker
        objectName: "settingsFolderPicker"
        helper: page.vm.folders
        onChosen: (folder) => page.vm.folderPicked(folder)
    }

    component Heading: Label {
        font.bold: true
        font.pixelSize: 15
        color: Theme.onSurface
        Layout.topMargin: 12
    }
    component Row3: RowLayout {
        id: infoEntry
        property string iconName
        property string title
        property string subtitle
        spacing: 14
        Layout.fillWidth: true
        Icon { name: infoEntry.iconName; color: Theme.primary; Layout.alignment: Qt.AlignTop }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            Label { text: infoEntry.title; font.bold: true; color: Theme.onSurface; wrapMode: Text.Wrap; Layout.fillWidth: true }
            Label { text: infoEntry.subtitle; color: Theme.onSurfaceVariant; wrapMode: Text.Wrap; Layout.fillWidth: true; visible: text !== "" }
        }
    }
    component LinkEntry: ItemDelegate {
        id: linkEntry
        property string iconName
        property string title
        property string subtitle
        Layout.fillWidth: true
        contentItem: RowLayout {
            spacing: 14
            Icon { name: linkEntry.iconName; color: Theme.primary }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2
                Label { text: linkEntry.title; font.bold: true; color: Theme.onSurface; Layout.fillWidth: true; elide: Text.ElideRight }
                Label { text: linkEntry.subtitle; color: Theme.onSurfaceVariant; font.pixelSize: 12; Layout.fillWidth: true; elide: Text.ElideRight }
            }
            Icon { name: "chevron_right"; color: Theme.onSurfaceVariant }
        }
    }

    // App bar
    Rectangle {
        id: appBar
        width: parent.width
        height: 56
        color: Theme.appBarBackground
        z: 1
        Label {
            anchors.verticalCenter: parent.verticalCenter
            x: 20
            text: "Settings"
            font.pixelSize: 20
            color: Theme.appBarForeground
        }
        Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: 1; color: Theme.appBarShadowColor }
    }

    Flickable {
        id: flick
        objectName: "settingsFlick"
        anchors.top: appBar.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        contentHeight: column.implicitHeight + 48
        clip: true
        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: column
            width: Math.min(820, flick.width - 40)
            x: (flick.width - width) / 2
            y: 16
            spacing: 8

            Heading { text: "Zoom Account & Credentials" }
            Card {
                Layout.fillWidth: true
                RowLayout {
                    width: parent.width
                    Row3 {
                        iconName: "account_circle"
                        title: page.vm.accountTitle
                        subtitle: page.vm.accountSubtitle
                    }
                    OutlinedButton {
                        objectName: "signOut"
                        text: "Sign Out"
                        iconName: "logout"
                        onClicked: page.vm.signOut()
                    }
                }
            }

            Heading { text: "Download Location" }
            Card {
                Layout.fillWidth: true
                ColumnLayout {
                    width: parent.width
                    spacing: 12
                    Row3 {
                        iconName: "folder"
                        title: "Primary Storage: Local Drive"
                        subtitle: page.vm.folderSubtitle
                    }
                    RowLayout {
                        Layout.alignment: Qt.AlignRight
                        spacing: 8
                        OutlinedButton { text: Qt.platform.os === "windows" ? "Open in Explorer" : "Show in Folder"; iconName: "folder_open"; onClicked: page.vm.openFolderInFileManager() }
                        RaisedButton { objectName: "changeFolder"; text: "Change Folder"; iconName: "drive_folder_upload"; onClicked: picker.openAt(page.vm.folderUrl) }
                    }
                    RowLayout {
                        Layout.fillWidth: true
                        Row3 {
                            iconName: "download"
                            title: "Simultaneous Downloads"
                            subtitle: "Files transferred at once; the others wait in the queue."
                        }
                        SpinBox {
                            objectName: "parallelDownloads"
                            from: page.vm ? page.vm.minParallelDownloads : 1
                            to: page.vm ? page.vm.maxParallelDownloads : 8
                            value: page.vm ? page.vm.parallelDownloads : 3
                            onValueModified: page.vm.parallelDownloads = value
                        }
                    }
                }
            }

            Heading { text: "Remote Backup (Tier 2)" }
            Card {
                objectName: "remoteTierCard"
                Layout.fillWidth: true
                ColumnLayout {
                    width: parent.width
                    spacing: 12
                    RowLayout {
                        Layout.fillWidth: true
                        Row3 {
                            iconName: "cloud_upload"
                            title: "Remote Tier"
                            subtitle: page.vm.remoteTierSubtitle
                        }
                        ComboBox {
                            objectName: "remoteTierChoice"
                            popup.background: PopupSurface {}
                            Layout.preferredWidth: 150
                            textRole: "text"
                            valueRole: "value"
                            model: [
                                { text: "None", value: Ui.NoRemote },
                                { text: "WebDAV", value: Ui.WebDavRemote },
                                { text: "S3", value: Ui.S3Remote }
                            ]
                            currentIndex: indexOfValue(page.vm.remoteTier)
                            onActivated: page.vm.remoteTier = currentValue
                            ToolTip.visible: hovered
                            ToolTip.text: "Where recordings go beyond the local drive"
                        }
                    }
                    ColumnLayout {
                        visible: page.vm.webDavEnabled
                        Layout.fillWidth: true
                        spacing: 12
                        Rectangle { height: 1; color: Theme.outlineVariant; Layout.fillWidth: true }
                        OutlinedField {
                            Layout.fillWidth: true
                            label: "WebDAV Host URL"
                            placeholderText: "https://cloud.example.com/remote.php/webdav/"
                            leadingIcon: "dns"
                            text: page.vm.host
                            input.onTextEdited: page.vm.host = input.text
                        }
                        RowLayout {
                            Layout.fillWidth: true
                            spacing: 12
                            OutlinedField {
                                Layout.fillWidth: true
                                label: "Username"
                                leadingIcon: "person"
                                text: page.vm.user
                                input.onTextEdited: page.vm.user = input.text
                            }
                            OutlinedField {
                                Layout.fillWidth: true
                                label: "Password"
                                leadingIcon: "lock"
                                echoMode: TextInput.Password
                                input.passwordCharacter: "•"
                                text: page.vm.password
                                input.onTextEdited: page.vm.password = input.text
                            }
                        }
                        RowLayout {
                            objectName: "plainHttpWarning"
                            visible: page.vm.plainHttpWarning !== ""
                            Layout.fillWidth: true
                            spacing: 8
                            Icon {
                                name: "warning"
                                color: Theme.error
                                Layout.alignment: Qt.AlignTop
                            }
                            Label {
                                Layout.fillWidth: true
                                text: page.vm.plainHttpWarning
                                color: Theme.error
                                wrapMode: Text.WordWrap
                                font.pixelSize: 13
                            }
                        }
                        RaisedButton {
                            objectName: "testWebDav"
                            Layout.alignment: Qt.AlignRight
                            text: page.vm.verifying ? "Verifying..." : "Test & Save Connection"
                            iconName: "cloud_done"
                            spinning: page.vm.verifying
                            enabled: !page.vm.verifying
                            onClicked: page.vm.saveAndTestWebDav()
                        }
                    }
                    ColumnLayout {
                        objectName: "s3Form"
                        visible: page.vm.remoteTier === Ui.S3Remote
                        Layout.fillWidth: true
                        spacing: 12
                        Rectangle { height: 1; color: Theme.outlineVariant; Layout.fillWidth: true }
                        OutlinedField {
                            Layout.fillWidth: true
                            label: "Endpoint URL"
                            placeholderText: "https://s3.example.com"
                            leadingIcon: "dns"
                            text: page.vm.s3Endpoint
                            input.onTextEdited: page.vm.s3Endpoint = input.text
                        }
                        RowLayout {
                            Layout.fillWidth: true
                            spacing: 12
                            OutlinedField {
                                Layout.fillWidth: true
                                Layout.preferredWidth: 1
                                label: "Region"
                                placeholderText: "us-east-1"
                                leadingIcon: "public"
                                text: page.vm.s3Region
                                input.onTextEdited: page.vm.s3Region = input.text
                            }
                            OutlinedField {
                                Layout.fillWidth: true
                                Layout.preferredWidth: 1
                                label: "Bucket"
                                placeholderText: "recordings"
                                leadingIcon: "storage"
                                text: page.vm.s3Bucket
                                input.onTextEdited: page.vm.s3Bucket = input.text
                            }
                        }
                        OutlinedField {
                            Layout.fillWidth: true
                            label: "Key Prefix (optional)"
                            placeholderText: "zoom/archive"
                            leadingIcon: "folder"
                            text: page.vm.s3Prefix
                            input.onTextEdited: page.vm.s3Prefix = input.text
                        }
                        Label {
                            text: "Addressing"
                            font.pixelSize: 12
                            color: Theme.onSurfaceVariant
                        }
                        Flow {
                            Layout.fillWidth: true
                            spacing: 8
                            RadioButton {
                                objectName: "s3PathStyle"
                                text: "Path-style (endpoint/bucket)"
                                checked: page.vm.s3Addressing === Ui.PathStyle
                                onToggled: if (checked) page.vm.s3Addressing = Ui.PathStyle
                            }
                            RadioButton {
                                objectName: "s3VirtualHosted"
                                text: "Virtual-hosted (bucket.endpoint)"
                                checked: page.vm.s3Addressing === Ui.VirtualHosted
                                onToggled: if (checked) page.vm.s3Addressing = Ui.VirtualHosted
                            }
                        }
                        Label {
                            text: "Use"
                            font.pixelSize: 12
                            color: Theme.onSurfaceVariant
                        }
                        Flow {
                            Layout.fillWidth: true
                            spacing: 8
                            RadioButton {
                                objectName: "s3Fallback"
                                text: "Fallback: when the local disk is full"
                                checked: page.vm.s3Use === Ui.FallbackUse
                                onToggled: if (checked) page.vm.s3Use = Ui.FallbackUse
                            }
                            RadioButton {
                                objectName: "s3Mirror"
                                text: "Mirror: an off-site copy of every file"
                                checked: page.vm.s3Use === Ui.MirrorUse
                                onToggled: if (checked) page.vm.s3Use = Ui.MirrorUse
                            }
                        }
                        RowLayout {
                            Layout.fillWidth: true
                            spacing: 12
                            OutlinedField {
                                Layout.fillWidth: true
                                Layout.preferredWidth: 1
                                label: "Access Key ID"
                                leadingIcon: "vpn_key"
                                text: page.vm.s3KeyId
                                input.onTextEdited: page.vm.s3KeyId = input.text
                            }
                            OutlinedField {
                                Layout.fillWidth: true
                                Layout.preferredWidth: 1
                                label: "Secret Access Key"
                                leadingIcon: "lock"
                                echoMode: TextInput.Password
                                input.passwordCharacter: "•"
                                text: page.vm.s3Secret
                                input.onTextEdited: page.vm.s3Secret = input.text
                            }
                        }
                        RowLayout {
                            objectName: "s3PlainHttpWarning"
                            visible: page.vm.s3PlainHttpWarning !== ""
                            Layout.fillWidth: true
                            spacing: 8
                            Icon {
                                name: "warning"
                                color: Theme.error
                                Layout.alignment: Qt.AlignTop
                            }
                            Label {
                                Layout.fillWidth: true
                                text: page.vm.s3PlainHttpWarning
                                color: Theme.error
                                wrapMode: Text.WordWrap
                                font.pixelSize: 13
                            }
                        }
                        RaisedButton {
                            objectName: "testS3"
                            Layout.alignment: Qt.AlignRight
                            text: page.vm.s3Verifying ? "Verifying..." : "Save and Test"
                            iconName: "cloud_done"
                            spinning: page.vm.s3Verifying
                            enabled: !page.vm.s3Verifying
                            onClicked: page.vm.saveAndTestS3()
                        }
                    }
                }
            }

            Heading { text: "Background Execution & System Tray" }
            Card {
                Layout.fillWidth: true
                ColumnLayout {
                    width: parent.width
                    spacing: 12
                    Row3 {
                        iconName: "security"
                        title: "Minimize to System Tray on Close"
                        subtitle: "Hitting the close button (X) keeps the application running minimized in the system tray so downloads continue without interruption.\n\nTo quit completely, right-click the system tray icon in the taskbar notification area and select Close / Exit. If downloads are active, you will be prompted with a confirmation safeguard."
                    }
                    OutlinedButton {
                        Layout.alignment: Qt.AlignRight
                        text: "Minimize to Tray Now"
                        iconName: "minimize"
                        onClicked: page.vm.minimizeToTray()
                    }
                }
            }

            Heading { text: "Documentation, Compliance & Support" }
            Card {
                Layout.fillWidth: true
                padding: 8
                ColumnLayout {
                    width: parent.width
                    spacing: 0
                    LinkEntry { iconName: "menu_book"; title: "User Guide & Documentation"; subtitle: "Instructions on adding, using, and removing the app"; onClicked: page.vm.openLegal(Ui.Documentation) }
                    Rectangle { height: 1; color: Theme.outlineVariant; Layout.fillWidth: true }
                    LinkEntry { iconName: "support_agent"; title: "Help Center & Direct Support"; subtitle: "Email " + (page.vm.supportEmail) + " • 24-48h response SLA"; onClicked: page.vm.openLegal(Ui.Support) }
                    Rectangle { height: 1; color: Theme.outlineVariant; Layout.fillWidth: true }
                    LinkEntry { iconName: "privacy_tip"; title: "Privacy Policy (Local-First Storage)"; subtitle: "GDPR & CCPA compliant • Zero third-party data processing"; onClicked: page.vm.openLegal(Ui.Privacy) }
                    Rectangle { height: 1; color: Theme.outlineVariant; Layout.fillWidth: true }
                    LinkEntry { iconName: "gavel"; title: "Terms of Use"; subtitle: "Software license agreement & usage policies"; onClicked: page.vm.openLegal(Ui.Terms) }
                    Rectangle { height: 1; color: Theme.outlineVariant; Layout.fillWidth: true }
                    LinkEntry { iconName: "public"; title: "Online Documentation Portal"; subtitle: page.vm.website; onClicked: page.vm.openWebsite() }
                }
            }

            Label {
                text: page.vm.versionLine
                font.pixelSize: 12
                color: Theme.onSurfaceVariant
                Layout.alignment: Qt.AlignHCenter
                Layout.topMargin: 16
            }
        }
    }
}
