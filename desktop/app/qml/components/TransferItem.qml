import QtQuick
import app.vellumtide
import "TransferFormat.js" as Format

// One file transfer: which way it goes, what it carries, a progress bar, one status line with sizes, speed and
// time left or the outcome, and the actions its status allows. A delegate of the `TransferList` model: it
// reads the roles and acts only through the list's invokables (`list`, a stand-in in tests).
Item {
    id: row

    required property string transferId
    required property string deviceName
    required property bool incoming
    required property bool recording
    required property string title
    required property double total
    required property double done
    required property double progress
    required property double rate
    required property string status
    required property string reason
    required property string savedPath
    property var list: TransferList
    property bool motion: !Theme.reduceMotion

    readonly property bool showBar: status === "running" || status === "waiting" || status === "paused"
    readonly property real shown: Math.min(Math.max(progress, 0), 1)
    readonly property string statusText: Format.statusLine(status, incoming, deviceName, total, done, rate, reason)

    implicitHeight: texts.height + 20

    Row {
        x: 4
        y: 10
        width: row.width - 8
        spacing: 12

        Rectangle {
            id: badge
            width: 32
            height: 32
            radius: Theme.inkstone ? Theme.radiusSm : 16
            color: Theme.inkstone ? "transparent" : Theme.secondaryContainer
            border.width: Theme.inkstone ? 1 : 0
            border.color: Theme.outlineVariant
            Icon {
                anchors.centerIn: parent
                width: 18
                height: 18
                path: row.incoming ? (row.recording ? Icons.mic : Icons.folder) : Icons.send
                color: Theme.inkstone ? Theme.surfaceContent : Theme.secondaryContainerContent
            }
        }

        Column {
            id: texts
            width: Math.max(0, row.width - 8 - 32 - actions.width - 24)
            spacing: 2

            Item {
                width: parent.width
                height: titleText.height
                Txt {
                    id: titleText
                    objectName: "transferTitle"
                    width: parent.width - (percent.visible ? percent.width + 8 : 0)
                    role: "title"
                    size: 14
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    text: row.title
                }
                Txt {
                    id: percent
                    objectName: "transferPercent"
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    visible: row.showBar
                    role: "bodySmall"
                    weight: 600
                    color: row.status === "running" ? Theme.primary : Theme.surfaceContentVariant
                    text: qsTr("%1%").arg(Math.floor(row.shown * 100))
                }
            }

            Item {
                id: slot
                objectName: "transferBar"
                width: parent.width
                height: row.showBar ? 16 : 0
                opacity: row.showBar ? 1 : 0
                clip: true
                Accessible.role: Accessible.ProgressBar
                Accessible.name: row.title
                Accessible.description: percent.text
                Behavior on height { enabled: row.motion; NumberAnimation { duration: 220; easing.type: Easing.OutCubic } }
                Behavior on opacity { enabled: row.motion; NumberAnimation { duration: 180 } }

                Rectangle {
                    anchors.verticalCenter: parent.verticalCenter
                    width: parent.width
                    height: 6
                    radius: 3
                    color: Theme.surfaceContainerHighest
                    Rectangle {
                        width: parent.width * row.shown
                        height: parent.height
                        radius: 3
                        color: Theme.primary
                        opacity: row.status === "paused" ? 0.45 : (row.status === "waiting" ? 0.6 : 1)
                        Behavior on width { enabled: row.motion; NumberAnimation { duration: 180; easing.type: Easing.OutCubic } }
                    }
                }
            }

            Txt {
                objectName: "transferStatus"
                width: parent.width
                role: "bodySmall"
                elide: Text.ElideRight
                maximumLineCount: 1
                color: row.status === "failed" ? Theme.error : Theme.surfaceContentVariant
                text: row.statusText
                // A screen reader hears how the transfer stands, not only its name and percentage.
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }

        Row {
            id: actions
            anchors.verticalCenter: parent.verticalCenter
            spacing: 4

            Button {
                objectName: "acceptButton"
                visible: row.status === "requested" && typeof row.list.accept === "function"
                text: qsTr("Accept")
                size: "sm"
                onClicked: row.list.accept(row.transferId)
            }
            Button {
                objectName: "declineButton"
                visible: row.status === "requested"
                text: qsTr("Decline")
                variant: "outline"
                size: "sm"
                onClicked: row.list.cancel(row.transferId)
            }
            Button {
                objectName: "openButton"
                visible: row.status === "done" && row.incoming && row.savedPath !== ""
                text: qsTr("Open")
                variant: "text"
                size: "sm"
                onClicked: row.list.open(row.transferId)
            }
            IconButton {
                objectName: "showInFolderButton"
                visible: row.status === "done" && row.incoming && row.savedPath !== ""
                iconPath: Icons.folder
                label: qsTr("Show in folder")
                onClicked: row.list.showInFolder(row.transferId)
            }
            IconButton {
                objectName: "pauseButton"
                visible: row.status === "waiting" || row.status === "running"
                iconPath: Icons.pause
                label: qsTr("Pause")
                onClicked: row.list.pause(row.transferId)
            }
            IconButton {
                objectName: "resumeButton"
                visible: row.status === "paused"
                iconPath: Icons.play
                label: qsTr("Resume")
                onClicked: row.list.resume(row.transferId)
            }
            IconButton {
                objectName: "cancelButton"
                visible: row.status === "waiting" || row.status === "running" || row.status === "paused"
                iconPath: Icons.close
                label: qsTr("Cancel")
                onClicked: row.list.cancel(row.transferId)
            }
        }
    }
}
