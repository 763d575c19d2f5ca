import QtQuick
import app.vellumtide

// An icon in the tinted square the walkthrough's rows use.
Rectangle {
    property string iconPath

    width: 34
    height: 34
    radius: 10
    color: Theme.primaryContainer
    Icon {
        anchors.centerIn: parent
        width: 18
        height: 18
        path: parent.iconPath
        color: Theme.primaryContainerContent
    }
}
