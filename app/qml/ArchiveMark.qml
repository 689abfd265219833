pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Stowline

// "Archived" (every file of the meeting is backed up) or "2 of 5 archived".
RowLayout {
    id: mark
    property int state_: Ui.NotArchived // an ArchiveState
    property string text
    visible: state_ > 0
    spacing: 4
    readonly property color tint: state_ === Ui.Archived ? Theme.success
                                              : Theme.onSurfaceVariant
    Icon {
        name: mark.state_ === Ui.Archived ? "cloud_done" : "cloud_queue"
        size: 15
        color: mark.tint
    }
    Label {
        text: mark.text
        font.pixelSize: 12
        font.bold: mark.state_ === Ui.Archived
        color: mark.tint
    }
}
