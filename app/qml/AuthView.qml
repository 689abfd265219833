pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Stowline

// The sign-in screen; all logic lives in its state object (vm).
Flickable {
    id: page
    required property AuthViewState vm
    contentHeight: column.implicitHeight + 64
    clip: true
    ScrollBar.vertical: ScrollBar {}

    ColumnLayout {
        id: column
        width: Math.min(480, page.width - 32)
        x: (page.width - width) / 2
        y: 32
        spacing: 12

        StowlineLogo {
            size: 72
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredWidth: implicitWidth
            Layout.preferredHeight: implicitHeight
        }
        Label {
            text: "Stowline"
            font.pixelSize: 30
            font.bold: true
            font.letterSpacing: -0.5
            color: Theme.onSurface
            Layout.alignment: Qt.AlignHCenter
        }
        Label {
            text: "Sign in to access and archive your cloud recordings"
            color: Theme.onSurfaceVariant
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }

        Rectangle {
            Layout.fillWidth: true
            Layout.topMargin: 8
            radius: 16
            color: Theme.cardColor
            border.width: 1
            border.color: Theme.cardBorderColor
            implicitHeight: card.implicitHeight + 48

            ColumnLayout {
                id: card
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.top: parent.top
                anchors.margins: 24
                spacing: 14

                // Error box
                Rectangle {
                    visible: page.vm.errorMessage !== ""
                    Layout.fillWidth: true
                    radius: 8
                    color: Theme.dangerContainer
                    border.color: Theme.danger
                    implicitHeight: errorRow.implicitHeight + 20
                    RowLayout {
                        id: errorRow
                        anchors.fill: parent
                        anchors.margins: 10
                        Icon { name: "error_outline"; color: Theme.onDangerContainer; size: 20 }
                        Label {
                            objectName: "errorText"
                            text: page.vm.errorMessage
                            color: Theme.onDangerContainer
                            wrapMode: Text.Wrap
                            Layout.fillWidth: true
                        }
                    }
                }

                // Waiting panel
                ColumnLayout {
                    visible: page.vm.waitingForBrowser
                    Layout.fillWidth: true
                    spacing: 12
                    Rectangle {
                        Layout.fillWidth: true
                        radius: 8
                        color: Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.08)
                        implicitHeight: waitColumn.implicitHeight + 24
                        ColumnLayout {
                            id: waitColumn
                            anchors.fill: parent
                            anchors.margins: 12
                            spacing: 8
                            BusyIndicator {
                                running: page.vm.waitingForBrowser
                                Layout.alignment: Qt.AlignHCenter
                                Layout.preferredWidth: 28
                                Layout.preferredHeight: 28
                            }
                            Label {
                                text: "Signing in with your browser…"
                                font.bold: true
                                color: Theme.onSurface
                                Layout.alignment: Qt.AlignHCenter
                            }
                            Label {
                                objectName: "waitingText"
                                text: page.vm.manualAddress === ""
                                      ? "A browser window has been opened to Zoom. Please sign in and authorize the app. Once authorized, you will be redirected back here automatically."
                                      : "No web browser could be opened on this computer. Open this address in a browser to sign in and authorize the app; you will be redirected back here, or paste the code below."
                                wrapMode: Text.Wrap
                                horizontalAlignment: Text.AlignHCenter
                                color: Theme.onSurfaceVariant
                                Layout.fillWidth: true
                            }
                            // The address to open by hand when no browser opened.
                            RowLayout {
                                visible: page.vm.manualAddress !== ""
                                Layout.fillWidth: true
                                spacing: 6
                                TextField {
                                    objectName: "manualAddress"
                                    text: page.vm.manualAddress
                                    readOnly: true
                                    selectByMouse: true
                                    font.pixelSize: 12
                                    Layout.fillWidth: true
                                    Accessible.name: "Sign-in address"
                                }
                                OutlinedButton {
                                    objectName: "copyManualAddress"
                                    text: "Copy"
                                    iconName: "content_copy"
                                    onClicked: page.vm.copyManualAddress()
                                }
                            }
                        }
                    }
                    // "Having trouble with auto-redirect?"
                    ItemDelegate {
                        id: troubleHeader
                        objectName: "troubleHeader"
                        property bool expanded: false
                        Layout.fillWidth: true
                        onClicked: expanded = !expanded
                        contentItem: RowLayout {
                            ColumnLayout {
                                Layout.fillWidth: true
                                spacing: 2
                                Label { text: "Having trouble with auto-redirect?"; font.bold: true; color: Theme.onSurface }
                                Label { text: "Click here to manually paste your code or callback URL"; font.pixelSize: 12; color: Theme.onSurfaceVariant }
                            }
                            Icon { name: troubleHeader.expanded ? "expand_less" : "expand_more" }
                        }
                    }
                    ColumnLayout {
                        visible: troubleHeader.expanded
                        Layout.fillWidth: true
                        spacing: 10
                        OutlinedField {
                            objectName: "codeField"
                            Layout.fillWidth: true
                            label: "Authorization Code or Callback URL"
                            placeholderText: "Paste code or stowline://callback?code=..."
                            leadingIcon: "link"
                            text: page.vm.code
                            input.onTextEdited: page.vm.code = input.text
                        }
                        RaisedButton {
                            objectName: "completeWithCode"
                            text: "Complete Sign-In with Code"
                            Layout.fillWidth: true
                            enabled: page.vm.canSubmitCode
                            onClicked: page.vm.submitManualCode()
                        }
                    }
                    OutlinedButton {
                        text: "Cancel / Edit Credentials"
                        Layout.fillWidth: true
                        onClicked: page.vm.cancelWaiting()
                    }
                }

                // The form
                ColumnLayout {
                    visible: !page.vm.waitingForBrowser
                    Layout.fillWidth: true
                    spacing: 14

                    Rectangle {
                        Layout.fillWidth: true
                        radius: 8
                        color: Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.08)
                        implicitHeight: infoColumn.implicitHeight + 24
                        ColumnLayout {
                            id: infoColumn
                            anchors.fill: parent
                            anchors.margins: 12
                            spacing: 10
                            RowLayout {
                                Layout.fillWidth: true
                                spacing: 10
                                Icon { name: "vpn_key"; color: Theme.primary; size: 20; Layout.alignment: Qt.AlignTop }
                                Label {
                                    Layout.fillWidth: true
                                    wrapMode: Text.Wrap
                                    textFormat: Text.StyledText
                                    color: Theme.onSurface
                                    text: "<b>Zoom App Credentials</b><br>Enter your Client ID and Client Secret once. They are encrypted and saved securely on your PC.<br><br>• Redirect URL: <tt>"
                                          + (page.vm.redirectUri) + "</tt><br>• Scopes: <tt>recording:read, user:read:admin</tt>"
                                }
                            }
                            RowLayout {
                                Layout.fillWidth: true
                                spacing: 8
                                OutlinedButton {
                                    text: "Open Marketplace"
                                    iconName: "open_in_new"
                                    Layout.fillWidth: true
                                    onClicked: page.vm.openMarketplace()
                                }
                                OutlinedButton {
                                    text: "Copy Redirect URL"
                                    iconName: "content_copy"
                                    Layout.fillWidth: true
                                    onClicked: page.vm.copyRedirectUrl()
                                }
                            }
                        }
                    }

                    OutlinedField {
                        objectName: "clientIdField"
                        Layout.fillWidth: true
                        label: "Client ID"
                        placeholderText: "Paste Client ID from Zoom App Marketplace"
                        leadingIcon: "vpn_key"
                        echoMode: page.vm.clientIdHidden ? TextInput.Password : TextInput.Normal
                        input.passwordCharacter: "•"
                        text: page.vm.clientId
                        input.onTextEdited: page.vm.clientId = input.text
                        trailing: EyeButton {
                            hidden: page.vm.clientIdHidden
                            onClicked: page.vm.clientIdHidden = !page.vm.clientIdHidden
                        }
                    }
                    OutlinedField {
                        objectName: "clientSecretField"
                        Layout.fillWidth: true
                        label: "Client Secret"
                        placeholderText: "Paste Client Secret from Zoom App Marketplace"
                        leadingIcon: "lock"
                        echoMode: page.vm.clientSecretHidden ? TextInput.Password : TextInput.Normal
                        input.passwordCharacter: "•"
                        text: page.vm.clientSecret
                        input.onTextEdited: page.vm.clientSecret = input.text
                        trailing: EyeButton {
                            hidden: page.vm.clientSecretHidden
                            onClicked: page.vm.clientSecretHidden = !page.vm.clientSecretHidden
                        }
                    }
                    RaisedButton {
                        objectName: "browserSignIn"
                        Layout.fillWidth: true
                        text: page.vm.mainButtonText
                        iconName: "language"
                        spinning: page.vm.busy
                        enabled: !page.vm.busy
                        onClicked: page.vm.loginWithBrowser()
                    }
                    Label {
                        text: "Saves your credentials securely and opens your default browser to sign in."
                        font.pixelSize: 12
                        color: Theme.onSurfaceVariant
                        wrapMode: Text.Wrap
                        horizontalAlignment: Text.AlignHCenter
                        Layout.fillWidth: true
                    }
                    RowLayout {
                        Layout.fillWidth: true
                        Rectangle { height: 1; color: Theme.outlineVariant; Layout.fillWidth: true }
                        Label { text: "or"; color: Theme.onSurfaceVariant }
                        Rectangle { height: 1; color: Theme.outlineVariant; Layout.fillWidth: true }
                    }
                    ItemDelegate {
                        Layout.fillWidth: true
                        onClicked: page.vm.serverToServerOpen = !page.vm.serverToServerOpen
                        contentItem: RowLayout {
                            spacing: 8
                            Icon {
                                name: "chevron_right"
                                rotation: page.vm.serverToServerOpen ? 90 : 0
                                Behavior on rotation { NumberAnimation { duration: 200 } }
                            }
                            Label { text: "Admin / Server-to-Server login"; color: Theme.onSurface; Layout.fillWidth: true }
                            Icon {
                                name: "help_outline"
                                size: 18
                                color: Theme.onSurfaceVariant
                                HoverHandler { id: helpHover }
                                ToolTip.visible: helpHover.hovered
                                ToolTip.text: "Server-to-Server OAuth is for admin / enterprise access without a browser login. Requires Account ID."
                            }
                        }
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 10
                        visible: opacity > 0
                        opacity: page.vm.serverToServerOpen ? 1 : 0
                        Behavior on opacity { NumberAnimation { duration: 200 } }
                        OutlinedField {
                            Layout.fillWidth: true
                            label: "Account ID"
                            placeholderText: "e.g. aB1cD2eF3g"
                            leadingIcon: "business"
                            text: page.vm.accountId
                            input.onTextEdited: page.vm.accountId = input.text
                        }
                        OutlinedButton {
                            text: "Connect (Server-to-Server)"
                            iconName: "admin_panel_settings"
                            Layout.fillWidth: true
                            enabled: !page.vm.busy
                            onClicked: page.vm.loginServerToServer()
                        }
                    }
                }
            }
        }

        RowLayout {
            Layout.alignment: Qt.AlignHCenter
            spacing: 6
            Repeater {
                model: [["Documentation", Ui.Documentation], ["Support", Ui.Support], ["Privacy Policy", Ui.Privacy], ["Terms of Use", Ui.Terms]]
                delegate: RowLayout {
                    id: legalLink
                    required property int index
                    required property var modelData // [label, LegalTab]
                    spacing: 6
                    Label { visible: legalLink.index > 0; text: "•"; color: Theme.onSurfaceVariant }
                    Label {
                        text: legalLink.modelData[0]
                        font.pixelSize: 12
                        color: Theme.primary
                        MouseArea {
                            anchors.fill: parent
                            cursorShape: Qt.PointingHandCursor
                            onClicked: page.vm.openLegal(legalLink.modelData[1])
                        }
                    }
                }
            }
        }
        Label {
            text: "Stowline is an independent app and is not affiliated with Zoom Video Communications, Inc."
            font.pixelSize: 11
            color: Theme.onSurfaceVariant
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
            Layout.fillWidth: true
        }
    }
}
