pragma ComponentBehavior: Bound
import QtQuick
import Stowline

// A card of the theme: flat, rounded, with a thin border.
Rectangle {
    id: card
    property real padding: 20
    default property alias content: inner.data
    radius: Theme.cardRadius
    color: Theme.cardColor
    border.width: Theme.cardBorderWidth
    border.color: Theme.cardBorderColor
    implicitHeight: inner.childrenRect.height + 2 * padding
    Item {
        id: inner
        anchors.fill: parent
        anchors.margins: card.padding
    }
}
