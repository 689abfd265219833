import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts

// The window's content: the coordinator's top-level screen, snack bars, the
// legal dialog and the tray's quit question.
Item {
    id: root
    Material.theme: Theme.dark ? Material.Dark : Material.Light
    Material.accent: Theme.primary
    Material.primary: Theme.primary
    Material.background: Theme.pageBackground
    Material.foreground: Theme.onSurface

    Binding {
        target: shell
        property: "windowWidth"
        value: Math.round(root.width)
    }

    Rectangle {
        anchors.fill: parent
        color: Theme.pageBackground
    }

    function screenSource(flow) {
        switch (flow) {
        case 1: return "AuthView.qml"
        case 2: return "DownloadLocationView.qml"
        case 3: return "MainScreen.qml"
        default: return "SpinnerPage.qml"
        }
    }

    // Screens are made off the first frame: the window shows at once with
    // the page it has, and the next screen appears when it is ready.
    Loader {
        id: screenLoader
        objectName: "screenLoader"
        anchors.fill: parent
        asynchronous: true
        function reload() {
            setSource(root.screenSource(shell.flowState), { vm: shell.screen })
        }
        Component.onCompleted: reload()
        Connections {
            target: shell
            function onScreenChanged() { screenLoader.reload() }
        }
    }

    // Snack bars, one at a time, in order.
    property var snackQueue: []
    function showNextSnack() {
        if (snack.visible || snackQueue.length === 0)
            return
        const next = snackQueue.shift()
        snackText.text = next.text
        snack.kind = next.kind
        snack.actionText = next.actionText || ""
        snack.actionId = next.actionId || 0
        snackTimer.interval = next.duration > 0 ? next.duration : 4000
        snack.visible = true
        // A snack bar with an action stays until it is dismissed or used.
        if (snack.actionId === 0)
            snackTimer.restart()
    }
    function closeSnack(actionUsed) {
        snack.visible = false
        snackTimer.stop()
        if (snack.actionId !== 0)
            shell.finishSnackAction(snack.actionId, actionUsed)
        snack.actionId = 0
        showNextSnack()
    }
    Rectangle {
        id: snack
        objectName: "snackBar"
        property int kind: 0
        property string actionText
        property int actionId: 0
        property alias text: snackText.text
        visible: false
        z: 10
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: shell.wide ? 24 : 88
        width: Math.min(640, root.width - 32)
        height: snackText.implicitHeight + 28
        radius: 6
        color: kind === 1 ? "#2e7d32" : kind === 2 ? "#c62828" : "#323232"
        Label {
            id: snackText
            anchors.left: parent.left
            anchors.right: snackAction.visible ? snackAction.left : parent.right
            anchors.top: parent.top
            anchors.bottom: parent.bottom
            anchors.margins: 14
            color: "white"
            wrapMode: Text.Wrap
            verticalAlignment: Text.AlignVCenter
        }
        MouseArea { anchors.fill: parent; onClicked: root.closeSnack(false) }
        Button {
            id: snackAction
            objectName: "snackAction"
            visible: snack.actionId !== 0
            flat: true
            anchors.right: parent.right
            anchors.rightMargin: 6
            anchors.verticalCenter: parent.verticalCenter
            contentItem: Label { text: snack.actionText; color: "#90caf9"; font.bold: true; horizontalAlignment: Text.AlignHCenter; verticalAlignment: Text.AlignVCenter }
            onClicked: root.closeSnack(true)
        }
        Timer {
            id: snackTimer
            onTriggered: root.closeSnack(false)
        }
    }

    Component {
        id: legalComponent
        LegalAndHelpDialog {}
    }
    Component {
        id: quitComponent
        Dialog {
            id: quitDialog
            property int requestId
            property int running
            property bool answered: false
            modal: true
            closePolicy: Popup.NoAutoClose
            Material.theme: Theme.dark ? Material.Dark : Material.Light
            Material.accent: Theme.primary
            anchors.centerIn: parent
            width: Math.min(480, root.width - 32)
            background: Rectangle {
                radius: 16
                color: Theme.dark ? "#242424" : "#ffffff"
                border.width: Theme.cardBorderWidth
                border.color: Theme.cardBorderColor
            }
            header: RowLayout {
                spacing: 10
                Item { width: 14 }
                Icon { name: "warning"; color: "#fb8c00"; Layout.topMargin: 20 }
                Label {
                    text: "Active Downloads in Progress"
                    font.bold: true
                    font.pixelSize: 18
                    color: Theme.onSurface
                    Layout.topMargin: 20
                    Layout.fillWidth: true
                }
            }
            contentItem: Label {
                objectName: "quitText"
                text: "There are currently " + quitDialog.running + " download(s) actively running in the background.\n\nQuitting now will interrupt unfinished backups. Are you sure you want to exit?"
                wrapMode: Text.Wrap
                color: Theme.onSurface
            }
            footer: RowLayout {
                spacing: 8
                Item { Layout.fillWidth: true }
                OutlinedButton {
                    objectName: "keepRunning"
                    text: "Keep Running in Background"
                    Layout.bottomMargin: 12
                    onClicked: { quitDialog.answered = true; shell.answerQuit(quitDialog.requestId, 0); quitDialog.close() }
                }
                Button {
                    objectName: "quitAnyway"
                    text: "Quit Anyway"
                    Layout.rightMargin: 16
                    Layout.bottomMargin: 12
                    contentItem: Label { text: "Quit Anyway"; color: "white"; horizontalAlignment: Text.AlignHCenter; verticalAlignment: Text.AlignVCenter }
                    background: Rectangle { color: "#d32f2f"; radius: 8; implicitHeight: 40 }
                    onClicked: { quitDialog.answered = true; shell.answerQuit(quitDialog.requestId, 1); quitDialog.close() }
                }
            }
            // Answered elsewhere (the tray asked again, or the app quit): close.
            Connections {
                target: shell
                function onQuitAnswered(id, answer) {
                    if (id === quitDialog.requestId && !quitDialog.answered) {
                        quitDialog.answered = true
                        quitDialog.close()
                    }
                }
            }
            onClosed: {
                if (!answered)
                    shell.answerQuit(requestId, -1)
                destroy()
            }
        }
    }

    Connections {
        target: shell
        function onSnackBar(text, durationMs, kind) {
            root.snackQueue.push({ text: text, duration: durationMs, kind: kind })
            root.showNextSnack()
        }
        function onActionSnackBar(text, durationMs, kind, actionText, id) {
            root.snackQueue.push({ text: text, duration: durationMs, kind: kind, actionText: actionText, actionId: id })
            root.showNextSnack()
        }
        function onLegalDialogRequested(tab) {
            const dialog = legalComponent.createObject(root, { vm: shell.makeLegalState(tab) })
            dialog.open()
        }
        function onQuitConfirmationRequested(id, running) {
            const dialog = quitComponent.createObject(root, { requestId: id, running: running })
            dialog.open()
        }
    }
}
