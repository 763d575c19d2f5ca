import QtQuick
import app.vellumtide

// "LocalSend nearby": the devices on this network that run LocalSend, each with a button that sends files
// to it. Shown by the home page only while LocalSend is on and at least one device is listed.
Card {
    id: card

    property var peers: []
    property var localsend: LocalSend
    // Rows made at most: a network full of announcing devices costs the window this many, not hundreds.
    readonly property int shownLimit: 8
    readonly property var shownPeers: peers.length > shownLimit ? peers.slice(0, shownLimit) : peers
    // Asked to pick files for the device with this id.
    signal sendRequested(string peerId)

    objectName: "localsendCard"

    Column {
        width: parent.width
        spacing: 10

        Item {
            width: parent.width
            height: Math.max(headerRow.implicitHeight, refresh.implicitHeight)
            Row {
                id: headerRow
                anchors.verticalCenter: parent.verticalCenter
                spacing: 8
                StatusDot {
                    objectName: "localsendReceivingDot"
                    anchors.verticalCenter: parent.verticalCenter
                    online: card.localsend.localsendReceiving === true
                }
                Txt {
                    objectName: "localsendHeader"
                    anchors.verticalCenter: parent.verticalCenter
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                    role: "label"
                    muted: true
                    text: qsTr("LocalSend nearby · %1").arg(card.peers.length)
                }
            }
            Button {
                id: refresh
                objectName: "localsendRefresh"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                text: qsTr("Refresh")
                variant: "text"
                size: "sm"
                onClicked: card.localsend.refreshLocalsend()
            }
        }

        Repeater {
            model: card.shownPeers
            delegate: Item {
                id: row
                required property var modelData
                readonly property bool handheld: modelData.deviceType === "mobile" || modelData.deviceType === "tablet"
                readonly property string second: [modelData.deviceModel || "", modelData.ip || ""]
                    .filter(s => s !== "").join(" · ")
                objectName: "localsendPeer"
                width: card.width - 2 * card.padding
                height: Math.max(36, texts.implicitHeight + 8)

                Rectangle {
                    id: avatar
                    anchors.verticalCenter: parent.verticalCenter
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
                        path: row.handheld ? Icons.phone : Icons.laptop
                        color: Theme.inkstone ? Theme.surfaceContent : Theme.secondaryContainerContent
                    }
                }
                Column {
                    id: texts
                    anchors.left: avatar.right
                    anchors.leftMargin: 12
                    anchors.verticalCenter: parent.verticalCenter
                    width: row.width - avatar.width - send.width - 24
                    spacing: 2
                    Txt {
                        width: parent.width
                        role: "title"
                        size: 14
                        elide: Text.ElideRight
                        text: row.modelData.alias || qsTr("Nearby device")
                    }
                    Txt {
                        width: parent.width
                        role: "bodySmall"
                        muted: true
                        elide: Text.ElideRight
                        text: row.second
                    }
                }
                Button {
                    id: send
                    objectName: "localsendSend"
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    text: qsTr("Send files")
                    variant: "tonal"
                    size: "sm"
                    iconPath: Icons.send
                    Accessible.name: qsTr("Send files to %1").arg(row.modelData.alias || qsTr("Nearby device"))
                    onClicked: card.sendRequested(row.modelData.id)
                }
            }
        }
        Txt {
            objectName: "localsendMore"
            visible: card.peers.length > card.shownLimit
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            width: parent.width
            role: "bodySmall"
            muted: true
            text: qsTr("%1 more nearby").arg(card.peers.length - card.shownLimit)
        }
    }
}
