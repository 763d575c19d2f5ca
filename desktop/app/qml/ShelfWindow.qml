import QtQuick
import app.vellumtide

// The shelf: a narrow panel at the right edge of the work area, above other windows and never focused, that
// keeps the newest picture, screenshot, clip and received files at hand. Whatever is dropped on it, or
// flicked up from a card, goes to the phone after three seconds in which "Undo" takes it back. The window
// exists only while the shelf is open; closing it hands a waiting send over rather than losing it.
ShapedWindow {
    id: shelfWin

    // The shelf's controller, and the desktop shell for the work area; tests give stand-ins.
    property var controller: Shelf
    property var shell: Shell

    readonly property var emptyRecord: ({ hasDevice: false, deviceName: "", latestPhoto: null,
                                          latestScreenshot: null, currentClip: null, recentFiles: [] })
    readonly property var shelfData: itemsOrEmpty(controller.shelfItems)
    readonly property string targetPhoneName: shelfData.hasDevice === true && shelfData.deviceName
                                              ? String(shelfData.deviceName) : qsTr("phone")

    // Placement on the screen the window is on.
    readonly property real availW: Screen.desktopAvailableWidth > 0 ? Screen.desktopAvailableWidth : 1920
    readonly property real availH: Screen.desktopAvailableHeight > 0 ? Screen.desktopAvailableHeight : 1080
    readonly property real workAreaKey: Screen.desktopAvailableWidth * 100000 + Screen.desktopAvailableHeight
    property var workArea: ({})
    readonly property real dpr: Screen.devicePixelRatio > 0 ? Screen.devicePixelRatio : 1
    readonly property real areaX: workArea && workArea.width ? workArea.x / dpr : Screen.virtualX
    readonly property real areaY: workArea && workArea.height ? workArea.y / dpr : Screen.virtualY
    readonly property real areaW: workArea && workArea.width ? workArea.width / dpr : availW
    readonly property real areaH: workArea && workArea.height ? workArea.height / dpr : availH

    // The send with undo: at most one waits at a time.
    property bool undoPending: false
    property bool justDropped: false
    property bool undoCancelled: false
    property var pendingUrls: []
    property string pendingText: ""
    property string pendingLabel: ""
    property string pendingClipId: ""
    // The device a waiting clip goes to, should the shelf's items be gone by the time it is handed over.
    property string pendingDeviceId: ""
    property real undoProgress: 0.0
    property double undoStartedAt: 0

    readonly property alias undoSendTimer: undoSendTimer
    readonly property alias dropConfirmTimer: dropConfirmTimer
    readonly property bool dragHovering: shelfDropArea.containsDrag
    readonly property string bannerText: undoPending
        ? (pendingLabel !== "" ? qsTr("Sending %1 to %2…").arg(pendingLabel).arg(targetPhoneName)
                               : qsTr("Sending to %1…").arg(targetPhoneName))
        : idleText
    readonly property string idleText: dragHovering ? qsTr("Release to send to %1").arg(targetPhoneName)
        : justDropped ? (shelfData.online === true ? qsTr("Sent to %1").arg(targetPhoneName)
                                                   : qsTr("Queued for %1").arg(targetPhoneName))
        : undoCancelled ? qsTr("Send cancelled")
        : qsTr("Drop or flick items here to send")

    title: qsTr("Vellumtide Shelf")
    flags: Qt.Tool | Qt.FramelessWindowHint | Qt.WindowStaysOnTopHint | Qt.WindowDoesNotAcceptFocus
    color: "transparent"
    // Cut to the panel's outline: without a compositor nothing outside it would be see-through.
    shapeRadius: panel.radius
    visible: true
    width: 348
    height: Math.min(620, Math.max(420, availH - 48))
    x: areaX + areaW - width - 12
    y: Math.floor(areaY + (areaH - height) / 2 + 0.5)

    onWorkAreaKeyChanged: readWorkArea()
    onVisibleChanged: {
        if (visible) {
            Qt.callLater(styleWindow)
        } else {
            commitPendingSend()
        }
    }
    Component.onCompleted: {
        readWorkArea()
        Qt.callLater(styleWindow)
        if (!Theme.reduceMotion)
            slideAnim.restart()
    }
    // Closing destroys the window: a waiting send is handed over, never lost.
    Component.onDestruction: commitPendingSend()

    // Closed, the controller's items are empty.
    function itemsOrEmpty(items) {
        return items && Object.keys(items).length > 0 ? items : emptyRecord
    }

    function readWorkArea() {
        const area = shell.workArea()
        workArea = area ? area : ({})
    }

    function styleWindow() {
        if (controller)
            controller.styleShelfWindow()
    }

    function queueSendToPhone(urls, text, label, clipId) {
        const list = !urls ? [] : (typeof urls === "string" ? [urls] : Array.from(urls, u => String(u)))
        const body = text === undefined || text === null ? "" : String(text)
        const clip = clipId === undefined || clipId === null ? "" : String(clipId)
        if (list.length === 0 && body.trim() === "" && clip === "")
            return
        if (shelfData.hasDevice !== true) {
            // With no phone the controller only says that none is paired.
            controller.dropToShelf(list, body)
            return
        }
        if (undoPending)
            commitPendingSend()
        pendingUrls = list
        pendingText = body
        pendingLabel = label === undefined || label === null ? "" : String(label)
        pendingClipId = clip
        pendingDeviceId = shelfData.deviceId ? String(shelfData.deviceId) : ""
        undoCancelled = false
        justDropped = false
        undoPending = true
        undoProgress = 1.0
        undoStartedAt = Date.now()
        if (Theme.reduceMotion)
            undoStepTimer.restart()
        else
            undoProgressAnim.restart()
        undoSendTimer.restart()
    }

    function commitPendingSend() {
        if (!undoPending)
            return
        undoSendTimer.stop()
        undoProgressAnim.stop()
        undoStepTimer.stop()
        const urls = pendingUrls
        const text = pendingText
        const clip = pendingClipId
        const device = shelfData.deviceId ? String(shelfData.deviceId) : pendingDeviceId
        undoPending = false
        pendingUrls = []
        pendingText = ""
        pendingLabel = ""
        pendingClipId = ""
        pendingDeviceId = ""
        undoProgress = 0.0
        if (clip !== "") {
            controller.sendClipboardHistory(device, clip)
        } else if (urls.length > 0 || text.trim() !== "") {
            controller.dropToShelf(urls, text)
        } else {
            return
        }
        justDropped = true
        dropConfirmTimer.restart()
    }

    function cancelPendingSend() {
        if (!undoPending)
            return
        undoSendTimer.stop()
        undoProgressAnim.stop()
        undoStepTimer.stop()
        undoPending = false
        pendingUrls = []
        pendingText = ""
        pendingLabel = ""
        pendingClipId = ""
        pendingDeviceId = ""
        undoProgress = 0.0
        justDropped = false
        undoCancelled = true
        dropConfirmTimer.restart()
    }

    function formatBytes(bytes) {
        const b = typeof bytes === "number" && isFinite(bytes) ? bytes : 0
        const locale = Qt.locale()
        if (b < 1024)
            return qsTr("%1 B").arg(b)
        if (b < 1024 * 1024)
            return qsTr("%1 KB").arg(Number(b / 1024).toLocaleString(locale, "f", 1))
        if (b < 1024 * 1024 * 1024)
            return qsTr("%1 MB").arg(Number(b / 1048576).toLocaleString(locale, "f", 1))
        return qsTr("%1 GB").arg(Number(b / 1073741824).toLocaleString(locale, "f", 2))
    }

    Timer {
        id: undoSendTimer
        interval: 3000
        onTriggered: shelfWin.commitPendingSend()
    }
    NumberAnimation {
        id: undoProgressAnim
        target: shelfWin
        property: "undoProgress"
        from: 1.0
        to: 0.0
        duration: 3000
        easing.type: Easing.Linear
    }
    Timer {
        id: undoStepTimer
        interval: 250
        repeat: true
        onTriggered: shelfWin.undoProgress = Math.max(0, 1 - (Date.now() - shelfWin.undoStartedAt) / undoSendTimer.interval)
    }
    Timer {
        id: dropConfirmTimer
        interval: 1800
        onTriggered: {
            shelfWin.justDropped = false
            shelfWin.undoCancelled = false
        }
    }
    NumberAnimation {
        id: slideAnim
        target: slide
        property: "x"
        from: 24
        to: 0
        duration: Theme.reduceMotion ? 0 : 180
        easing.type: Easing.OutCubic
    }

    Item {
        id: contentRoot
        anchors.fill: parent
        transform: Translate { id: slide; x: 0 }

        Rectangle {
            id: panel
            objectName: "panel"
            anchors.fill: parent
            radius: Theme.inkstone ? Theme.radiusMd : Theme.radiusXl
            color: Theme.surface
            border.width: 1
            border.color: shelfWin.dragHovering ? Theme.primary : Theme.outlineVariant
            Behavior on border.color {
                enabled: Theme.moves(targetProperty.object)
                ColorAnimation { duration: Theme.fadeFast }
            }

            DropArea {
                id: shelfDropArea
                objectName: "shelfDropArea"
                anchors.fill: parent
                onEntered: drag => drag.accept()
                onDropped: drop => {
                    const urls = drop.urls ? Array.from(drop.urls, u => String(u)) : []
                    const text = drop.hasText ? drop.text : ""
                    if (urls.length > 0 || text.trim() !== "")
                        shelfWin.queueSendToPhone(urls, text, "", "")
                    drop.accept(drop.proposedAction)
                }
            }

            Column {
                id: column
                anchors.fill: parent
                anchors.margins: 14
                spacing: 10

                Item {
                    id: header
                    width: parent.width
                    height: 36

                    Row {
                        anchors.left: parent.left
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 8
                        Rectangle {
                            anchors.verticalCenter: parent.verticalCenter
                            width: 28
                            height: 28
                            radius: Theme.pill(28)
                            color: Theme.primaryContainer
                            Icon {
                                anchors.centerIn: parent
                                width: 15
                                height: 15
                                path: Icons.shelf
                                color: Theme.primaryContainerContent
                            }
                        }
                        Column {
                            anchors.verticalCenter: parent.verticalCenter
                            Txt {
                                role: "title"
                                size: 15
                                weight: 650
                                text: qsTr("Shelf")
                            }
                            Txt {
                                objectName: "subtitle"
                                role: "caption"
                                size: 11
                                muted: true
                                width: header.width - 28 - 8 - headerButtons.width - 8
                                text: shelfWin.shelfData.hasDevice === true
                                      ? (shelfWin.shelfData.deviceName ? String(shelfWin.shelfData.deviceName) : "")
                                      : qsTr("No phone connected")
                            }
                        }
                    }
                    Row {
                        id: headerButtons
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 2
                        IconButton {
                            iconPath: Icons.refresh
                            label: qsTr("Refresh Shelf")
                            onClicked: shelfWin.controller.refreshShelf()
                        }
                        IconButton {
                            objectName: "closeButton"
                            iconPath: Icons.close
                            label: qsTr("Close Shelf")
                            onClicked: shelfWin.controller.closeShelf()
                        }
                    }
                }

                Rectangle {
                    id: dropBanner
                    objectName: "dropBanner"
                    width: parent.width
                    height: 52
                    radius: Theme.radiusMd
                    clip: true
                    border.width: 1
                    readonly property bool lit: shelfWin.dragHovering || shelfWin.undoPending
                    color: lit ? Theme.primaryContainer
                               : (shelfWin.justDropped ? Theme.secondaryContainer : Theme.surfaceContainerLow)
                    border.color: lit ? Theme.primary : Theme.outlineVariant
                    Behavior on color {
                        enabled: Theme.moves(targetProperty.object)
                        ColorAnimation { duration: Theme.fadeFast }
                    }
                    Accessible.role: Accessible.StaticText
                    Accessible.name: shelfWin.bannerText

                    Row {
                        visible: !shelfWin.undoPending
                        anchors.centerIn: parent
                        spacing: 8
                        readonly property color tint: shelfWin.dragHovering ? Theme.primaryContainerContent
                            : (shelfWin.justDropped ? Theme.secondaryContainerContent : Theme.primary)
                        Icon {
                            anchors.verticalCenter: parent.verticalCenter
                            width: 16
                            height: 16
                            path: shelfWin.justDropped ? Icons.check : Icons.send
                            color: parent.tint
                        }
                        Txt {
                            objectName: "idleLabel"
                            anchors.verticalCenter: parent.verticalCenter
                            role: "bodySmall"
                            weight: 600
                            color: shelfWin.dragHovering ? Theme.primaryContainerContent
                                : (shelfWin.justDropped ? Theme.secondaryContainerContent : Theme.surfaceContent)
                            text: shelfWin.idleText
                        }
                    }

                    Item {
                        visible: shelfWin.undoPending
                        anchors.fill: parent
                        anchors.leftMargin: 12
                        anchors.rightMargin: 10
                        Row {
                            anchors.left: parent.left
                            anchors.right: undoButton.left
                            anchors.rightMargin: 8
                            anchors.verticalCenter: parent.verticalCenter
                            spacing: 8
                            Icon {
                                anchors.verticalCenter: parent.verticalCenter
                                width: 15
                                height: 15
                                path: Icons.send
                                color: Theme.primaryContainerContent
                            }
                            Txt {
                                objectName: "undoLabel"
                                anchors.verticalCenter: parent.verticalCenter
                                width: parent.width - 23
                                role: "bodySmall"
                                weight: 600
                                maximumLineCount: 1
                                color: Theme.primaryContainerContent
                                text: shelfWin.bannerText
                            }
                        }
                        Button {
                            id: undoButton
                            objectName: "undoButton"
                            anchors.right: parent.right
                            anchors.verticalCenter: parent.verticalCenter
                            variant: "tonal"
                            size: "sm"
                            text: qsTr("Undo")
                            onClicked: shelfWin.cancelPendingSend()
                        }
                    }

                    Rectangle {
                        objectName: "countdown"
                        visible: shelfWin.undoPending
                        anchors.left: parent.left
                        anchors.bottom: parent.bottom
                        height: 3
                        width: parent.width * Math.max(0, Math.min(1, shelfWin.undoProgress))
                        color: Theme.primary
                    }
                }

                Flickable {
                    id: cardArea
                    objectName: "cardArea"
                    width: parent.width
                    height: column.height - 36 - 52 - 20
                    contentWidth: width
                    contentHeight: cardsColumn.implicitHeight
                    clip: true
                    boundsBehavior: Flickable.StopAtBounds

                    Column {
                        id: cardsColumn
                        objectName: "cardsColumn"
                        width: cardArea.width
                        spacing: 10

                        Row {
                            width: parent.width
                            spacing: 8
                            z: photoCard.z + screenshotCard.z
                            MediaCard {
                                id: photoCard
                                objectName: "photoCard"
                                width: Math.floor((cardsColumn.width - 8) / 2)
                                shelf: shelfWin
                                slotKind: "photo"
                                title: qsTr("Latest photo")
                                emptyText: qsTr("No recent photo")
                                iconPath: Icons.photo
                                item: shelfWin.shelfData.latestPhoto
                            }
                            MediaCard {
                                id: screenshotCard
                                objectName: "screenshotCard"
                                width: Math.floor((cardsColumn.width - 8) / 2)
                                shelf: shelfWin
                                slotKind: "screenshot"
                                title: qsTr("Latest screenshot")
                                emptyText: qsTr("No recent screenshot")
                                iconPath: Icons.camera
                                item: shelfWin.shelfData.latestScreenshot
                            }
                        }
                        ClipCard {
                            id: clipCard
                            objectName: "clipCard"
                            width: parent.width
                            shelf: shelfWin
                        }
                        FilesCard {
                            id: filesCard
                            objectName: "filesCard"
                            width: parent.width
                            shelf: shelfWin
                        }
                        Txt {
                            width: parent.width
                            horizontalAlignment: Text.AlignHCenter
                            role: "caption"
                            size: 11
                            muted: true
                            wrapMode: Text.WordWrap
                            text: qsTr("Flick any card up to send to phone, drag out to use, or drop files in")
                        }
                    }
                }
            }
        }
    }
}
