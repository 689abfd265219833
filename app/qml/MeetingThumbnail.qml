pragma ComponentBehavior: Bound
import QtQuick

// A meeting's placeholder picture: a diagonal gradient picked by its id, a
// play button in the middle and a faint camera at the bottom right.
Item {
    id: thumb
    property string startColor: "#2d8cff"
    property string endColor: "#0052cc"
    property real radius: 0
    // Which corners are rounded (a grid card rounds only the top ones).
    property bool roundBottom: true

    Canvas {
        id: canvas
        anchors.fill: parent
        onPaint: {
            const ctx = getContext("2d")
            const w = width, h = height
            const r = Math.min(thumb.radius, w / 2, h / 2)
            const rb = thumb.roundBottom ? r : 0
            ctx.reset()
            ctx.beginPath()
            ctx.moveTo(r, 0)
            ctx.lineTo(w - r, 0)
            ctx.arcTo(w, 0, w, r, r)
            ctx.lineTo(w, h - rb)
            ctx.arcTo(w, h, w - rb, h, rb)
            ctx.lineTo(rb, h)
            ctx.arcTo(0, h, 0, h - rb, rb)
            ctx.lineTo(0, r)
            ctx.arcTo(0, 0, r, 0, r)
            ctx.closePath()
            const g = ctx.createLinearGradient(0, 0, w, h)
            g.addColorStop(0, thumb.startColor)
            g.addColorStop(1, thumb.endColor)
            ctx.fillStyle = g
            ctx.fill()
        }
        onWidthChanged: requestPaint()
        onHeightChanged: requestPaint()
    }
    onStartColorChanged: canvas.requestPaint()
    onEndColorChanged: canvas.requestPaint()

    Icon {
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.rightMargin: 4
        anchors.bottomMargin: 4
        name: "videocam"
        size: thumb.height * 0.8
        height: size
        width: size
        color: Qt.rgba(1, 1, 1, 0.15)
    }
    Icon {
        anchors.centerIn: parent
        name: "play_circle"
        size: 26
        color: "white"
    }
}
