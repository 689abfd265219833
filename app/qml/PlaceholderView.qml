import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// A tab whose screen comes later: says what it will hold.
Item {
    id: page
    property QtObject vm
    ColumnLayout {
        anchors.centerIn: parent
        width: Math.min(460, page.width - 48)
        spacing: 12
        Icon { name: page.vm ? page.vm.icon : ""; size: 56; color: Theme.primary; Layout.alignment: Qt.AlignHCenter }
        Label {
            text: page.vm ? page.vm.title : ""
            font.pixelSize: 22
            font.bold: true
            color: Theme.onSurface
            Layout.alignment: Qt.AlignHCenter
        }
        Label {
            text: page.vm ? page.vm.text : ""
            color: Theme.onSurfaceVariant
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
            Layout.fillWidth: true
        }
    }
}
