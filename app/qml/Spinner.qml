pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls

BusyIndicator {
    running: true
}
