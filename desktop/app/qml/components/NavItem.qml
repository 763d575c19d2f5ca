import QtQuick
import app.vellumtide

// One destination of the navigation rail: an icon in a pill-shaped indicator over a short label, in the
// selected, hovered or idle look. It decides nothing: its user sets `selected` (and may bind
// `activeHover`) and switches the page on `clicked`.
FocusScope {
    id: item

    property string iconPath
    property string text
    property bool selected: false
    readonly property bool hovered: mouse.containsMouse
    property bool activeHover: hovered

    signal clicked()

    readonly property bool hoverLook: !selected && activeHover
    readonly property color glassSelected: Qt.tint(Qt.rgba(1, 1, 1, Theme.dark ? 0.14 : 0.62),
                                                   Theme.alpha(Theme.primary, Theme.dark ? 0.28 : 0.22))

    implicitWidth: 72
    implicitHeight: 56
    activeFocusOnTab: true

    Accessible.role: Accessible.PageTab
    Accessible.name: text
    Accessible.selected: selected
    Accessible.onPressAction: item.clicked()

    Keys.onPressed: event => {
        if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter || event.key === Qt.Key_Space) {
            event.accepted = true
            item.clicked()
        }
    }

    Item {
        id: pill

        objectName: "navPill"
        width: 52
        height: 30
        y: 2
        anchors.horizontalCenter: parent.horizontalCenter
        scale: mouse.pressed ? Theme.pressScale : 1.0

        Behavior on scale {
            enabled: Theme.moves(targetProperty.object)
            NumberAnimation {
                duration: 120
                easing.type: Easing.OutCubic
            }
        }

        Rectangle {
            id: indicator

            objectName: "navIndicator"
            anchors.centerIn: parent
            height: pill.height
            radius: Theme.pill(pill.height)
            width: item.selected ? 52 : (item.hoverLook ? 42 : 24)
            color: item.selected ? (Theme.glass ? item.glassSelected : Theme.indicator) : Theme.surfaceContent
            opacity: item.selected ? 1.0 : (item.hoverLook ? 0.08 : 0.0)
            border.width: item.selected && Theme.glass ? 1 : 0
            border.color: Qt.rgba(1, 1, 1, Theme.dark ? 0.28 : 0.78)

            Behavior on width {
                enabled: Theme.moves(targetProperty.object)
                NumberAnimation {
                    duration: 180
                    easing.type: Easing.OutCubic
                }
            }
            Behavior on opacity {
                enabled: Theme.moves(targetProperty.object)
                NumberAnimation {
                    duration: Theme.fadeFast
                    easing.type: Easing.OutCubic
                }
            }
            Behavior on color {
                enabled: Theme.moves(targetProperty.object)
                ColorAnimation {
                    duration: Theme.fadeFast
                }
            }
        }

        Icon {
            id: icon

            objectName: "navIcon"
            anchors.centerIn: parent
            path: item.iconPath
            color: item.selected ? Theme.indicatorContent
                                 : (item.hoverLook ? Theme.surfaceContent : Theme.surfaceContentVariant)
            scale: item.selected ? 1.05 : (item.hoverLook ? 1.02 : 1.0)

            Behavior on scale {
                enabled: Theme.moves(targetProperty.object)
                NumberAnimation {
                    duration: 160
                    easing.type: Easing.OutCubic
                }
            }
            Behavior on color {
                enabled: Theme.moves(targetProperty.object)
                ColorAnimation {
                    duration: Theme.fadeFast
                }
            }
        }
    }

    Txt {
        id: label

        objectName: "navLabel"
        role: "caption"
        anchors.horizontalCenter: parent.horizontalCenter
        y: pill.y + pill.height + 4
        text: item.text
        elide: Text.ElideNone
        weight: Theme.inkstone ? 400 : (item.selected ? 600 : 500)
        color: item.selected || item.hoverLook ? Theme.surfaceContent : Theme.surfaceContentVariant

        Behavior on color {
            enabled: Theme.moves(targetProperty.object)
            ColorAnimation {
                duration: Theme.fadeFast
            }
        }
    }

    // Laid out on the pill's unscaled bounds, so it keeps its size while the pill shrinks under a press.
    Rectangle {
        objectName: "navFocusRing"
        x: pill.x - 3
        y: pill.y - 3
        width: pill.width + 6
        height: pill.height + 6
        radius: Theme.pill(pill.height) + 3
        color: "transparent"
        border.width: 2
        border.color: Theme.primary
        visible: Theme.focusVisible(item)
    }

    MouseArea {
        id: mouse

        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        acceptedButtons: Qt.LeftButton
        onClicked: item.clicked()
    }
}
