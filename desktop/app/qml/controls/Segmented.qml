import QtQuick
import app.vellumtide

// One-of-several choice: text segments in a rounded container with a pill behind the chosen one.
// Controlled: activating a segment emits `picked`; the owner answers through `value`. Each segment is a
// pressable the reader knows as a page tab; it never picks alone.
Rectangle {
    id: segmented

    property var options: []
    property string value

    signal picked(string value)

    readonly property var optionList: options === null || options === undefined ? [] : options
    readonly property int selectedIndex: {
        for (let i = 0; i < optionList.length; ++i) {
            if (optionList[i] && optionList[i].value === value)
                return i
        }
        return -1
    }
    readonly property Item selectedItem: {
        void segRepeater.count
        return selectedIndex >= 0 && selectedIndex < segRepeater.count ? segRepeater.itemAt(selectedIndex) : null
    }

    implicitHeight: 36
    implicitWidth: row.implicitWidth + 6
    radius: Theme.inkstone ? Theme.radiusSm : Theme.pill(height)
    color: Theme.inkstone ? "transparent"
                          : (Theme.glass ? Qt.rgba(1, 1, 1, Theme.dark ? 0.08 : 0.44) : Theme.surfaceContainerHigh)
    border.width: Theme.inkstone || Theme.glass ? 1 : 0
    border.color: Theme.inkstone ? Theme.outlineVariant : Qt.rgba(1, 1, 1, Theme.dark ? 0.18 : 0.65)

    Accessible.role: Accessible.PageTabList

    function innerRadius(h) {
        return Theme.inkstone ? Math.max(2, Theme.radiusSm - 2) : Theme.pill(h)
    }

    Rectangle {
        id: slideIndicator
        objectName: "slideIndicator"
        visible: segmented.selectedItem !== null
        x: row.x + (segmented.selectedItem ? segmented.selectedItem.x : 0)
        y: 3
        width: segmented.selectedItem ? segmented.selectedItem.width : 0
        height: segmented.height - 6
        radius: segmented.innerRadius(height)
        color: {
            if (Theme.inkstone)
                return Theme.surfaceContent
            if (Theme.glass)
                return Qt.tint(Qt.rgba(1, 1, 1, Theme.dark ? 0.16 : 0.78), Theme.alpha(Theme.primary, Theme.dark ? 0.24 : 0.14))
            return Theme.hive ? Theme.primaryContainer : Theme.surface
        }
        border.width: Theme.glass ? 1 : 0
        border.color: Qt.rgba(1, 1, 1, Theme.dark ? 0.28 : 0.85)
        Behavior on x {
            enabled: Theme.moves(targetProperty.object) && slideIndicator.width > 0
            SpringAnimation { spring: Theme.springSnappy; damping: Theme.dampingSnappy }
        }
        Behavior on width {
            enabled: Theme.moves(targetProperty.object) && slideIndicator.width > 0
            SpringAnimation { spring: Theme.springSnappy; damping: Theme.dampingSnappy }
        }
    }

    Row {
        id: row
        anchors.centerIn: parent
        spacing: 2

        Repeater {
            id: segRepeater
            objectName: "segments"
            model: segmented.optionList

            Pressable {
                id: option
                required property var modelData
                required property int index
                readonly property bool selected: modelData.value === segmented.value

                width: label.implicitWidth + 26
                height: segmented.height - 6
                focusPolicy: Qt.TabFocus
                hoverEnabled: true
                scale: option.pressed && !Theme.reduceMotion ? Theme.pressScale : 1.0
                Behavior on scale {
                    enabled: Theme.moves(targetProperty.object)
                    NumberAnimation { duration: 120; easing.type: Easing.OutCubic }
                }

                Accessible.role: Accessible.PageTab
                Accessible.name: modelData.label
                Accessible.selected: selected
                Accessible.onPressAction: segmented.picked(String(modelData.value))

                Keys.onPressed: event => {
                    if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter || event.key === Qt.Key_Space) {
                        event.accepted = true
                        segmented.picked(String(option.modelData.value))
                    }
                }
                Keys.onReleased: event => {
                    if (event.key === Qt.Key_Space)
                        event.accepted = true
                }

                onClicked: segmented.picked(String(modelData.value))

                Rectangle {
                    anchors.fill: parent
                    radius: segmented.innerRadius(height)
                    color: "transparent"
                    Rectangle {
                        anchors.fill: parent
                        anchors.margins: -3
                        radius: parent.radius + 3
                        color: "transparent"
                        border.width: 2
                        border.color: Theme.primary
                        visible: Theme.focusVisible(option)
                    }
                }

                Txt {
                    id: label
                    anchors.centerIn: parent
                    role: "label"
                    text: option.modelData.label
                    color: {
                        if (option.selected) {
                            if (Theme.inkstone)
                                return Theme.surface
                            return Theme.hive && !Theme.glass ? Theme.primaryContainerContent : Theme.surfaceContent
                        }
                        return option.hovered ? Theme.surfaceContent : Theme.surfaceContentVariant
                    }
                    Behavior on color {
                        enabled: Theme.moves(targetProperty.object)
                        ColorAnimation { duration: Theme.fadeFast }
                    }
                }

                HoverHandler {
                    cursorShape: Qt.PointingHandCursor
                }
            }
        }
    }
}
