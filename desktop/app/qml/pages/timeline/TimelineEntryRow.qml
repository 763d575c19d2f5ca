import QtQuick
import app.vellumtide

// One timeline entry: a day heading where the local day changes from the row above, then its card with the
// picture or kind icon, title, time, subtitle and the actions the entry offers.
Column {
    id: rowRoot

    required property int index
    required property string entryId
    required property string kind
    required property string direction
    required property bool incoming
    required property string deviceId
    required property string deviceName
    required property real timestamp
    required property real prevTimestamp
    required property string title
    required property string subtitle
    required property real sizeBytes
    required property int durationSecs
    required property int itemCount
    required property string thumbUrl
    required property bool canOpen
    required property bool canShowInFolder
    required property bool canCopy
    required property bool canSendAgain

    readonly property bool showDay: index === 0 || TimelineModel.startsDay(timestamp, prevTimestamp)

    function iconForKind(k) {
        switch (k) {
        case "file": return Icons.folder
        case "clip": return Icons.clipboard
        case "link": return Icons.globe
        case "photo": return Icons.photo
        case "recording": return Icons.mic
        case "session": return Icons.mirror
        }
        return Icons.history
    }
    function iconForRow(k, t) {
        if (k !== "file")
            return iconForKind(k)
        const name = (t || "").toLowerCase()
        const ends = list => list.some(ext => name.endsWith("." + ext))
        if (ends(["jpg", "jpeg", "png", "webp", "gif", "bmp", "heic", "svg"])) return Icons.photo
        if (ends(["mp4", "mkv", "mov", "webm", "avi"])) return Icons.video
        if (ends(["mp3", "m4a", "wav", "flac", "ogg", "opus", "aac"])) return Icons.music
        return iconForKind(k)
    }

    objectName: "timelineRow"
    spacing: 6

    Item {
        width: parent.width
        height: dayText.height + (rowRoot.index === 0 ? 2 : 10) + 2
        visible: rowRoot.showDay

        Txt {
            id: dayText

            objectName: "dayHeading"
            y: rowRoot.index === 0 ? 2 : 10
            // Named by a binding: a delegate's text arrives after the reader first looked at it.
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            role: "label"
            muted: true
            text: TimelineModel.dayLabel(rowRoot.timestamp)
        }
    }

    Rectangle {
        id: itemCard

        objectName: "itemCard"
        width: parent.width
        height: Math.max(62, textCol.height + 24)
        radius: Theme.radiusMd
        color: Theme.cardColor
        border.width: Theme.inkstone ? 1 : 0
        border.color: Theme.cardBorder
        Accessible.role: Accessible.ListItem
        Accessible.name: rowRoot.title + ", " + rowRoot.subtitle

        Item {
            id: leading

            x: 14
            anchors.verticalCenter: parent.verticalCenter
            width: 40
            height: 40

            Rectangle {
                anchors.fill: parent
                radius: Theme.radiusSm
                visible: !thumbImg.visible
                color: Theme.inkstone ? "transparent" : Theme.surfaceContainerHigh
                border.width: Theme.inkstone ? 1 : 0
                border.color: Theme.outlineVariant

                Icon {
                    anchors.centerIn: parent
                    width: 18
                    height: 18
                    path: rowRoot.iconForRow(rowRoot.kind, rowRoot.title)
                    color: Theme.primary
                }
            }
            RoundedImage {
                id: thumbImg

                objectName: "thumbImg"
                anchors.fill: parent
                radius: Theme.radiusSm
                source: rowRoot.thumbUrl
                sourceSize: Qt.size(80, 80)
                fillMode: Image.PreserveAspectCrop
                visible: rowRoot.thumbUrl !== "" && status === Image.Ready
            }
        }

        Column {
            id: textCol

            anchors.left: leading.right
            anchors.leftMargin: 12
            anchors.right: actionsRow.left
            anchors.rightMargin: 12
            anchors.verticalCenter: parent.verticalCenter
            spacing: 2

            Row {
                width: parent.width
                spacing: 8

                Txt {
                    objectName: "entryTitle"
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                    width: Math.min(implicitWidth, textCol.width - timeText.width - 10)
                    weight: 600
                    elide: Text.ElideRight
                    text: rowRoot.title
                }
                Txt {
                    id: timeText

                    anchors.verticalCenter: parent.verticalCenter
                    role: "caption"
                    muted: true
                    text: TimelineModel.timeOfDay(rowRoot.timestamp)
                }
            }
            Txt {
                width: parent.width
                role: "bodySmall"
                muted: true
                elide: Text.ElideRight
                text: rowRoot.subtitle
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }

        Row {
            id: actionsRow

            anchors.right: parent.right
            anchors.rightMargin: 12
            anchors.verticalCenter: parent.verticalCenter
            spacing: 6

            Button {
                anchors.verticalCenter: parent.verticalCenter
                visible: rowRoot.canOpen
                variant: "tonal"
                size: "sm"
                iconPath: rowRoot.kind === "link" ? Icons.openExternal : ""
                text: qsTr("Open")
                onClicked: TimelineModel.openEntry(rowRoot.entryId)
            }
            Button {
                anchors.verticalCenter: parent.verticalCenter
                visible: rowRoot.canShowInFolder
                variant: "text"
                size: "sm"
                iconPath: Icons.folder
                text: qsTr("Show in folder")
                onClicked: TimelineModel.revealEntry(rowRoot.entryId)
            }
            Button {
                anchors.verticalCenter: parent.verticalCenter
                visible: rowRoot.canCopy
                variant: rowRoot.canOpen ? "text" : "tonal"
                size: "sm"
                iconPath: Icons.copy
                text: qsTr("Copy")
                onClicked: TimelineModel.copyEntry(rowRoot.entryId)
            }
            Button {
                anchors.verticalCenter: parent.verticalCenter
                visible: rowRoot.canSendAgain
                variant: "text"
                size: "sm"
                iconPath: Icons.send
                text: qsTr("Send again")
                onClicked: TimelineModel.sendAgain(rowRoot.entryId, "")
            }
            IconButton {
                anchors.verticalCenter: parent.verticalCenter
                width: 30
                height: 30
                iconPath: Icons.close
                label: qsTr("Remove from timeline")
                onClicked: TimelineModel.removeEntry(rowRoot.entryId)
            }
        }
    }
}
