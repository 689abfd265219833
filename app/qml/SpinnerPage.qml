pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls

Item {
    BusyIndicator {
        anchors.centerIn: parent
        running: true
    }
}
