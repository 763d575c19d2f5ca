import QtQuick
import app.vellumtide

// One action tile of a device home: a badge, a title and a second line, with an optional corner action. It reads
// the phone's record of its feature (`featureState`): a feature the phone or this PC lacks dims the tile, which
// then says what unlocks it (its lock chip), or "When connected" while nothing is known yet.
Rectangle {
    id: tile

    property string title
    property string subtitle
    property string iconPath
    // The feature's record: state "available", "partial", "locked", "unsupported" or "unknown"; for a lock, the
    // action that unlocks it.
    property var feature: ({})
    // The action runs now (mirroring open, phone ringing, camera streaming): the tile is filled.
    property bool active: false
    // Tinted and outlined (the camera tiles).
    property bool accented: false
    property bool deviceOnline: true
    property string sideIcon
    property string sideLabel
    // The corner action stays usable while the tile itself is not.
    property bool sideAlwaysAvailable: false
    // Usable while the feature waits only for an add-on of this PC (the webcam starts without the virtual camera).
    property bool playableWhenAddonMissing: false
    // The action waits in a queue for a phone that is away or not yet known.
    property bool queueableWhenOffline: false

    readonly property var record: feature !== null && typeof feature === "object" ? feature : ({})
    readonly property string featureWord: typeof record.state === "string" ? record.state : ""
    readonly property string unlockAction: typeof record.action === "string" ? record.action : ""
    readonly property bool available: featureWord === "available" || featureWord === "partial"
        || (playableWhenAddonMissing && featureWord === "locked" && unlockAction === "enableAddon")
        || (queueableWhenOffline && (!deviceOnline || featureWord === "unknown")
            && featureWord !== "locked" && featureWord !== "unsupported")
    readonly property color ink: active ? Theme.primaryContent : Theme.surfaceContent
    readonly property bool ringShown: Theme.focusVisible(tile)
    // An update of the phone's app is news only from a phone that is here to say so.
    readonly property bool lockShown: !available && lock.label !== "" && (deviceOnline || unlockAction !== "updateApp")

    signal clicked()
    signal sideClicked()

    function press() {
        if (tile.available)
            tile.clicked()
    }

    implicitHeight: subtitle !== "" || !available ? 96 : 82
    height: implicitHeight
    radius: Theme.radiusLg
    color: {
        if (active)
            return Theme.primary
        if (accented && !Theme.inkstone)
            return Qt.tint(Theme.tileColor, Theme.alpha(Theme.primary, Theme.dark ? 0.14 : 0.10))
        return Theme.tileColor
    }
    border.width: ringShown ? 0 : ((accented || Theme.inkstone) ? 1 : (Theme.glass ? 0 : 1))
    border.color: {
        if (accented && !Theme.inkstone)
            return Theme.alpha(Theme.primary, Theme.dark ? 0.36 : 0.30)
        return Theme.ambientBlurActive ? Theme.cardBorder : Theme.outlineVariant
    }
    Behavior on color {
        enabled: Theme.moves(targetProperty.object)
        ColorAnimation { duration: Theme.fadeFast }
    }
    activeFocusOnTab: available && visible && enabled
    scale: mouse.pressed && available ? Theme.pressScale : 1
    Behavior on scale {
        enabled: Theme.moves(targetProperty.object)
        NumberAnimation { duration: 170; easing.type: Easing.OutBack }
    }
    Accessible.role: Accessible.Button
    Accessible.name: title
    Accessible.description: available ? subtitle : lock.label
    Accessible.onPressAction: tile.press()
    Keys.onPressed: event => {
        if (event.key !== Qt.Key_Return && event.key !== Qt.Key_Enter && event.key !== Qt.Key_Space)
            return
        event.accepted = true
        tile.press()
    }

    Loader {
        anchors.fill: parent
        active: Theme.glass
        sourceComponent: GlassRim {
            radius: tile.radius
            visible: Theme.glass && !tile.active && !tile.ringShown
        }
    }
    // Pressed: a veil of the ink colour.
    Rectangle {
        anchors.fill: parent
        radius: parent.radius
        color: Theme.alpha(tile.ink, 0.08)
        visible: mouse.pressed && tile.available
    }
    // The keyboard's focus ring, never after a click.
    Rectangle {
        anchors.fill: parent
        radius: parent.radius
        color: "transparent"
        border.width: 2
        border.color: Theme.primary
        visible: tile.ringShown
    }
    MouseArea {
        id: mouse
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: tile.available ? Qt.PointingHandCursor : Qt.ArrowCursor
        onClicked: tile.press()
    }
    Column {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 12
        spacing: 8
        Rectangle {
            width: 32
            height: 32
            radius: Theme.inkstone ? Theme.radiusSm : Theme.radiusMd
            opacity: tile.available ? 1 : 0.55
            color: {
                if (tile.active)
                    return Qt.rgba(1, 1, 1, 0.18)
                if (Theme.inkstone)
                    return "transparent"
                return tile.accented ? Theme.primaryContainer : Theme.secondaryContainer
            }
            border.width: Theme.inkstone && !tile.active ? 1 : 0
            border.color: Theme.outlineVariant
            Icon {
                anchors.centerIn: parent
                width: 17
                height: 17
                path: tile.iconPath
                color: tile.active ? Theme.primaryContent
                                   : (tile.accented && !Theme.inkstone ? Theme.primaryContainerContent
                                                                      : Theme.secondaryContainerContent)
            }
        }
        Column {
            width: parent.width
            spacing: 2
            Txt {
                width: parent.width
                role: "title"
                size: 13
                elide: Text.ElideRight
                color: tile.ink
                opacity: tile.available ? 1 : 0.6
                text: tile.title
            }
            Txt {
                visible: tile.available && tile.subtitle !== ""
                width: parent.width
                role: "caption"
                color: tile.ink
                opacity: tile.active ? 0.82 : 0.78
                elide: Text.ElideRight
                text: tile.subtitle
            }
            Txt {
                visible: !tile.available && !tile.lockShown
                width: parent.width
                role: "caption"
                muted: true
                elide: Text.ElideRight
                text: qsTr("When connected")
            }
            LockChip {
                id: lock
                visible: tile.lockShown
                maxWidth: parent.width
                feature: tile.record
            }
        }
    }
    IconButton {
        objectName: "cornerAction"
        visible: tile.sideIcon !== "" && (tile.available || tile.sideAlwaysAvailable)
        anchors.top: parent.top
        anchors.right: parent.right
        anchors.margins: 6
        iconPath: tile.sideIcon
        label: tile.sideLabel
        iconColor: tile.ink
        onClicked: tile.sideClicked()
    }
}
