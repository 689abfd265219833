pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Stowline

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
        target: AppShell
        property: "windowWidth"
        value: Math.round(root.width)
    }

    Rectangle {
        anchors.fill: parent
        color: Theme.pageBackground
    }

    function screenSource(flow) {
        switch (flow) {
        case AppShell.SignIn: return "AuthView.qml"
        case AppShell.DownloadLocation: return "DownloadLocationView.qml"
        case AppShell.Main: return "MainScreen.qml"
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
            setSource(root.screenSource(AppShell.flowState), { vm: AppShell.screen })
        }
        Component.onCompleted: reload()
        // The old screen's state object may go now that its page has.
        onLoaded: AppShell.screenShown()
        Connections {
            target: AppShell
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
        snack.actionText = next.actionLabel || ""
        snack.actionId = next.actionId || 0
        snack.persistent = next.persistent || false
        snackTimer.interval = next.duration > 0 ? next.duration : 4000
        snack.visible = true
        if (snack.persistent)
            snackTimer.stop()
        else
            snackTimer.restart()
    }
    // Hides the shown snack bar; `useAction` runs its action.
    function dismissSnack(useAction) {
        snackTimer.stop()
        snack.visible = false
        if (snack.actionId !== 0) {
            if (useAction)
                AppShell.runSnackAction(snack.actionId)
            else
                AppShell.dropSnackAction(snack.actionId)
            snack.actionId = 0
        }
        showNextSnack()
    }
    Rectangle {
        id: snack
        objectName: "snackBar"
        property int kind: Ui.Plain
        property alias text: snackText.text
        // An action button (its id in the shell) and whether the bar stays
        // until it is dismissed.
        property string actionText
        property int actionId: 0
        property bool persistent: false
        visible: false
        z: 10
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: AppShell.wide ? 24 : 88
        width: Math.min(640, root.width - 32)
        height: Math.max(snackText.implicitHeight + 28, snack.actionText !== "" ? 52 : 0)
        radius: 6
        color: kind === Ui.Success ? "#2e7d32" : kind === Ui.Error ? "#c62828" : Theme.snackBackground
        MouseArea { anchors.fill: parent; onClicked: root.dismissSnack(false) }
        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 14
            anchors.rightMargin: snack.persistent ? 4 : 14
            spacing: 4
            Label {
                id: snackText
                color: "white"
                wrapMode: Text.Wrap
                verticalAlignment: Text.AlignVCenter
                Layout.fillWidth: true
                Layout.topMargin: 14
                Layout.bottomMargin: 14
            }
            Button {
                objectName: "snackAction"
                visible: snack.actionText !== ""
                flat: true
                text: snack.actionText
                font.capitalization: Font.MixedCase
                Material.foreground: Theme.snackAction
                onClicked: root.dismissSnack(true)
            }
            ToolButton {
                objectName: "snackClose"
                visible: snack.persistent
                contentItem: Icon { name: "close"; size: 18; color: "white" }
                onClicked: root.dismissSnack(false)
            }
        }
        Timer {
            id: snackTimer
            onTriggered: root.dismissSnack(false)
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
                color: Theme.cardColor
                border.width: Theme.cardBorderWidth
                border.color: Theme.cardBorderColor
            }
            header: RowLayout {
                spacing: 10
                Item { width: 14 }
                Icon { name: "warning"; color: Theme.warning; Layout.topMargin: 20 }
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
                    onClicked: { quitDialog.answered = true; AppShell.answerQuit(quitDialog.requestId, Ui.KeepRunning); quitDialog.close() }
                }
                Button {
                    objectName: "quitAnyway"
                    text: "Quit Anyway"
                    Layout.rightMargin: 16
                    Layout.bottomMargin: 12
                    contentItem: Label { text: "Quit Anyway"; color: "white"; horizontalAlignment: Text.AlignHCenter; verticalAlignment: Text.AlignVCenter }
                    background: Rectangle { color: "#d32f2f"; radius: 8; implicitHeight: 40 }
                    onClicked: { quitDialog.answered = true; AppShell.answerQuit(quitDialog.requestId, Ui.Quit); quitDialog.close() }
                }
            }
            // Answered elsewhere (the tray asked again, or the app quit): close.
            Connections {
                target: AppShell
                function onQuitAnswered(id, answer) {
                    if (id === quitDialog.requestId && !quitDialog.answered) {
                        quitDialog.answered = true
                        quitDialog.close()
                    }
                }
            }
            onClosed: {
                if (!answered)
                    AppShell.answerQuit(requestId, Ui.Dismissed)
                destroy()
            }
        }
    }

    // A bar that stays until dismissed gives way to the next message
    // instead of holding it back.
    function queueSnack(entry) {
        root.snackQueue.push(entry)
        if (snack.visible && snack.persistent)
            root.dismissSnack(false)
        else
            root.showNextSnack()
    }
    Connections {
        target: AppShell
        function onSnackBar(text, durationMs, kind) {
            root.queueSnack({ text: text, duration: durationMs, kind: kind })
        }
        function onActionSnackBar(text, durationMs, kind, actionLabel, persistent, id) {
            root.queueSnack({ text: text, duration: durationMs, kind: kind,
                              actionLabel: actionLabel, persistent: persistent, actionId: id })
        }
        // No longer true (the transfers it announced ended): gone, whether
        // shown or still waiting its turn.
        function onSnackWithdrawn(id) {
            if (snack.visible && snack.actionId === id) {
                root.dismissSnack(false)
                return
            }
            root.snackQueue = root.snackQueue.filter(entry => entry.actionId !== id)
        }
        function onLegalDialogRequested(tab) {
            const dialog = legalComponent.createObject(root, { vm: AppShell.makeLegalState(tab) }) as LegalAndHelpDialog
            dialog.open()
        }
        function onQuitConfirmationRequested(id, running) {
            const dialog = quitComponent.createObject(root, { requestId: id, running: running }) as Dialog
            dialog.open()
        }
    }
}
