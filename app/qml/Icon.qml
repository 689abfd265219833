pragma ComponentBehavior: Bound
import QtQuick
import Stowline

// A Material icon by its ligature name, drawn from the icon font the program
// embeds (renamed "Stowline Icons" as it is loaded: theme/icon_font.h).
Text {
    property string name
    property real size: 24
    text: name
    font.family: "Stowline Icons"
    font.pixelSize: size
    renderType: Text.QtRendering
    verticalAlignment: Text.AlignVCenter
    horizontalAlignment: Text.AlignHCenter
    color: Theme.onSurface
}
