import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material

ApplicationWindow {
    id: root
    width: 1280
    height: 800
    visible: true
    title: qsTr("Kestrine Ridadidi")
    Material.theme: Material.Dark

    Label {
        anchors.centerIn: parent
        text: qsTr("Kestrine Ridadidi")
        font.pixelSize: 28
    }
}
