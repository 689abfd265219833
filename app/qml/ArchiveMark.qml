import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// "Archived" (every file of the meeting is backed up) or "2 of 5 archived".
RowLayout {
    id: mark
    property int state_: 0 // 0 nothing, 1 some files, 2 all
    property string text
    visible: state_ > 0
    spacing: 4
    readonly property color tint: state_ === 2 ? Theme.success
                                              : Theme.onSurfaceVariant
    Icon {
        name: mark.state_ === 2 ? "cloud_done" : "cloud_queue"
        size: 15
        color: mark.tint
    }
    Label {
        text: mark.text
        font.pixelSize: 12
        font.bold: mark.state_ === 2
        color: mark.tint
    }
}
