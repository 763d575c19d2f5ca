import QtQuick
import app.vellumtide

// A round badge with an icon, or else the first letter of a name; a contact's own hue in the colour themes,
// ink on paper in Inkstone.
Rectangle {
    id: avatar

    property string name
    property string iconPath
    property bool emphasized: false
    property real hue: -1
    readonly property bool tinted: hue >= 0 && !Theme.inkstone
    readonly property color ink: {
        if (Theme.inkstone)
            return Theme.surfaceContent
        if (tinted)
            return Qt.hsla(hue, 0.55, Theme.dark ? 0.85 : 0.25, 1)
        return emphasized ? Theme.primaryContainerContent : Theme.surfaceContentVariant
    }

    implicitWidth: 36
    implicitHeight: 36
    radius: Theme.inkstone ? Theme.radiusSm : width / 2
    border.width: Theme.inkstone ? 1 : 0
    border.color: Theme.outlineVariant
    color: {
        if (Theme.inkstone)
            return "transparent"
        if (tinted)
            return Qt.hsla(hue, 0.42, Theme.dark ? 0.28 : 0.86, 1)
        return emphasized ? Theme.primaryContainer : Theme.surfaceContainerHighest
    }

    Icon {
        visible: avatar.iconPath !== ""
        anchors.centerIn: parent
        width: avatar.width / 2
        height: width
        path: avatar.iconPath
        color: avatar.ink
    }
    Txt {
        visible: avatar.iconPath === ""
        anchors.centerIn: parent
        role: "label"
        weight: 700
        color: avatar.ink
        text: avatar.name.length > 0 ? avatar.name.charAt(0).toUpperCase() : ""
    }
}
