import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Stowline

// The Downloads tab: every transfer of the downloads table, live.
Item {
    id: page
    required property DownloadsViewState vm
    readonly property bool narrow: width < 600

    // Cancel asks once; the row is known by its path (rows move meanwhile).
    function askCancel(path) {
        cancelDialog.path = path
        cancelDialog.open()
    }
    Dialog {
        id: cancelDialog
        objectName: "cancelTransferDialog"
        property string path
        modal: true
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
        contentItem: Label {
            objectName: "cancelTransferQuestion"
            text: page.vm.cancelQuestion
            wrapMode: Text.Wrap
            color: Theme.onSurface
            topPadding: 8
        }
        footer: RowLayout {
            spacing: 8
            Item { Layout.fillWidth: true }
            OutlinedButton {
                objectName: "keepTransfer"
                text: "Keep"
                Layout.bottomMargin: 12
                onClicked: cancelDialog.close()
            }
            Button {
                objectName: "confirmCancelTransfer"
                Layout.rightMargin: 16
                Layout.bottomMargin: 12
                contentItem: Label { text: "Cancel Transfer"; color: "white"; horizontalAlignment: Text.AlignHCenter; verticalAlignment: Text.AlignVCenter }
                background: Rectangle { color: "#d32f2f"; radius: 8; implicitHeight: 40 }
                onClicked: {
                    page.vm.cancelTransfer(cancelDialog.path)
                    cancelDialog.close()
                }
            }
        }
    }

    // App bar
    Rectangle {
        id: appBar
        width: parent.width
        height: 56
        color: Theme.appBarBackground
        z: 1
        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 20
            anchors.rightMargin: 8
            spacing: 8
            Label {
                text: "Active Downloads & Transfers"
                font.pixelSize: 20
                color: Theme.appBarForeground
                elide: Text.ElideRight
                Layout.fillWidth: true
            }
            OutlinedButton {
                objectName: "downloadsAuditReport"
                text: "Audit Report"
                iconName: "checklist"
                onClicked: page.vm.openAuditReport()
            }
            ToolButton {
                objectName: "downloadsClearCompletedAction"
                contentItem: Icon { name: "cleaning_services"; color: Theme.appBarForeground }
                ToolTip.visible: hovered
                ToolTip.text: "Clear Completed"
                onClicked: page.vm.clearCompleted()
            }
        }
        Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: 1; color: Theme.appBarShadowColor }
    }

    Item {
        id: body
        anchors.top: appBar.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom

        // Before the first read of the table.
        BusyIndicator {
            anchors.centerIn: parent
            running: visible
            visible: !page.vm.loaded
        }

        // No rows.
        ColumnLayout {
            objectName: "downloadsEmpty"
            visible: page.vm.empty
            anchors.centerIn: parent
            width: Math.min(460, parent.width - 48)
            spacing: 12
            Icon { name: "download_done"; size: 72; color: Theme.onSurfaceVariant; opacity: 0.6; Layout.alignment: Qt.AlignHCenter }
            Label {
                text: "No active or queued downloads."
                font.pixelSize: 18
                font.bold: true
                color: Theme.onSurface
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
                Layout.fillWidth: true
            }
            Label {
                text: "Select recordings from Cloud Recordings to begin backing up."
                color: Theme.onSurfaceVariant
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
                Layout.fillWidth: true
            }
            RaisedButton {
                objectName: "browseRecordings"
                text: "Browse Cloud Recordings"
                iconName: "video_collection"
                Layout.alignment: Qt.AlignHCenter
                Layout.topMargin: 8
                onClicked: page.vm.browseRecordings()
            }
        }

        ColumnLayout {
            visible: page.vm.loaded && !page.vm.empty
            anchors.fill: parent
            spacing: 0

            // Summary bar
            Rectangle {
                Layout.fillWidth: true
                implicitHeight: summaryColumn.implicitHeight + 20
                color: Theme.infoContainer
                ColumnLayout {
                    id: summaryColumn
                    anchors.fill: parent
                    anchors.leftMargin: 16
                    anchors.rightMargin: 8
                    anchors.topMargin: 10
                    anchors.bottomMargin: 10
                    spacing: 4
                    RowLayout {
                        id: summary
                        Layout.fillWidth: true
                        spacing: 8
                        Flow {
                            Layout.fillWidth: true
                            spacing: 8
                            StatusPill {
                                objectName: "chipDownloading"
                                dot: true
                                tone: StatusColors.blue
                                text: "Downloading: " + (page.vm.downloadingCount)
                            }
                            StatusPill {
                                objectName: "chipQueued"
                                dot: true
                                visible: page.vm && page.vm.queuedCount > 0
                                tone: StatusColors.blue
                                text: "Queued: " + (page.vm ? page.vm.queuedCount : 0)
                            }
                            StatusPill {
                                objectName: "chipPaused"
                                dot: true
                                visible: page.vm.pausedCount > 0
                                tone: StatusColors.amber
                                text: "Paused: " + page.vm.pausedCount
                            }
                            StatusPill {
                                objectName: "chipCompleted"
                                dot: true
                                tone: StatusColors.green
                                text: "Completed: " + (page.vm.completedCount)
                            }
                            StatusPill {
                                objectName: "chipFailed"
                                dot: true
                                visible: page.vm.failedCount > 0
                                tone: StatusColors.red
                                text: "Failed: " + (page.vm.failedCount)
                            }
                        }
                        Button {
                            id: clearButton
                            objectName: "clearCompleted"
                            flat: true
                            enabled: page.vm.canClearCompleted
                            onClicked: page.vm.clearCompleted()
                            contentItem: RowLayout {
                                spacing: 6
                                Icon { name: "clear_all"; size: 18; color: Theme.primary; opacity: clearButton.enabled ? 1 : 0.4 }
                                Label { text: "Clear Completed"; color: Theme.primary; opacity: clearButton.enabled ? 1 : 0.4 }
                            }
                        }
                    }
                    // Every transfer at once.
                    Flow {
                        Layout.fillWidth: true
                        visible: page.vm.canPauseAll || page.vm.canResumeAll || page.vm.canRetryFailed
                        spacing: 4
                        OutlinedButton {
                            objectName: "pauseAll"
                            visible: page.vm.canPauseAll
                            text: "Pause All"
                            iconName: "pause"
                            onClicked: page.vm.pauseAll()
                        }
                        OutlinedButton {
                            objectName: "resumeAll"
                            visible: page.vm.canResumeAll
                            text: "Resume All"
                            iconName: "play_arrow"
                            onClicked: page.vm.resumeAll()
                        }
                        OutlinedButton {
                            objectName: "retryFailed"
                            visible: page.vm.canRetryFailed
                            text: page.vm.retryFailedText
                            iconName: "refresh"
                            tint: StatusColors.red
                            onClicked: page.vm.retryFailed()
                        }
                    }
                }
            }

            ListView {
                id: list
                objectName: "downloadsList"
                Layout.fillWidth: true
                Layout.fillHeight: true
                clip: true
                model: page.vm.rows
                spacing: 12
                topMargin: 16
                bottomMargin: 16
                reuseItems: true
                ScrollBar.vertical: ScrollBar {}
                // One tooltip for every row: the ids behind the title under
                // the pointer (a handler per row would cost every row made
                // while a long list scrolls).
                HoverHandler { id: listHover }
                ToolTip {
                    id: idsTip
                    objectName: "rowIdsTip"
                    parent: list
                    readonly property point at: list.mapFromItem(null, listHover.point.scenePosition)
                    readonly property var card: listHover.hovered
                        ? list.itemAt(at.x + list.contentX, at.y + list.contentY) : null
                    readonly property real yInCard: card ? at.y + list.contentY - card.y : -1
                    visible: card !== null && yInCard >= 12 && yInCard <= 56
                    text: card ? card.tooltip : ""
                    delay: 600
                    x: at.x + 12
                    y: at.y + 18
                }
                // Positioned by hand, without layouts, and the action button
                // made only for the rows that have one: a list of a thousand
                // rows scrolls while fifty of them progress.
                delegate: Item {
                    id: card
                    required property int index
                    required property string path
                    required property int kind
                    required property string title
                    required property string fileLine
                    required property string tooltip
                    required property string speed
                    required property string pill
                    required property real fraction
                    required property bool indeterminate
                    required property string bytes
                    required property string reason
                    required property bool canPause
                    required property bool canResume
                    required property bool canCancel
                    required property bool canRemove
                    required property string offsite
                    required property bool offsiteFailed
                    readonly property color stateColor: kind === Ui.Completed ? StatusColors.green : kind === Ui.Failed ? StatusColors.red : kind === Ui.Paused ? StatusColors.amber : StatusColors.blue
                    width: ListView.view.width
                    height: frame.height

                    Rectangle {
                        id: frame
                        width: Math.min(960, card.width - (page.narrow ? 24 : 48)) // qmllint disable unqualified
                        x: (card.width - width) / 2
                        height: 160
                        radius: Theme.cardRadius
                        color: Theme.cardColor
                        border.width: Theme.cardBorderWidth
                        border.color: Theme.cardBorderColor

                        Rectangle {
                            id: statusSquare
                            x: 16
                            y: 16
                            width: 40
                            height: 40
                            radius: 8
                            color: StatusColors.tint(card.stateColor, 0.14)
                            Icon {
                                anchors.centerIn: parent
                                name: card.kind === Ui.Completed ? "check_circle" : card.kind === Ui.Failed ? "error_outline" : card.kind === Ui.Paused ? "pause_circle" : "download"
                                color: card.stateColor
                            }
                        }
                        Text {
                            objectName: "title_" + card.index
                            x: 68
                            // Alone (a row named by topic and type), beside the icon's middle.
                            y: card.fileLine === "" ? 27 : 16
                            width: statusPill.x - x - 12
                            text: card.title
                            font.bold: true
                            font.pixelSize: 15
                            color: Theme.onSurface
                            elide: Text.ElideRight
                        }
                        Text {
                            x: 68
                            y: 38
                            width: statusPill.x - x - 12
                            text: card.fileLine
                            font.pixelSize: 12
                            color: Theme.onSurfaceVariant
                            elide: Text.ElideRight
                        }
                        StatusPill {
                            id: statusPill
                            x: frame.width - width - 16
                            y: 36 - height / 2
                            tone: card.stateColor
                            text: card.pill
                        }

                        // The bar: determinate, or moving while the size is unknown.
                        Rectangle {
                            id: track
                            x: 16
                            y: 68
                            width: frame.width - 32
                            height: 6
                            radius: 3
                            color: StatusColors.track
                            clip: card.indeterminate // only the moving bar leaves the track
                            Rectangle {
                                visible: !card.indeterminate
                                width: track.width * card.fraction
                                height: parent.height
                                radius: 3
                                color: card.stateColor
                            }
                            Rectangle {
                                visible: card.indeterminate
                                width: track.width * 0.3
                                height: parent.height
                                radius: 3
                                color: card.stateColor
                                NumberAnimation on x {
                                    running: card.indeterminate && card.visible
                                    from: -track.width * 0.3
                                    to: track.width
                                    duration: 1400
                                    loops: Animation.Infinite
                                }
                            }
                        }

                        Text {
                            x: 16
                            y: 84
                            width: byteCounts.x - x - 12
                            text: card.path
                            font.pixelSize: 12
                            color: Theme.onSurfaceVariant
                            elide: Text.ElideMiddle
                        }
                        Text {
                            id: byteCounts
                            objectName: "bytes_" + card.index
                            x: frame.width - width - 16
                            y: 84
                            // "1.5 GB / 3.0 GB · 2.4 MB/s · 3 min left" while it runs.
                            text: card.speed.length > 0 ? card.bytes + " · " + card.speed : card.bytes
                            font.pixelSize: 12
                            color: Theme.onSurface
                        }

                        // Why a failed row failed, beside its Retry button.
                        Text {
                            objectName: "reason_" + card.index
                            visible: card.kind === Ui.Failed && card.reason.length > 0
                            x: 16
                            y: 108
                            width: frame.width - 32 - 240
                            height: 36
                            verticalAlignment: Text.AlignVCenter
                            text: card.reason
                            font.pixelSize: 12
                            color: StatusColors.red
                            wrapMode: Text.Wrap
                            maximumLineCount: 2
                            elide: Text.ElideRight
                        }
                        // A completed row's off-site copy: waiting, uploading,
                        // stored, or why it failed.
                        Text {
                            objectName: "offsite_" + card.index
                            visible: card.kind === Ui.Completed && card.offsite.length > 0
                            x: 16
                            y: 108
                            width: frame.width - 32 - 240
                            height: 36
                            verticalAlignment: Text.AlignVCenter
                            text: card.offsite
                            font.pixelSize: 12
                            color: card.offsiteFailed ? StatusColors.red : Theme.onSurfaceVariant
                            wrapMode: Text.Wrap
                            maximumLineCount: 2
                            elide: Text.ElideRight
                        }
                        Loader {
                            x: frame.width - width - 16
                            y: 108
                            sourceComponent: card.kind === Ui.Completed ? openButton : card.kind === Ui.Failed ? failedButtons : controlButtons
                        }
                        // The row's buttons read the card from the Loader's
                        // context: Qt 6.4's Loader cannot make a component bound
                        // to its file (pragma ComponentBehavior: Bound), so
                        // this file is not, and qmllint takes these reads as
                        // unqualified.
                        // qmllint disable unqualified
                        // Queued, running or paused: Pause or Resume, and Cancel.
                        Component {
                            id: controlButtons
                            Row {
                                spacing: 4
                                OutlinedButton {
                                    objectName: "pause_" + card.index
                                    visible: card.canPause
                                    text: "Pause"
                                    iconName: "pause"
                                    onClicked: page.vm.pauseTransfer(card.path)
                                }
                                OutlinedButton {
                                    objectName: "resume_" + card.index
                                    visible: card.canResume
                                    text: "Resume"
                                    iconName: "play_arrow"
                                    onClicked: page.vm.resumeTransfer(card.path)
                                }
                                OutlinedButton {
                                    objectName: "cancel_" + card.index
                                    visible: card.canCancel
                                    text: "Cancel"
                                    iconName: "close"
                                    tint: StatusColors.red
                                    onClicked: page.askCancel(card.path)
                                }
                            }
                        }
                        Component {
                            id: failedButtons
                            Row {
                                spacing: 4
                                OutlinedButton {
                                    objectName: "remove_" + card.index
                                    text: "Remove"
                                    iconName: "delete_outline"
                                    tint: Theme.onSurfaceVariant
                                    onClicked: page.vm.removeTransfer(card.path)
                                }
                                OutlinedButton {
                                    objectName: "retry_" + card.index
                                    text: "Retry"
                                    iconName: "refresh"
                                    onClicked: page.vm.retryDownload(card.index)
                                }
                            }
                        }
                        Component {
                            id: openButton
                            RaisedButton {
                                objectName: "open_" + card.index
                                text: Qt.platform.os === "windows" ? "Open in Explorer" : "Show in Folder"
                                iconName: "folder"
                                topPadding: 8
                                bottomPadding: 8
                                onClicked: page.vm.openFileLocation(card.path)
                            }
                        }
                        // qmllint enable unqualified
                    }
                }
            }
        }
    }
}
