pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Stowline

// The Recordings tab: every cloud recording of the account, searched, paged,
// as a list or a grid; meetings or single files selected and backed up.
Item {
    id: page
    required property RecordingBrowserViewState vm
    readonly property color accent: Theme.primary
    readonly property bool narrow: width < 720
    readonly property bool showCards: !vm.loading && vm.filteredCount > 0
    // The filter row: opened by "Filters", and kept open while a filter is on.
    property bool filtersOpen: false
    readonly property bool filtersShown: filtersOpen || (vm && vm.filtersActive)

    // Anything that moves the cards closes the file panel. (The Loader may
    // size the page while it is still being made, before `vm` is set.)
    onWidthChanged: if (vm) vm.closeOverlay()
    onHeightChanged: if (vm) vm.closeOverlay()

    // Keyboard: Ctrl+F searches, F5 or Ctrl+R refreshes (with Shift: a full
    // refresh), Escape closes the
    // file panel (dialogs close themselves); in the cards, arrows move,
    // Space ticks the meeting and Enter opens its files.
    Shortcut {
        sequences: ["Ctrl+F"] // the find key on every desktop
        onActivated: search.forceActiveFocus()
    }
    Shortcut {
        sequences: ["F5", "Ctrl+R"]
        enabled: !page.vm.loading && !page.vm.refreshing
        onActivated: page.vm.loadRecordings()
    }
    Shortcut {
        sequences: ["Shift+F5", "Ctrl+Shift+R"]
        enabled: !page.vm.loading && !page.vm.refreshing
        onActivated: page.vm.fullRefresh()
    }
    function cardKeys(view, event) {
        if (!view.currentItem)
            return
        if (event.key === Qt.Key_Space) {
            page.vm.toggleMeeting(view.currentItem.uuid)
            event.accepted = true
        } else if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter) {
            // The panel opens at the card's cell (the grid's card leaves a gap).
            page.expand(view.currentItem.uuid, view.currentItem,
                        view === gridView ? gridView.cardGap : 0)
            event.accepted = true
        }
    }

    function expand(uuid: string, anchor: Item, gap: real) {
        const box = anchor.mapToItem(null, 0, 0)
        const win = anchor.Window.window
        vm.showAccordion(uuid, box.x, box.y, anchor.width + gap, anchor.height + gap,
                         win ? win.width : page.width, win ? win.height : page.height)
    }

    component ModeButton: ToolButton {
        id: modeButton
        property string iconName
        property bool selected
        checkable: false
        implicitWidth: 46
        implicitHeight: 38
        contentItem: Icon {
            name: modeButton.iconName
            size: 20
            color: modeButton.selected ? page.accent : Theme.onSurfaceVariant
        }
        background: Rectangle {
            anchors.fill: parent
            anchors.margins: 3
            radius: height / 2
            color: modeButton.selected ? Qt.rgba(0.176, 0.549, 1, 0.16) : "transparent"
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
            text: "Cloud Recordings"
            font.pixelSize: 20
            color: Theme.appBarForeground
        }
        // More: a full refresh lists every month again (a refresh lists only
        // the recent ones and keeps the rest from the last listing).
        ToolButton {
            id: moreButton
            objectName: "moreButton"
            anchors.right: parent.right
            anchors.rightMargin: 8
            anchors.verticalCenter: parent.verticalCenter
            contentItem: Icon { name: "more_vert"; color: Theme.appBarForeground }
            ToolTip.visible: hovered && !moreMenu.visible
            ToolTip.text: "More"
            onClicked: moreMenu.open()
            Menu {
                id: moreMenu
                objectName: "moreMenu"
                Material.theme: Theme.dark ? Material.Dark : Material.Light
                background: PopupSurface {}
                y: moreButton.height
                x: moreButton.width - width
                MenuItem {
                    objectName: "fullRefresh"
                    text: "Full Refresh"
                    enabled: !page.vm.loading && !page.vm.refreshing
                    onTriggered: page.vm.fullRefresh()
                }
            }
        }
        ToolButton {
            objectName: "refreshButton"
            anchors.right: moreButton.left
            anchors.verticalCenter: parent.verticalCenter
            enabled: !page.vm.loading && !page.vm.refreshing
            contentItem: Icon { name: "refresh"; color: Theme.appBarForeground; opacity: parent.enabled ? 1 : 0.4 }
            ToolTip.visible: hovered
            ToolTip.text: "Refresh"
            onClicked: page.vm.loadRecordings()
        }
        Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: 1; color: Theme.appBarShadowColor }
    }

    ColumnLayout {
        anchors.top: appBar.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        spacing: 0

        // Toolbar: search, list or grid, select all shown.
        GridLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            Layout.topMargin: 12
            Layout.bottomMargin: 8
            columns: page.narrow ? 2 : 3
            rowSpacing: 8
            columnSpacing: 12
            Rectangle {
                Layout.fillWidth: true
                Layout.columnSpan: page.narrow ? 2 : 1
                implicitHeight: 44
                radius: 22
                color: Theme.dark ? Qt.rgba(1, 1, 1, 0.06) : Qt.rgba(0, 0, 0, 0.04)
                border.width: search.activeFocus ? 2 : 1
                border.color: search.activeFocus ? Theme.primary : Theme.outlineVariant
                RowLayout {
                    anchors.fill: parent
                    anchors.leftMargin: 14
                    anchors.rightMargin: 6
                    spacing: 6
                    Icon { name: "search"; size: 20; color: Theme.onSurfaceVariant }
                    TextField {
                        id: search
                        objectName: "searchField"
                        Layout.fillWidth: true
                        background: null
                        topPadding: 8
                        bottomPadding: 8
                        placeholderText: "Search recordings\u2026"
                        selectByMouse: true
                        color: Theme.onSurface
                        text: page.vm.query
                        onTextEdited: page.vm.query = text
                    }
                    ToolButton {
                        objectName: "clearSearch"
                        visible: page.vm.query !== ""
                        implicitWidth: 36
                        implicitHeight: 36
                        contentItem: Icon { name: "close"; size: 18; color: Theme.onSurfaceVariant }
                        onClicked: { search.clear(); page.vm.clearQuery() }
                    }
                }
            }
            RowLayout {
                spacing: 8
                ToolButton {
                    objectName: "filtersButton"
                    implicitHeight: 40
                    onClicked: page.filtersOpen = !page.filtersShown
                    ToolTip.visible: hovered
                    ToolTip.text: page.filtersShown ? "Hide filters" : "Filter by host, date or files, and sort"
                    contentItem: RowLayout {
                        spacing: 6
                        Icon {
                            name: "filter_list"
                            size: 20
                            color: page.vm.filtersActive ? page.accent : Theme.onSurfaceVariant
                        }
                        Label {
                            text: "Filters"
                            color: page.vm.filtersActive ? page.accent : Theme.onSurfaceVariant
                        }
                    }
                    background: Rectangle {
                        radius: 20
                        color: page.filtersShown ? Qt.rgba(0.176, 0.549, 1, 0.16) : "transparent"
                        border.width: 1
                        border.color: Theme.outline
                    }
                }
                // The two-segment view switch.
                Rectangle {
                    implicitWidth: modes.implicitWidth + 2
                    implicitHeight: 40
                    radius: 20
                    color: "transparent"
                    border.width: 1
                    border.color: Theme.outline
                    clip: true
                    Row {
                        id: modes
                        anchors.centerIn: parent
                        ModeButton {
                            objectName: "listModeButton"
                            iconName: "view_list"
                            selected: page.vm.viewMode === RecordingBrowserViewState.List
                            ToolTip.visible: hovered
                            ToolTip.text: "List"
                            onClicked: page.vm.viewMode = RecordingBrowserViewState.List
                        }
                        Rectangle { width: 1; height: 38; color: Theme.outline }
                        ModeButton {
                            objectName: "gridModeButton"
                            iconName: "grid_view"
                            selected: page.vm.viewMode === RecordingBrowserViewState.Grid
                            ToolTip.visible: hovered
                            ToolTip.text: "Grid"
                            onClicked: page.vm.viewMode = RecordingBrowserViewState.Grid
                        }
                    }
                }
            }
            // Select (or clear) every file of every meeting the search shows.
            Item {
                // Narrow: the second row's filler, so the search field above
                // spans the whole width.
                Layout.fillWidth: page.narrow
                implicitWidth: selectAll.implicitWidth
                implicitHeight: selectAll.implicitHeight
                Button {
                    id: selectAll
                    objectName: "selectAllShown"
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    flat: true
                    visible: page.showCards
                    text: page.vm.selectAllText
                    contentItem: RowLayout {
                        spacing: 6
                        Icon {
                            name: page.vm.allShownSelected ? "deselect" : "select_all"
                            size: 18
                            color: Theme.primary
                        }
                        Label {
                            text: selectAll.text
                            color: Theme.primary
                        }
                    }
                    onClicked: page.vm.allShownSelected ? page.vm.clearAllShown() : page.vm.selectAllShown()
                }
            }
        }

        // Filters beside the search, and the order.
        Flow {
            objectName: "filterRow"
            visible: page.filtersShown
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            Layout.bottomMargin: 4
            spacing: 8
            ComboBox {
                objectName: "hostFilter"
                popup.background: PopupSurface {}
                width: Math.min(240, parent.width)
                model: page.vm.hostChoices
                currentIndex: page.vm.hostChoice
                onActivated: (index) => page.vm.hostChoice = index
                ToolTip.visible: hovered
                ToolTip.text: "Host"
            }
            ComboBox {
                objectName: "fileFilter"
                popup.background: PopupSurface {}
                width: 150
                model: page.vm.fileChoices
                currentIndex: page.vm.fileChoice
                onActivated: (index) => page.vm.fileChoice = index
                ToolTip.visible: hovered
                ToolTip.text: "Meetings with files of this kind"
            }
            TextField {
                objectName: "fromDate"
                width: 135
                placeholderText: "From YYYY-MM-DD"
                selectByMouse: true
                inputMethodHints: Qt.ImhDate
                text: page.vm.fromDate
                onEditingFinished: page.vm.fromDate = text
            }
            TextField {
                objectName: "toDate"
                width: 135
                placeholderText: "To YYYY-MM-DD"
                selectByMouse: true
                inputMethodHints: Qt.ImhDate
                text: page.vm.toDate
                onEditingFinished: page.vm.toDate = text
            }
            CheckBox {
                objectName: "notArchivedOnly"
                text: "Not archived yet"
                checked: page.vm.notArchivedOnly
                onToggled: page.vm.notArchivedOnly = checked
            }
            ComboBox {
                objectName: "sortOrder"
                popup.background: PopupSurface {}
                width: 160
                model: page.vm.sortChoices
                currentIndex: page.vm.sortOrder
                onActivated: (index) => page.vm.sortOrder = index
                ToolTip.visible: hovered
                ToolTip.text: "Order"
            }
            Button {
                objectName: "clearFilters"
                visible: page.vm.filtersActive
                flat: true
                text: "Clear Filters"
                font.capitalization: Font.MixedCase
                Material.foreground: Theme.primary
                onClicked: page.vm.clearFilters()
            }
        }
        Label {
            objectName: "dateError"
            visible: page.filtersShown && page.vm.dateError !== ""
            text: page.vm.dateError
            color: Theme.danger
            wrapMode: Text.Wrap
            Layout.fillWidth: true
            Layout.leftMargin: 20
            Layout.rightMargin: 16
            Layout.bottomMargin: 4
        }

        // A kept listing is shown: when it was taken, and whether a fresh one runs.
        RowLayout {
            objectName: "updatedLine"
            visible: page.vm.updatedText !== ""
            Layout.fillWidth: true
            Layout.leftMargin: 20
            Layout.rightMargin: 16
            Layout.bottomMargin: 8
            spacing: 8
            BusyIndicator {
                running: visible
                visible: page.vm.refreshing
                implicitWidth: 18
                implicitHeight: 18
                padding: 0
            }
            Label {
                objectName: "updatedText"
                // "Refreshing… · Listed 12 of 340 users · 1,204 meetings"
                text: page.vm.progressText !== "" ? page.vm.updatedText + " \u00b7 " + page.vm.progressText
                                                  : page.vm.updatedText
                color: Theme.onSurfaceVariant
                font.pixelSize: 13
                elide: Text.ElideRight
                Layout.fillWidth: true
                Layout.minimumWidth: 0
            }
        }

        // Error banner, over the previous cards.
        Rectangle {
            objectName: "errorBanner"
            visible: page.vm.errorText !== ""
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            Layout.bottomMargin: 8
            implicitHeight: bannerRow.implicitHeight + 16
            radius: 8
            color: Theme.dangerContainer
            border.width: 1
            border.color: Theme.dangerOutline
            RowLayout {
                id: bannerRow
                anchors.fill: parent
                anchors.leftMargin: 12
                anchors.rightMargin: 4
                spacing: 10
                Icon { name: "error_outline"; color: Theme.onDangerContainer; size: 22 }
                Label {
                    text: page.vm.errorText
                    color: Theme.onDangerContainer
                    wrapMode: Text.Wrap
                    maximumLineCount: 4
                    elide: Text.ElideRight
                    Layout.fillWidth: true
                }
                Button {
                    objectName: "retryButton"
                    flat: true
                    text: "Retry"
                    font.capitalization: Font.MixedCase
                    enabled: !page.vm.loading && !page.vm.refreshing
                    Material.foreground: Theme.onDangerContainer
                    onClicked: page.vm.loadRecordings()
                }
            }
        }

        // Content
        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true

            ColumnLayout {
                objectName: "loadingState"
                anchors.centerIn: parent
                visible: page.vm.loading
                spacing: 16
                BusyIndicator { running: parent.visible; Layout.alignment: Qt.AlignHCenter }
                Label {
                    text: "Loading all recordings from Zoom\u2026"
                    color: Theme.onSurfaceVariant
                    Layout.alignment: Qt.AlignHCenter
                }
                // How far a long listing is.
                Label {
                    objectName: "listingProgress"
                    text: page.vm.progressText
                    visible: text !== ""
                    color: Theme.onSurfaceVariant
                    font.pixelSize: 13
                    Layout.alignment: Qt.AlignHCenter
                }
            }

            ColumnLayout {
                objectName: "emptyState"
                anchors.centerIn: parent
                width: Math.min(460, parent.width - 48)
                visible: !page.vm.loading && page.vm.filteredCount === 0
                spacing: 12
                Icon {
                    name: "video_collection"
                    size: 72
                    color: Theme.onSurfaceVariant
                    opacity: 0.6
                    Layout.alignment: Qt.AlignHCenter
                }
                Label {
                    objectName: "emptyText"
                    text: page.vm.emptyText
                    color: Theme.onSurfaceVariant
                    font.pixelSize: 15
                    wrapMode: Text.Wrap
                    horizontalAlignment: Text.AlignHCenter
                    Layout.fillWidth: true
                }
                OutlinedButton {
                    objectName: "emptyRefresh"
                    text: "Refresh"
                    iconName: "sync"
                    Layout.alignment: Qt.AlignHCenter
                    onClicked: page.vm.loadRecordings()
                }
            }

            ListView {
                id: listView
                objectName: "meetingList"
                anchors.fill: parent
                anchors.leftMargin: 16
                anchors.rightMargin: 16
                visible: page.showCards && page.vm.viewMode === RecordingBrowserViewState.List
                model: visible ? page.vm.pageModel : null
                spacing: 6
                topMargin: 4
                bottomMargin: 12
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: ScrollBar {}
                onContentYChanged: if (moving) page.vm.closeOverlay()
                activeFocusOnTab: true
                keyNavigationEnabled: true
                Keys.onPressed: (event) => page.cardKeys(listView, event)
                delegate: ListMeetingCard {
                    width: ListView.view.width
                    objectName: "card_" + uuid
                    focusRing: ListView.isCurrentItem && listView.activeFocus
                    onToggle: page.vm.toggleMeeting(uuid)
                    onExpand: (anchor) => page.expand(uuid, anchor, 0)
                }
            }

            GridView {
                id: gridView
                objectName: "meetingGrid"
                anchors.fill: parent
                anchors.leftMargin: 16
                anchors.rightMargin: 6
                visible: page.showCards && page.vm.viewMode === RecordingBrowserViewState.Grid
                model: visible ? page.vm.pageModel : null
                // Three columns, fewer where a card would be too narrow to read.
                readonly property int columns: width >= 3 * 230 ? 3 : width >= 2 * 230 ? 2 : 1
                cellWidth: Math.floor((width - 10) / columns)
                // Near square, but never shorter than what a card holds: the
                // picture, two lines of topic, the date, the size and the
                // file chip (measured in the fonts the card uses).
                readonly property real cardContentHeight: 110 + 18 + 2 * topicProbe.implicitHeight
                    + smallProbe.implicitHeight + Math.max(smallProbe.implicitHeight, 18) + 30 + 3 * 2
                cellHeight: Math.max(Math.round((cellWidth - 10) / 1.15), Math.ceil(cardContentHeight)) + 10
                Label { id: topicProbe; visible: false; text: "Ag"; font.bold: true }
                Label { id: smallProbe; visible: false; text: "Ag"; font.pixelSize: 12 }
                topMargin: 4
                bottomMargin: 12
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: ScrollBar {}
                onContentYChanged: if (moving) page.vm.closeOverlay()
                activeFocusOnTab: true
                keyNavigationEnabled: true
                Keys.onPressed: (event) => page.cardKeys(gridView, event)
                // A card fills its cell but for the gap to the next one.
                readonly property int cardGap: 10
                delegate: GridMeetingCard {
                    objectName: "card_" + uuid
                    width: gridView.cellWidth - gridView.cardGap
                    height: gridView.cellHeight - gridView.cardGap
                    focusRing: GridView.isCurrentItem && gridView.activeFocus
                    onToggle: page.vm.toggleMeeting(uuid)
                    onExpand: (anchor) => page.expand(uuid, anchor, 0)
                }
            }
        }

        // Paging bar
        Rectangle {
            objectName: "pagingBar"
            visible: page.showCards
            Layout.fillWidth: true
            implicitHeight: 48
            color: "transparent"
            Rectangle { anchors.top: parent.top; width: parent.width; height: 1; color: Theme.outlineVariant }
            RowLayout {
                anchors.fill: parent
                anchors.leftMargin: 16
                anchors.rightMargin: 8
                spacing: 4
                Label {
                    objectName: "showingText"
                    text: page.vm.showingText
                    color: Theme.onSurfaceVariant
                    font.pixelSize: 13
                    elide: Text.ElideRight
                    Layout.fillWidth: true
                    Layout.minimumWidth: 0
                }
                ToolButton {
                    objectName: "firstPage"
                    visible: page.vm.totalPages > 2
                    enabled: page.vm.canGoBack
                    contentItem: Icon { name: "first_page"; color: Theme.onSurface; opacity: parent.enabled ? 1 : 0.35 }
                    ToolTip.visible: hovered
                    ToolTip.text: "First page"
                    onClicked: page.vm.goToPage(0)
                }
                ToolButton {
                    objectName: "previousPage"
                    enabled: page.vm.canGoBack
                    contentItem: Icon { name: "chevron_left"; color: Theme.onSurface; opacity: parent.enabled ? 1 : 0.35 }
                    ToolTip.visible: hovered
                    ToolTip.text: "Previous page"
                    onClicked: page.vm.previousPage()
                }
                Label {
                    objectName: "pageText"
                    text: page.vm.pageText
                    color: Theme.onSurface
                    font.pixelSize: 13
                }
                // Straight to a page of a long listing: type its number, Enter.
                TextField {
                    objectName: "pageField"
                    visible: page.vm.totalPages > 2 && !page.narrow
                    Layout.preferredWidth: 64
                    placeholderText: "Go to"
                    font.pixelSize: 13
                    horizontalAlignment: TextInput.AlignHCenter
                    inputMethodHints: Qt.ImhDigitsOnly
                    validator: IntValidator { bottom: 1; top: Math.max(1, page.vm.totalPages) }
                    selectByMouse: true
                    Accessible.name: "Go to page"
                    onAccepted: {
                        page.vm.goToPage(parseInt(text) - 1)
                        text = ""
                    }
                }
                ToolButton {
                    objectName: "nextPage"
                    enabled: page.vm.canGoForward
                    contentItem: Icon { name: "chevron_right"; color: Theme.onSurface; opacity: parent.enabled ? 1 : 0.35 }
                    ToolTip.visible: hovered
                    ToolTip.text: "Next page"
                    onClicked: page.vm.nextPage()
                }
                ToolButton {
                    objectName: "lastPage"
                    visible: page.vm.totalPages > 2
                    enabled: page.vm.canGoForward
                    contentItem: Icon { name: "last_page"; color: Theme.onSurface; opacity: parent.enabled ? 1 : 0.35 }
                    ToolTip.visible: hovered
                    ToolTip.text: "Last page"
                    onClicked: page.vm.goToPage(page.vm.totalPages - 1)
                }
            }
        }

        // Download bar
        Rectangle {
            objectName: "downloadBar"
            visible: page.vm.totalSelectedFiles >= 1
            Layout.fillWidth: true
            implicitHeight: 64
            color: Theme.infoContainer
            Rectangle { anchors.top: parent.top; width: parent.width; height: 1; color: Qt.rgba(0.176, 0.549, 1, 0.35) }
            RowLayout {
                anchors.fill: parent
                anchors.leftMargin: 16
                anchors.rightMargin: 16
                spacing: 12
                Icon { name: "check_circle"; color: page.accent; size: 22 }
                Label {
                    objectName: "selectionText"
                    text: page.vm.selectionText
                    color: Theme.onSurface
                    font.bold: true
                    elide: Text.ElideRight
                    Layout.fillWidth: true
                    Layout.minimumWidth: 0
                }
                RaisedButton {
                    objectName: "backupButton"
                    text: page.vm.backupButtonText
                    iconName: "cloud_download"
                    onClicked: page.vm.showDownloadConfirmation()
                }
            }
        }
    }

    FilePanel {
        id: panel
        vm: page.vm
    }
    BackupConfirmationDialog {
        id: confirmation
        vm: page.vm
    }
    Connections {
        target: page.vm
        function onPanelChanged() {
            if (page.vm.panelOpen)
                panel.open()
            else
                panel.close()
        }
        function onConfirmationChanged() {
            if (page.vm.confirmationOpen)
                confirmation.open()
            else
                confirmation.close()
        }
    }
    Component.onDestruction: {
        panel.close()
        confirmation.close()
    }
}
