import QtQuick
import app.vellumtide

// The main window's title bar: the way back from the timeline, the page's title, the pill shown while this
// PC's screen is shared, and the palette, timeline and refresh buttons. Like the rail, its controls are made
// once the first-run screens give way; each is a hole in the caption, so clicks reach it.
Item {
    id: topBar

    // The main window: its page, its controller (`bridge`), the palette and the caption's holes.
    required property var window

    objectName: "topBar"
    height: Theme.topBarHeight

    Loader {
        anchors.fill: parent
        active: !topBar.window.welcome
        sourceComponent: Item {
            IconButton {
                id: backToHome

                objectName: "backToHome"
                x: Theme.contentPadding - 6
                anchors.verticalCenter: parent.verticalCenter
                visible: topBar.window.page === "timeline"
                iconPath: Icons.back
                label: qsTr("Back to Home")
                onClicked: topBar.window.page = "home"
                Component.onCompleted: topBar.window.addCaptionHole(backToHome)
            }

            Txt {
                id: pageTitle

                objectName: "pageTitle"
                x: backToHome.visible ? backToHome.x + backToHome.width + 6 : Theme.contentPadding
                anchors.verticalCenter: parent.verticalCenter
                width: Math.max(0, Math.min(implicitWidth, topBarActions.x - 16 - x))
                role: "headline"
                size: 20
                text: topBar.window.pageEntry.title
            }

            // Shown while this PC's screen is shared with a phone; it lives in the title bar so the page never
            // shifts, and gives way when the title and the buttons leave it too little room.
            Rectangle {
                id: sharingPill

                objectName: "sharingPill"
                readonly property bool shown: topBar.window.prompts.pcMirrorActive === true
                readonly property string fullText: topBar.window.prompts.pcMirrorDeviceName
                                                   ? qsTr("Sharing screen with %1").arg(topBar.window.prompts.pcMirrorDeviceName)
                                                   : qsTr("Sharing screen")
                readonly property real room: topBarActions.x - (pageTitle.x + pageTitle.width) - 32
                readonly property real naturalWidth: 14 + 10 + 8 + pillLabel.implicitWidth + 12 + stopSharing.width + 4
                readonly property real leftLimit: pageTitle.x + pageTitle.width + 16
                readonly property real rightLimit: topBarActions.x - 16 - width

                width: Math.max(0, Math.min(naturalWidth, room))
                height: 34
                radius: 17
                x: Math.max(leftLimit, Math.min(rightLimit, (topBar.width - width) / 2))
                anchors.verticalCenter: parent.verticalCenter
                visible: (shown || opacity > 0) && room > 120
                opacity: shown ? 1 : 0
                scale: shown ? 1 : 0.94
                color: Theme.errorContainer
                border.width: 1
                border.color: Theme.alpha(Theme.error, Theme.dark ? 0.45 : 0.30)
                clip: true

                Accessible.role: Accessible.StatusBar
                Accessible.name: fullText

                Behavior on opacity {
                    enabled: Theme.moves(targetProperty.object)
                    NumberAnimation { duration: 180; easing.type: Easing.OutCubic }
                }
                Behavior on scale {
                    enabled: Theme.moves(targetProperty.object)
                    NumberAnimation { duration: 240; easing.type: Easing.OutBack }
                }

                Item {
                    id: liveDot

                    x: 14 - 5
                    width: 10
                    height: 10
                    anchors.verticalCenter: parent.verticalCenter

                    Rectangle {
                        id: halo

                        anchors.fill: parent
                        radius: 5
                        color: Theme.error
                        visible: haloPulse.running
                    }
                    Rectangle {
                        anchors.centerIn: parent
                        width: 8
                        height: 8
                        radius: 4
                        color: Theme.error
                    }
                    ParallelAnimation {
                        id: haloPulse

                        running: sharingPill.shown && !Theme.reduceMotion && Qt.application.state === Qt.ApplicationActive
                        loops: Animation.Infinite
                        NumberAnimation { target: halo; property: "opacity"; from: 0.45; to: 0; duration: 1400; easing.type: Easing.OutCubic }
                        NumberAnimation { target: halo; property: "scale"; from: 1; to: 2.4; duration: 1400; easing.type: Easing.OutCubic }
                    }
                }
                Txt {
                    id: pillLabel

                    x: liveDot.x + liveDot.width + 8
                    width: Math.max(0, stopSharing.x - 12 - x)
                    anchors.verticalCenter: parent.verticalCenter
                    role: "label"
                    color: Theme.errorContainerContent
                    text: sharingPill.fullText
                }
                Button {
                    id: stopSharing

                    objectName: "stopSharing"
                    size: "sm"
                    variant: "tonal"
                    text: qsTr("Stop")
                    x: parent.width - width - 4
                    anchors.verticalCenter: parent.verticalCenter
                    Accessible.name: qsTr("Stop sharing this PC's screen")
                    onClicked: topBar.window.prompts.stopPcMirror()
                    Component.onCompleted: topBar.window.addCaptionHole(stopSharing)
                }
            }

            Row {
                id: topBarActions

                objectName: "topBarActions"
                anchors.right: parent.right
                anchors.rightMargin: 10
                anchors.verticalCenter: parent.verticalCenter
                spacing: 4

                IconButton {
                    id: paletteTopBtn

                    objectName: "paletteTopBtn"
                    iconPath: Icons.search
                    iconSize: 16
                    text: qsTr("Commands")
                    label: HotkeyPreferences.commandPaletteHotkey
                           ? qsTr("Command palette (%1)").arg(HotkeyPreferences.commandPaletteHotkey)
                           : qsTr("Command palette (Ctrl+K)")
                    onClicked: topBar.window.openCommandPalette()
                    Component.onCompleted: topBar.window.addCaptionHole(paletteTopBtn)
                }
                IconButton {
                    id: timelineTopBtn

                    objectName: "timelineTopBtn"
                    visible: (topBar.window.page === "home" || topBar.window.page === "timeline") && topBar.window.bridge.hasDevices === true
                    iconPath: Icons.history
                    iconSize: 16
                    text: qsTr("Timeline")
                    tonal: topBar.window.page === "timeline"
                    // A build without the timeline greys it, and says so to a screen reader.
                    enabled: AppController.featureBuilt("timeline")
                    label: enabled ? qsTr("Files, clips, links, photos, recordings and sessions")
                                   : qsTr("Timeline: not available on this PC")
                    onClicked: topBar.window.page = topBar.window.page === "timeline" ? "home" : "timeline"
                    Component.onCompleted: topBar.window.addCaptionHole(timelineTopBtn)
                }
                IconButton {
                    id: refresh

                    objectName: "refresh"
                    visible: topBar.window.page === "home" && topBar.window.bridge.hasDevices === true
                    iconPath: Icons.refresh
                    iconSize: 16
                    label: qsTr("Refresh")
                    onClicked: {
                        topBar.window.deviceActions.syncNow()
                        if (!Theme.reduceMotion)
                            spin.restart()
                    }
                    Component.onCompleted: topBar.window.addCaptionHole(refresh)
                    RotationAnimation {
                        id: spin
                        target: refresh
                        from: 0
                        to: 360
                        duration: 700
                        easing.type: Easing.OutCubic
                    }
                }
            }
        }
    }
}
