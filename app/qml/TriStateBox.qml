pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls

// A check box that shows a state it does not own: ticked, mixed or empty as
// given; a click only asks for the change (toggled), the state comes back.
CheckBox {
    id: box
    property bool fully: false
    property bool partially: false
    signal toggled()
    tristate: true
    checkState: fully ? Qt.Checked : partially ? Qt.PartiallyChecked : Qt.Unchecked
    nextCheckState: function() { return box.checkState }
    onClicked: box.toggled()
}
