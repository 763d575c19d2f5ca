import QtQuick
import app.vellumtide

// One photo or video of the loaded rows over the whole page: the full-size file once it is here (its
// thumbnail until then), the file's name, position and details, Copy, Open, Save and Save to folder, and
// previous and next.
Rectangle {
    id: viewer
    objectName: "photoViewer"
    required property Item host
    readonly property var item: host.viewedItem
    readonly property bool opened: host.viewerIndex >= 0 && item !== null

    color: Theme.surface
    opacity: opened ? 1 : 0
    scale: opened || Theme.reduceMotion ? 1 : 0.96
    visible: opacity > 0
    Behavior on opacity { enabled: !Theme.reduceMotion; NumberAnimation { duration: Theme.fadeFast; easing.type: Easing.OutCubic } }
    Behavior on scale { enabled: !Theme.reduceMotion; NumberAnimation { duration: Theme.fadeFast; easing.type: Easing.OutCubic } }

    // What is shown stays while the overlay fades out.
    property var shown: null
    onItemChanged: if (item !== null) shown = item
    readonly property bool video: shown !== null && shown.isVideo === true
    // A save, copy or open of this photo waits for the phone: its buttons wait, other photos' do not.
    readonly property bool fetching: shown !== null && Photos.fetching.indexOf(shown.id) >= 0

    function formatBytes(bytes) {
        if (!bytes || bytes <= 0)
            return ""
        if (bytes < 1024)
            return qsTr("%1 B").arg(Math.round(bytes))
        const units = ["KB", "MB", "GB", "TB"]
        let value = bytes / 1024
        let unit = 0
        while (value >= 1024 && unit < units.length - 1) {
            value /= 1024
            ++unit
        }
        if (unit === 0)
            return qsTr("%1 KB").arg(Math.round(value))
        const text = value < 10 ? Number(Math.round(value * 10) / 10).toLocaleString(Qt.locale(), "f", 1)
                                : String(Math.round(value))
        return qsTr("%1 " + units[unit]).arg(text)
    }
    readonly property string details: {
        if (shown === null)
            return ""
        const parts = [(host.viewerIndex + 1) + " / " + Photos.count]
        if (shown.date > 0)
            parts.push(host.dayLabel(shown.date) + " " + new Date(shown.date).toLocaleTimeString(Qt.locale(), Locale.ShortFormat))
        if (shown.width > 0 && shown.height > 0)
            parts.push(shown.width + " × " + shown.height)
        const size = formatBytes(shown.size)
        if (size !== "")
            parts.push(size)
        return parts.join(" · ")
    }

    // Nothing beneath reacts while the viewer is up.
    MouseArea {
        anchors.fill: parent
        enabled: viewer.opened
        acceptedButtons: Qt.AllButtons
        onWheel: (wheel) => wheel.accepted = true
    }

    Item {
        id: bar
        width: parent.width
        height: 60
        IconButton {
            id: back
            x: 12
            anchors.verticalCenter: parent.verticalCenter
            iconPath: Icons.back
            label: qsTr("Back to gallery")
            onClicked: viewer.host.viewerIndex = -1
        }
        Column {
            anchors.left: back.right
            anchors.leftMargin: 8
            anchors.right: actions.left
            anchors.rightMargin: 12
            anchors.verticalCenter: parent.verticalCenter
            Txt {
                width: parent.width
                role: "title"
                size: 15
                elide: Text.ElideMiddle
                text: viewer.shown ? viewer.shown.name : ""
            }
            Txt {
                width: parent.width
                role: "caption"
                muted: true
                elide: Text.ElideRight
                text: viewer.details
            }
        }
        Row {
            id: actions
            anchors.right: parent.right
            anchors.rightMargin: 16
            anchors.verticalCenter: parent.verticalCenter
            spacing: 8
            Button {
                visible: viewer.fetching
                variant: "outline"
                size: "sm"
                iconPath: Icons.close
                text: qsTr("Cancel")
                onClicked: Photos.cancelFetch(viewer.shown.id)
            }
            Button {
                visible: !viewer.video
                enabled: !viewer.fetching
                variant: "tonal"
                size: "sm"
                iconPath: Icons.copy
                text: qsTr("Copy")
                onClicked: Photos.copyItem(viewer.shown.id)
            }
            Button {
                enabled: !viewer.fetching
                variant: "tonal"
                size: "sm"
                iconPath: viewer.video ? Icons.play : Icons.openExternal
                text: viewer.video ? qsTr("Play video") : qsTr("Open in Photos")
                onClicked: Photos.openItem(viewer.shown.id)
            }
            Button {
                enabled: !viewer.fetching
                variant: "fill"
                size: "sm"
                iconPath: Icons.download
                busy: viewer.fetching
                text: qsTr("Save")
                onClicked: Photos.saveItems([viewer.shown.id], "")
            }
            IconButton {
                enabled: !viewer.fetching
                tonal: true
                iconPath: Icons.folder
                label: qsTr("Save to folder…")
                onClicked: viewer.host.pickSaveFolder([viewer.shown.id])
            }
        }
        Divider {
            anchors.bottom: parent.bottom
            width: parent.width
        }
    }

    Item {
        id: stage
        anchors.top: bar.bottom
        anchors.bottom: parent.bottom
        width: parent.width

        Image {
            id: picture
            objectName: "viewerImage"
            anchors.fill: parent
            anchors.margins: 32
            asynchronous: true
            smooth: true
            mipmap: true
            fillMode: Image.PreserveAspectFit
            // Decoded on the image loader's thread, never larger than twice the stage: a phone's huge picture
            // costs no more than the screen shows.
            sourceSize.width: Math.max(1, Math.round(width * 2))
            sourceSize.height: Math.max(1, Math.round(height * 2))
            source: viewer.shown === null ? "" : (viewer.shown.fullUrl !== "" ? viewer.shown.fullUrl : viewer.shown.thumb)
        }

        Rectangle {
            objectName: "viewerLoading"
            visible: viewer.shown !== null && !viewer.video && viewer.shown.fullUrl === "" && Photos.busyItem === viewer.shown.id
            anchors.horizontalCenter: parent.horizontalCenter
            anchors.bottom: parent.bottom
            anchors.bottomMargin: 28
            height: 34
            width: loadingRow.implicitWidth + 28
            radius: Theme.pill(height)
            color: Theme.surfaceContainerHigh
            border.width: Theme.inkstone ? 1 : 0
            border.color: Theme.outlineVariant
            Row {
                id: loadingRow
                anchors.centerIn: parent
                spacing: 8
                Spinner {
                    width: 14
                    height: 14
                    anchors.verticalCenter: parent.verticalCenter
                }
                Txt {
                    role: "caption"
                    anchors.verticalCenter: parent.verticalCenter
                    text: qsTr("Loading full resolution…")
                }
            }
        }

        Rectangle {
            id: play
            visible: viewer.video
            anchors.centerIn: parent
            width: 76
            height: 76
            radius: 38
            color: Qt.rgba(0, 0, 0, 0.68)
            border.width: 2
            border.color: "white"
            scale: playArea.pressed ? Theme.pressScale : 1
            Behavior on scale {
                enabled: Theme.moves(targetProperty.object)
                SpringAnimation { spring: Theme.springSnappy; damping: Theme.dampingSnappy }
            }
            activeFocusOnTab: visible
            Accessible.role: Accessible.Button
            Accessible.name: qsTr("Play video")
            Accessible.onPressAction: Photos.openItem(viewer.shown.id)
            Keys.onPressed: (event) => {
                if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter || event.key === Qt.Key_Space) {
                    Photos.openItem(viewer.shown.id)
                    event.accepted = true
                }
            }
            Rectangle {
                anchors.fill: parent
                anchors.margins: -5
                radius: width / 2
                color: "transparent"
                border.width: 2
                border.color: Theme.primary
                visible: Theme.focusVisible(play)
            }
            Icon {
                anchors.centerIn: parent
                width: 30
                height: 30
                path: Icons.play
                color: "white"
            }
            MouseArea {
                id: playArea
                anchors.fill: parent
                cursorShape: Qt.PointingHandCursor
                onClicked: Photos.openItem(viewer.shown.id)
            }
        }

        IconButton {
            visible: viewer.host.viewerIndex > 0
            x: 16
            anchors.verticalCenter: parent.verticalCenter
            width: 44
            height: 44
            tonal: true
            iconPath: Icons.back
            label: qsTr("Previous photo")
            onClicked: viewer.host.stepViewer(-1)
        }
        IconButton {
            visible: viewer.host.viewerIndex + 1 < Photos.count
            anchors.right: parent.right
            anchors.rightMargin: 16
            anchors.verticalCenter: parent.verticalCenter
            width: 44
            height: 44
            tonal: true
            iconPath: Icons.chevronRight
            label: qsTr("Next photo")
            onClicked: viewer.host.stepViewer(1)
        }
    }
}
