pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Material
import QtQuick.Controls.Material.impl
import Stowline

// The surface of a menu or of a list that drops down: Material's, with its
// shadow where the graphics card draws the window. The software renderer has
// no shadow effect (a layer with one would leave the whole surface out), so
// there a thin border sets it off from the page instead.
Rectangle {
    id: surface
    property int elevation: 8
    readonly property bool software: GraphicsInfo.api === GraphicsInfo.Software
    implicitWidth: 200
    implicitHeight: 48
    radius: 3
    color: Material.dialogColor
    border.width: software ? 1 : 0
    border.color: Theme.cardBorderColor
    layer.enabled: !software && elevation > 0
    layer.effect: ElevationEffect {
        elevation: surface.elevation
    }
}
