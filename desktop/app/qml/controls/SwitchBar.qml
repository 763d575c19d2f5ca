import QtQuick
import app.vellumtide

// A full-width row carrying a feature switch: icon, title, optional caption and a `Toggle` at the end; the
// bar fills in while the feature is on. Controlled like `Toggle`.
Rectangle {
    id: bar

    property string iconPath
    property string title
    property string caption
    property bool checked: false
    readonly property color ink: checked ? (Theme.inkstone ? Theme.surface : Theme.secondaryContainerContent)
                                         : Theme.surfaceContent

    signal toggled(bool on)

    height: 44
    radius: Theme.radiusMd
    color: checked ? (Theme.inkstone ? Theme.surfaceContent : Theme.secondaryContainer)
                   : (Theme.inkstone ? "transparent" : Theme.surfaceContainerHigh)
    border.width: checked || Theme.inkstone ? 1 : 0
    border.color: checked ? Theme.primary : Theme.outlineVariant

    Row {
        id: content
        anchors.left: parent.left
        anchors.leftMargin: 12
        anchors.right: barSwitch.left
        anchors.rightMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        spacing: 10
        opacity: bar.enabled ? 1 : 0.38

        Icon {
            width: 17
            height: 17
            anchors.verticalCenter: parent.verticalCenter
            path: bar.iconPath
            color: bar.ink
        }
        Column {
            width: content.width - 27
            anchors.verticalCenter: parent.verticalCenter
            spacing: 1
            Txt {
                width: parent.width
                role: "label"
                text: bar.title
                color: bar.ink
            }
            Txt {
                width: parent.width
                role: "caption"
                text: bar.caption
                color: bar.ink
                opacity: 0.85
                visible: bar.caption.length > 0
            }
        }
    }

    Toggle {
        id: barSwitch
        anchors.right: parent.right
        anchors.rightMargin: 10
        anchors.verticalCenter: parent.verticalCenter
        label: bar.title
        checked: bar.checked
        onToggled: on => bar.toggled(on)
    }
}
