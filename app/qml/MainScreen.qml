pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Stowline

// The signed-in screen: a navigation rail from 600 pixels up, a bottom bar
// below, and the selected tab's screen.
Item {
    id: main
    property QtObject vm // the main screen keeps no state of its own; each tab has its own

    function tabSource(index) {
        switch (index) {
        case AppShell.Recordings: return "RecordingBrowserView.qml"
        case AppShell.Downloads: return "DownloadsView.qml"
        case AppShell.AuditReport: return "CleanupReportView.qml"
        default: return "SettingsView.qml"
        }
    }

    RowLayout {
        anchors.fill: parent
        spacing: 0

        // Navigation rail
        Rectangle {
            visible: AppShell.wide
            Layout.fillHeight: true
            Layout.preferredWidth: 96
            color: Theme.railBackground
            Column {
                anchors.top: parent.top
                anchors.topMargin: 16
                anchors.horizontalCenter: parent.horizontalCenter
                spacing: 12
                Repeater {
                    model: AppShell.tabLabels
                    delegate: ItemDelegate {
                        id: railEntry
                        required property int index
                        required property string modelData
                        objectName: "rail_" + index
                        width: 88
                        height: 64
                        property bool selected: AppShell.selectedTab === index
                        onClicked: AppShell.selectedTab = index
                        contentItem: Column {
                            spacing: 4
                            Rectangle {
                                anchors.horizontalCenter: parent.horizontalCenter
                                width: 56
                                height: 30
                                radius: 15
                                color: railEntry.selected ? Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.16) : "transparent"
                                Icon {
                                    anchors.centerIn: parent
                                    name: AppShell.tabIcons[railEntry.index]
                                    color: railEntry.selected ? Theme.railSelectedIconColor : Theme.railUnselectedColor
                                }
                            }
                            Label {
                                anchors.horizontalCenter: parent.horizontalCenter
                                text: railEntry.modelData
                                font.pixelSize: 12
                                font.weight: railEntry.selected ? Font.Bold : Font.Normal
                                color: railEntry.selected ? Theme.railSelectedIconColor : Theme.railUnselectedColor
                            }
                        }
                    }
                }
            }
        }
        Rectangle {
            visible: AppShell.wide
            Layout.fillHeight: true
            Layout.preferredWidth: 1
            color: Theme.outlineVariant
        }

        ColumnLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 0
            Loader {
                id: tabLoader
                objectName: "tabLoader"
                Layout.fillWidth: true
                Layout.fillHeight: true
                function reload() {
                    if (AppShell.tabScreen) {
                        setSource(main.tabSource(AppShell.selectedTab), { vm: AppShell.tabScreen })
                    } else {
                        source = ""
                        AppShell.tabShown()
                    }
                }
                Component.onCompleted: reload()
                // The old tab's state object may go now that its page has.
                onLoaded: AppShell.tabShown()
                Connections {
                    target: AppShell
                    function onTabScreenChanged() { tabLoader.reload() }
                }
            }
            // Bottom navigation bar
            Rectangle {
                visible: !AppShell.wide
                Layout.fillWidth: true
                Layout.preferredHeight: 72
                color: Theme.railBackground
                Rectangle { anchors.top: parent.top; width: parent.width; height: 1; color: Theme.outlineVariant }
                RowLayout {
                    anchors.fill: parent
                    spacing: 0
                    Repeater {
                        model: AppShell.tabLabels
                        delegate: ItemDelegate {
                            id: bottomEntry
                            required property int index
                            required property string modelData
                            objectName: "bottom_" + index
                            Layout.fillWidth: true
                            Layout.fillHeight: true
                            property bool selected: AppShell.selectedTab === index
                            onClicked: AppShell.selectedTab = index
                            contentItem: Column {
                                spacing: 2
                                Icon {
                                    anchors.horizontalCenter: parent.horizontalCenter
                                    name: AppShell.tabIcons[bottomEntry.index]
                                    color: bottomEntry.selected ? Theme.railSelectedIconColor : Theme.railUnselectedColor
                                }
                                Label {
                                    anchors.horizontalCenter: parent.horizontalCenter
                                    text: bottomEntry.modelData
                                    font.pixelSize: 12
                                    font.weight: bottomEntry.selected ? Font.Bold : Font.Normal
                                    color: bottomEntry.selected ? Theme.railSelectedIconColor : Theme.railUnselectedColor
                                }
                            }
                        }
                    }
                }
            }
        }
    }
}
