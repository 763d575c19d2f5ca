import QtQuick
import app.vellumtide

// A modal dialog: a scrim over the item that declares it and a centred card holding the owner's content,
// fading in while it springs from 95 % to full size. The card grows with its content and scrolls it when
// the area is too small. Escape and a tap on the scrim outside the card close it unless `dismissable` is
// false; the owner learns of every closing from `opened` and of the user's own from `dismissed()`.
Item {
    id: sheet

    property bool opened: false
    property bool dismissable: true
    property real cardWidth: 460
    default property alias content: body.data
    // Whether this is the sheet of its window that opened last and is still open.
    readonly property bool topMost: opened && SheetStack.revision >= 0 && SheetStack.top(Window.window) === sheet
    // Among open sibling sheets the one opened last also draws on top (still below the toast at 200).
    readonly property int stackIndex: SheetStack.revision >= 0 ? SheetStack.sheets.indexOf(sheet) : -1

    signal dismissed()

    function open() {
        opened = true
        if (!activeFocus)
            forceActiveFocus(Qt.OtherFocusReason)
    }

    function close() {
        opened = false
    }

    // A closing by the user, never by code: `opened`'s own handlers run before `dismissed()`.
    function dismissByUser() {
        if (!opened || !dismissable)
            return
        close()
        dismissed()
    }

    anchors.fill: parent
    z: opened && stackIndex >= 0 ? 100 + (stackIndex + 1) * 0.001 : 100
    visible: opened || scrim.opacity > 0
    focus: opened

    onOpenedChanged: {
        if (opened)
            SheetStack.push(sheet)
        else
            SheetStack.remove(sheet)
    }
    Component.onCompleted: {
        if (opened)
            SheetStack.push(sheet)
    }
    Component.onDestruction: SheetStack.remove(sheet)

    Keys.onEscapePressed: event => {
        if (!sheet.dismissable || !sheet.opened) {
            event.accepted = false
            return
        }
        event.accepted = true
        sheet.dismissByUser()
    }

    Shortcut {
        sequence: "Esc"
        enabled: sheet.opened && sheet.dismissable && sheet.topMost
        onActivated: sheet.dismissByUser()
    }

    // Below the scrim: takes the presses, wheel turns and hover that no control of the card took, so
    // nothing under a modal sheet reacts while it shows. The scrim's tap handler above it only watches.
    MouseArea {
        anchors.fill: parent
        hoverEnabled: true
        acceptedButtons: Qt.AllButtons
        onWheel: wheel => wheel.accepted = true
    }

    Rectangle {
        id: scrim

        anchors.fill: parent
        color: Theme.scrim
        opacity: sheet.opened ? 1 : 0

        Behavior on opacity {
            NumberAnimation {
                id: fade
                duration: Theme.fadeNormal
            }
        }

        TapHandler {
            id: scrimTap
            onTapped: eventPoint => {
                const p = scrim.mapToItem(card, eventPoint.position.x, eventPoint.position.y)
                if (p.x < 0 || p.y < 0 || p.x > card.width || p.y > card.height)
                    sheet.dismissByUser()
            }
        }
    }

    Rectangle {
        id: card

        objectName: "sheetCard"
        anchors.centerIn: parent
        width: Math.min(sheet.cardWidth, sheet.width - 48)
        height: Math.min(body.height + 48, sheet.height - 48)
        radius: Theme.radiusXl
        color: Theme.surface
        border.width: 1
        border.color: Theme.outlineVariant
        clip: true
        opacity: sheet.opened ? 1 : 0
        scale: sheet.opened || Theme.reduceMotion ? 1 : 0.95

        Behavior on opacity {
            NumberAnimation {
                duration: Theme.fadeNormal
                easing.type: Easing.OutCubic
            }
        }
        Behavior on scale {
            enabled: Theme.moves(targetProperty.object)
            SpringAnimation {
                spring: Theme.springStandard
                damping: Theme.dampingStandard
            }
        }

        Flickable {
            id: flick

            objectName: "sheetFlick"
            anchors.fill: parent
            anchors.margins: 24
            contentWidth: width
            contentHeight: body.height
            interactive: contentHeight > height
            boundsBehavior: Flickable.StopAtBounds
            clip: true

            Item {
                id: body

                width: flick.width
                height: childrenRect.height
            }
        }
    }
}
