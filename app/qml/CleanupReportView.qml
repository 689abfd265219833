import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Stowline

// The Audit Report tab: the integrity audit of the archive and its cleanup
// report.
Item {
    id: page
    // Keyboard: Ctrl+F searches the report, F5 or Ctrl+R audits again.
    Shortcut {
        sequences: ["Ctrl+F"] // the find key on every desktop
        enabled: page.hasVm && page.vm.hasReport
        onActivated: {
            meetingList.positionViewAtBeginning()
            if (meetingList.searchHeader)
                meetingList.searchHeader.searchField.input.forceActiveFocus()
        }
    }
    Shortcut {
        sequences: ["F5", "Ctrl+R"]
        enabled: page.hasVm && !page.vm.auditing
        onActivated: page.vm.runAudit()
    }
    required property CleanupReportViewState vm
    readonly property bool narrow: width < 600
    readonly property bool hasVm: vm !== null && vm !== undefined

    component FigureCard: Rectangle {
        id: figure
        property string iconName
        property string label
        property string value
        property color accent
        property string valueName
        Layout.fillWidth: true
        Layout.fillHeight: true
        Layout.preferredWidth: 1
        implicitHeight: figureColumn.implicitHeight + 28
        radius: Theme.cardRadius
        color: Theme.cardColor
        border.width: Theme.cardBorderWidth
        border.color: Theme.cardBorderColor
        ColumnLayout {
            id: figureColumn
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            anchors.margins: 14
            spacing: 6
            Rectangle {
                implicitWidth: 36
                implicitHeight: 36
                radius: 18
                color: StatusColors.tint(figure.accent, 0.14)
                Icon { anchors.centerIn: parent; name: figure.iconName; size: 20; color: figure.accent }
            }
            Label {
                text: figure.label
                font.pixelSize: 12
                color: Theme.onSurfaceVariant
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
            Label {
                objectName: figure.valueName
                text: figure.value
                font.pixelSize: page.narrow ? 17 : 22 // qmllint disable unqualified
                font.bold: true
                color: figure.accent
                elide: Text.ElideRight
                Layout.fillWidth: true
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
            spacing: 4
            Label {
                text: "Archival Verification & Removal Audit"
                font.pixelSize: 20
                color: Theme.appBarForeground
                elide: Text.ElideRight
                Layout.fillWidth: true
            }
            ToolButton {
                objectName: "rerunAudit"
                enabled: page.hasVm && !page.vm.auditing
                contentItem: Icon { name: "refresh"; color: Theme.appBarForeground; opacity: parent.enabled ? 1 : 0.4 }
                ToolTip.visible: hovered
                ToolTip.text: "Rerun Integrity Audit"
                onClicked: page.vm.runAudit()
            }
            ToolButton {
                id: exportButton
                objectName: "exportAudit"
                // Nothing to export before a report exists.
                enabled: page.hasVm && page.vm.hasReport
                contentItem: Icon { name: "download"; color: Theme.appBarForeground; opacity: parent.enabled ? 1 : 0.4 }
                ToolTip.visible: hovered && !exportMenu.visible
                ToolTip.text: "Export Audit Report"
                onClicked: exportMenu.open()
                Menu {
                    id: exportMenu
                    objectName: "exportMenu"
                    Material.theme: Theme.dark ? Material.Dark : Material.Light
                    background: PopupSurface {}
                    y: exportButton.height
                    x: exportButton.width - width
                    width: Math.min(320, page.width - 16)
                    MenuItem { text: "Export Markdown Report (.md)"; onTriggered: page.vm.exportReport("md") }
                    MenuItem { text: "Export Spreadsheet Report (.csv)"; onTriggered: page.vm.exportReport("csv") }
                }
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

        // 1. The audit runs: what it has done so far, and a way out.
        ColumnLayout {
            objectName: "auditBusy"
            visible: page.hasVm && page.vm.auditing
            anchors.centerIn: parent
            width: Math.min(420, parent.width - 48)
            spacing: 12
            BusyIndicator { running: parent.visible; Layout.alignment: Qt.AlignHCenter }
            Label {
                objectName: "auditWaiting"
                text: page.hasVm ? page.vm.waitingText : ""
                color: Theme.onSurfaceVariant
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
                Layout.fillWidth: true
            }
            Rectangle {
                visible: page.hasVm && page.vm.filesTotal > 0
                Layout.fillWidth: true
                implicitHeight: 6
                radius: 3
                color: StatusColors.track
                Rectangle {
                    width: parent.width * (page.hasVm ? page.vm.progressFraction : 0)
                    height: parent.height
                    radius: 3
                    color: Theme.primary
                }
            }
            Label {
                objectName: "auditFilesProgress"
                visible: text !== ""
                text: page.hasVm ? page.vm.filesProgressText : ""
                color: Theme.onSurface
                horizontalAlignment: Text.AlignHCenter
                Layout.fillWidth: true
            }
            Label {
                visible: text !== ""
                text: page.hasVm ? page.vm.bytesProgressText : ""
                font.pixelSize: 12
                color: Theme.onSurfaceVariant
                horizontalAlignment: Text.AlignHCenter
                Layout.fillWidth: true
            }
            OutlinedButton {
                objectName: "cancelAudit"
                visible: page.hasVm && page.vm.cancellable
                text: "Cancel"
                iconName: "close"
                Layout.alignment: Qt.AlignHCenter
                onClicked: page.vm.cancelAudit()
            }
        }

        // 2. The audit failed.
        ColumnLayout {
            objectName: "auditError"
            visible: page.hasVm && !page.vm.auditing && page.vm.errorText !== ""
            anchors.centerIn: parent
            width: Math.min(520, parent.width - 48)
            spacing: 12
            Icon { name: "error"; size: 56; color: StatusColors.red; Layout.alignment: Qt.AlignHCenter }
            Label {
                text: page.hasVm ? page.vm.errorText : ""
                color: StatusColors.red
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
                Layout.fillWidth: true
            }
            RaisedButton {
                objectName: "retryAudit"
                text: "Retry Audit"
                iconName: "refresh"
                Layout.alignment: Qt.AlignHCenter
                onClicked: page.vm.runAudit()
            }
        }

        // 3. Nothing audited yet (the first audit was cancelled): a way on.
        ColumnLayout {
            objectName: "noAudit"
            visible: page.hasVm && !page.vm.auditing && page.vm.errorText === "" && !page.vm.hasReport
            anchors.centerIn: parent
            spacing: 12
            Label {
                text: "No audit data available."
                color: Theme.onSurfaceVariant
                Layout.alignment: Qt.AlignHCenter
            }
            RaisedButton {
                objectName: "runAudit"
                text: "Run Audit"
                iconName: "play_arrow"
                Layout.alignment: Qt.AlignHCenter
                onClicked: page.vm.runAudit()
            }
        }

        // 4. The report: the figures and the filter row scroll with the
        // meetings, so a narrow window keeps room for the list.
        // The header, the footer and the cards read the page from the
        // list's context: Qt 6.4's ListView cannot make a header or footer
        // bound to its file (pragma ComponentBehavior: Bound), so this file
        // is not, and qmllint takes these reads as unqualified.
        // qmllint disable unqualified
        ListView {
            id: meetingList
            objectName: "auditMeetings"
            visible: page.hasVm && !page.vm.auditing && page.vm.errorText === "" && page.vm.hasReport
            anchors.fill: parent
            readonly property real contentWidth: Math.min(1000, width - (page.narrow ? 24 : 48))
            clip: true
            spacing: 10
            bottomMargin: 16
            model: page.hasVm ? page.vm.meetingModel : null
            ScrollBar.vertical: ScrollBar {}
            // The header as made (its own properties, such as the search field).
            readonly property var searchHeader: headerItem
            header: Item {
                property alias searchField: search // for Ctrl+F
                width: meetingList.width
                height: headerColumn.implicitHeight + 28
                ColumnLayout {
                    id: headerColumn
                    width: meetingList.contentWidth
                    x: (parent.width - width) / 2
                    y: 16
                    spacing: 12
                    // When the report was made, and whether files came since.
                    Flow {
                        Layout.preferredWidth: meetingList.contentWidth
                        spacing: 8
                        Label {
                            objectName: "auditedAt"
                            text: page.hasVm ? page.vm.auditedText : ""
                            font.pixelSize: 12
                            color: Theme.onSurfaceVariant
                            height: reaudit.visible ? reaudit.height : implicitHeight
                            verticalAlignment: Text.AlignVCenter
                        }
                        Label {
                            visible: page.hasVm && page.vm.newFilesSinceReport
                            text: "·  New files since this report"
                            font.pixelSize: 12
                            font.bold: true
                            color: StatusColors.amber
                            height: reaudit.height
                            verticalAlignment: Text.AlignVCenter
                        }
                        Button {
                            id: reaudit
                            objectName: "reaudit"
                            visible: page.hasVm && page.vm.newFilesSinceReport
                            flat: true
                            text: "Re-audit"
                            font.pixelSize: 12
                            font.capitalization: Font.MixedCase
                            Material.foreground: Theme.primary
                            topInset: 0
                            bottomInset: 0
                            implicitHeight: 28
                            onClicked: page.vm.runAudit()
                        }
                    }
                    // Figures band
                    RowLayout {
                        Layout.fillWidth: false
                        Layout.fillHeight: false
                        Layout.preferredWidth: meetingList.contentWidth
                        Layout.alignment: Qt.AlignHCenter
                        spacing: page.narrow ? 8 : 16
                        FigureCard {
                            iconName: "cloud_done"
                            label: "Reclaimable Cloud Space"
                            value: page.hasVm ? page.vm.reclaimableText : ""
                            valueName: "figureReclaimable"
                            accent: StatusColors.green
                        }
                        FigureCard {
                            iconName: "verified"
                            label: "Eligible for Removal"
                            value: page.hasVm ? page.vm.eligibleText : ""
                            valueName: "figureEligible"
                            accent: StatusColors.blue
                        }
                        FigureCard {
                            iconName: "shield"
                            label: "Retain in Zoom"
                            value: page.hasVm ? page.vm.retainText : ""
                            valueName: "figureRetain"
                            accent: page.hasVm && page.vm.retainHighlighted ? StatusColors.amber : StatusColors.grey
                        }
                    }

                    // Filter row: the search on its own line when narrow.
                    GridLayout {
                        Layout.fillWidth: false
                        Layout.fillHeight: false
                        Layout.preferredWidth: meetingList.contentWidth
                        Layout.alignment: Qt.AlignHCenter
                        columns: page.narrow ? 1 : 2
                        columnSpacing: 12
                        rowSpacing: 8
                        OutlinedField {
                            id: search
                            objectName: "auditSearch"
                            Layout.fillWidth: true
                            leadingIcon: "search"
                            placeholderText: "Search by meeting topic or ID..."
                            text: page.hasVm ? page.vm.searchText : ""
                            input.onTextEdited: page.vm.searchText = input.text
                        }
                        RowLayout {
                            spacing: 12
                            Layout.fillWidth: page.narrow
                            // Single-choice segments.
                            Row {
                                id: segments
                                objectName: "auditSegments"
                                Repeater {
                                    model: page.hasVm ? page.vm.filterLabels : []
                                    delegate: Button {
                                        id: segment
                                        required property int index
                                        required property string modelData
                                        readonly property bool chosen: page.hasVm && page.vm.filter === index
                                        objectName: "segment_" + index
                                        flat: true
                                        leftPadding: 14
                                        rightPadding: 14
                                        onClicked: page.vm.filter = index
                                        contentItem: RowLayout {
                                            spacing: 4
                                            Icon { visible: segment.chosen; name: "check"; size: 16; color: Theme.onSecondaryContainer }
                                            Label {
                                                text: segment.modelData
                                                color: segment.chosen ? Theme.onSecondaryContainer : Theme.onSurface
                                                font.pixelSize: 13
                                            }
                                        }
                                        background: Rectangle {
                                            implicitHeight: 40
                                            color: segment.chosen ? Theme.secondaryContainer : "transparent"
                                            border.width: 1
                                            border.color: Theme.outline
                                            radius: 0
                                        }
                                    }
                                }
                            }
                            Item { Layout.fillWidth: true; visible: page.narrow }
                            RaisedButton {
                                objectName: "copyEligible"
                                text: "Copy Eligible IDs"
                                iconName: "content_copy"
                                enabled: page.hasVm && page.vm.canCopyEligible
                                leftPadding: 16
                                rightPadding: 16
                                onClicked: page.vm.copyEligibleMeetingIds()
                            }
                        }
                    }

                }
            }
            footer: Item {
                width: meetingList.width
                height: meetingList.count === 0 ? 120 : 0
                Label {
                    visible: meetingList.count === 0
                    anchors.centerIn: parent
                    width: Math.min(420, parent.width - 32)
                    text: "No meetings found matching the selected filter."
                    color: Theme.onSurfaceVariant
                    wrapMode: Text.Wrap
                    horizontalAlignment: Text.AlignHCenter
                }
            }
            delegate: Item {
                id: meeting
                required property int index
                required property string key
                required property string topic
                required property bool eligible
                required property string subtitle
                required property string recordingText
                required property var notes
                required property bool showNotes
                required property bool expanded
                required property list<auditFileCard> files
                readonly property color accent: eligible ? StatusColors.green : StatusColors.amber
                width: ListView.view.width
                height: meetingCard.height

                Rectangle {
                    id: meetingCard
                    width: meetingList.contentWidth
                    x: (meeting.width - width) / 2
                    height: meetingColumn.implicitHeight + 24
                    radius: Theme.cardRadius
                    color: Theme.cardColor
                    border.width: Theme.cardBorderWidth
                    border.color: Theme.cardBorderColor

                    // The keyboard's place: a ring round the card's header.
                    Rectangle {
                        visible: header.activeFocus
                        x: meetingColumn.x - 6
                        y: meetingColumn.y - 6
                        width: header.width + 12
                        height: header.height + 12
                        radius: 8
                        color: "transparent"
                        border.width: 2
                        border.color: Theme.primary
                    }
                    ColumnLayout {
                        id: meetingColumn
                        anchors.left: parent.left
                        anchors.right: parent.right
                        anchors.top: parent.top
                        anchors.margins: 12
                        spacing: 10

                        // Header: tapping it opens or closes the card; so do
                        // Space and Enter once Tab has reached it.
                        RowLayout {
                            id: header
                            objectName: "meetingHeader_" + meeting.index
                            Layout.fillWidth: true
                            spacing: 12
                            activeFocusOnTab: true
                            Accessible.role: Accessible.Button
                            Accessible.name: meeting.topic
                            Keys.onPressed: (event) => {
                                if (event.key === Qt.Key_Space || event.key === Qt.Key_Return
                                        || event.key === Qt.Key_Enter) {
                                    page.vm.toggleExpanded(meeting.key)
                                    event.accepted = true
                                }
                            }
                            Icon {
                                name: meeting.eligible ? "check_circle" : "warning"
                                color: meeting.accent
                            }
                            ColumnLayout {
                                Layout.fillWidth: true
                                spacing: 4
                                // The topic as wide as it needs, short of the pill.
                                Item {
                                    id: titleRow
                                    Layout.fillWidth: true
                                    implicitHeight: Math.max(topicLabel.implicitHeight, titlePill.implicitHeight)
                                    Label {
                                        id: topicLabel
                                        anchors.verticalCenter: parent.verticalCenter
                                        width: Math.max(0, Math.min(implicitWidth, titleRow.width - titlePill.width - 8))
                                        text: meeting.topic
                                        font.bold: true
                                        color: Theme.onSurface
                                        elide: Text.ElideRight
                                    }
                                    StatusPill {
                                        id: titlePill
                                        x: topicLabel.width + 8
                                        anchors.verticalCenter: parent.verticalCenter
                                        tone: meeting.accent
                                        fontSize: 10
                                        text: meeting.eligible ? "VERIFIED & ELIGIBLE" : "RETAIN IN CLOUD"
                                    }
                                }
                                Label {
                                    text: meeting.subtitle
                                    font.pixelSize: 12
                                    color: Theme.onSurfaceVariant
                                    wrapMode: Text.Wrap
                                    Layout.fillWidth: true
                                }
                                Label {
                                    text: meeting.recordingText
                                    font.pixelSize: 12
                                    color: Theme.onSurfaceVariant
                                    wrapMode: Text.WrapAnywhere
                                    Layout.fillWidth: true
                                }
                            }
                            Icon {
                                name: meeting.expanded ? "expand_less" : "expand_more"
                                color: Theme.onSurfaceVariant
                            }
                            TapHandler {
                                onTapped: page.vm.toggleExpanded(meeting.key)
                            }
                        }

                        // Expanded: notes, then one card per file.
                        ColumnLayout {
                            visible: meeting.expanded
                            Layout.fillWidth: true
                            spacing: 10
                            Rectangle {
                                visible: meeting.showNotes
                                Layout.fillWidth: true
                                implicitHeight: notesRow.implicitHeight + 20
                                radius: 8
                                color: StatusColors.tint(StatusColors.amber, 0.12)
                                border.width: 1
                                border.color: StatusColors.tint(StatusColors.amber, 0.5)
                                RowLayout {
                                    id: notesRow
                                    anchors.fill: parent
                                    anchors.margins: 10
                                    spacing: 10
                                    Icon { name: "info"; size: 20; color: StatusColors.amber; Layout.alignment: Qt.AlignTop }
                                    Label {
                                        text: meeting.notes.join("\n")
                                        color: Theme.onSurface
                                        wrapMode: Text.Wrap
                                        Layout.fillWidth: true
                                    }
                                }
                            }
                            Label {
                                text: "Cryptographic Checksums & File Details:"
                                font.bold: true
                                font.pixelSize: 13
                                color: Theme.onSurface
                            }
                            Repeater {
                                model: meeting.expanded ? meeting.files : []
                                delegate: FileDetailCard {
                                    required property auditFileCard modelData
                                    required property int index
                                    objectName: "fileCard_" + meeting.index + "_" + index
                                    file: modelData
                                    vm: page.vm
                                    Layout.fillWidth: true
                                }
                            }
                        }
                    }
                }
            }
        }
        // qmllint enable unqualified
    }
}
