pragma ComponentBehavior: Bound
import QtQuick
import Stowline

// What the list's and the grid's meeting cards share: the meeting's roles of
// the page model (MeetingPageModel), the card's frame in its selection and
// panel states, the keyboard's focus ring, and the two actions.
Rectangle {
    id: card
    required property string uuid
    required property string topic
    required property string dateText
    required property string sizeText
    required property string fileCountText
    required property bool hasFiles
    required property bool fullySelected
    required property bool partiallySelected
    required property bool panelOpen
    required property string thumbStart
    required property string thumbEnd
    required property int archiveState
    required property string archivedText
    signal toggle()
    signal expand(Item anchor)

    readonly property color accent: Theme.primary
    readonly property bool anySelected: fullySelected || partiallySelected
    radius: 10
    color: panelOpen ? Qt.tint(Theme.cardColor, Qt.rgba(accent.r, accent.g, accent.b, 0.06))
         : anySelected ? Qt.tint(Theme.cardColor, Qt.rgba(accent.r, accent.g, accent.b, 0.04))
         : Theme.cardColor
    border.width: panelOpen || anySelected ? 1.5 : 1
    border.color: panelOpen ? Qt.rgba(0.176, 0.549, 1, 0.7)
                : anySelected ? Qt.rgba(0.176, 0.549, 1, 0.5)
                : Theme.cardBorderColor
    Behavior on color { ColorAnimation { duration: 150 } }
    Behavior on border.color { ColorAnimation { duration: 150 } }

    // The keyboard's place among the cards.
    property bool focusRing: false
    Rectangle {
        objectName: "focusRing"
        visible: card.focusRing
        anchors.fill: parent
        anchors.margins: -3
        radius: card.radius + 3
        color: "transparent"
        border.width: 2
        border.color: Theme.primary
        z: 5
    }
}
