pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Stowline

// Documentation and legal texts in four tabs; modal, closed by the close
// button or a click outside.
Popup {
    id: dialog
    objectName: "legalDialog"
    required property LegalAndHelpState vm
    // Popups sit above the page, so they take the theme's colours themselves.
    Material.theme: Theme.dark ? Material.Dark : Material.Light
    Material.accent: Theme.primary
    modal: true
    dim: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    width: Math.min(760, parent ? parent.width - 32 : 760)
    height: Math.min(600, parent ? parent.height - 32 : 600)
    anchors.centerIn: parent
    padding: 0
    onClosed: destroy()
    background: Rectangle {
        radius: 16
        color: Theme.cardColor
    }

    contentItem: ColumnLayout {
        spacing: 0
        clip: true
        RowLayout {
            Layout.fillWidth: true
            Layout.margins: 20
            spacing: 12
            StowlineLogo { size: 38; Layout.preferredWidth: implicitWidth; Layout.preferredHeight: implicitHeight }
            ColumnLayout {
                spacing: 0
                Layout.fillWidth: true
                Layout.minimumWidth: 0
                Label { text: "Stowline"; font.bold: true; font.pixelSize: 17; color: Theme.onSurface; elide: Text.ElideRight; Layout.fillWidth: true }
                Label { text: "Documentation & Legal Center"; font.pixelSize: 12; color: Theme.onSurfaceVariant; elide: Text.ElideRight; Layout.fillWidth: true }
                Label {
                    objectName: "versionText"
                    text: dialog.vm.versionText
                    font.pixelSize: 11
                    color: Theme.onSurfaceVariant
                    elide: Text.ElideRight
                    Layout.fillWidth: true
                    ToolTip.visible: versionHover.hovered && truncated
                    ToolTip.text: text
                    HoverHandler { id: versionHover }
                }
            }
            OutlinedButton {
                objectName: "openInBrowser"
                // Narrow windows: the icon alone, with the text as its tooltip.
                text: dialog.width >= 620 ? "Open Page in Browser" : ""
                iconName: "language"
                Layout.preferredWidth: text === "" ? 48 : implicitWidth
                ToolTip.visible: hovered && text === ""
                ToolTip.text: "Open Page in Browser"
                onClicked: dialog.vm.openCurrentTabInBrowser()
            }
            ToolButton {
                objectName: "closeDialog"
                contentItem: Icon { name: "close" }
                onClicked: dialog.close()
            }
        }
        TabBar {
            id: tabs
            Layout.fillWidth: true
            currentIndex: dialog.vm.currentTab
            onCurrentIndexChanged: dialog.vm.currentTab = currentIndex
            background: Rectangle { color: "transparent" }
            Repeater {
                model: dialog.vm.tabTitles
                delegate: TabButton {
                    id: tabButton
                    required property int index
                    required property string modelData
                    text: modelData
                    contentItem: Label {
                        text: tabButton.modelData
                        horizontalAlignment: Text.AlignHCenter
                        color: tabs.currentIndex === tabButton.index ? Theme.primary : Theme.railUnselectedColor
                        font.bold: tabs.currentIndex === tabButton.index
                    }
                }
            }
        }
        Rectangle { Layout.fillWidth: true; height: 1; color: Theme.outlineVariant }
        SwipeView {
            id: pages
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            currentIndex: tabs.currentIndex
            onCurrentIndexChanged: tabs.currentIndex = currentIndex
            Repeater {
                model: dialog.vm.pages
                delegate: Flickable {
                    id: page
                    required property helpPage modelData
                    contentHeight: blocks.implicitHeight + 40
                    clip: true
                    ScrollBar.vertical: ScrollBar {}
                    ColumnLayout {
                        id: blocks
                        x: 24
                        y: 20
                        width: pages.width - 48
                        spacing: 10
                        Repeater {
                            model: page.modelData.blocks
                            delegate: Label {
                                id: block
                                required property helpBlock modelData
                                required property int index
                                Layout.fillWidth: true
                                text: modelData.text
                                wrapMode: Text.Wrap
                                textFormat: Text.PlainText
                                font.pointSize: modelData.heading ? 14 : 13
                                font.bold: modelData.heading
                                lineHeight: modelData.heading ? 1.0 : 1.55
                                color: modelData.heading ? Theme.onSurface : Theme.onSurfaceVariant
                                Layout.topMargin: modelData.heading && index > 0 ? 8 : 0
                            }
                        }
                    }
                }
            }
        }
    }
}
