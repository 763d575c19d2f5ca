import QtQuick
import app.vellumtide

// The picked contact: photo or initial, name and star, and each number with Copy, Text and Call.
Card {
    id: card

    required property Item host
    readonly property var contact: host.selectedContact

    objectName: "contactCard"
    visible: contact !== null
    Column {
        width: parent.width
        spacing: 10
        Item {
            width: parent.width
            height: 44
            Item {
                id: pickedFace
                width: 40
                height: 40
                anchors.verticalCenter: parent.verticalCenter
                readonly property string photo: card.contact ? (card.contact.photo || "") : ""
                RoundedImage {
                    anchors.fill: parent
                    radius: width / 2
                    source: pickedFace.photo
                    sourceSize: Qt.size(80, 80)
                    visible: pickedFace.photo !== "" && status === Image.Ready
                }
                Avatar {
                    anchors.fill: parent
                    visible: pickedFace.photo === ""
                    name: card.contact ? card.contact.name : ""
                    hue: card.contact ? card.contact.hue : -1
                }
            }
            Row {
                id: pickedName
                anchors.left: pickedFace.right
                anchors.leftMargin: 12
                anchors.right: closeContact.left
                anchors.rightMargin: 8
                anchors.verticalCenter: parent.verticalCenter
                spacing: 6
                readonly property bool starred: !!card.contact && !!card.contact.starred
                Txt {
                    width: Math.min(implicitWidth, pickedName.width - (pickedName.starred ? 20 : 0))
                    role: "title"
                    elide: Text.ElideRight
                    text: card.contact ? card.contact.name : ""
                }
                Icon {
                    visible: pickedName.starred
                    width: 14
                    height: 14
                    anchors.verticalCenter: parent.verticalCenter
                    path: Icons.star
                    color: Theme.primary
                }
            }
            IconButton {
                id: closeContact
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                width: 32
                height: 32
                iconPath: Icons.close
                label: qsTr("Close contact")
                onClicked: card.host.selectedContact = null
            }
        }
        Repeater {
            model: card.contact && card.contact.numbers ? card.contact.numbers : []
            delegate: Item {
                required property var modelData
                width: parent.width
                height: 44
                Column {
                    anchors.left: parent.left
                    anchors.right: numberActions.left
                    anchors.rightMargin: 8
                    anchors.verticalCenter: parent.verticalCenter
                    Txt { width: parent.width; elide: Text.ElideRight; text: modelData.number }
                    Txt { width: parent.width; role: "caption"; muted: true; visible: !!modelData.label; text: modelData.label || "" }
                }
                Row {
                    id: numberActions
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 4
                    IconButton { width: 34; height: 34; iconPath: Icons.copy; label: qsTr("Copy number"); onClicked: PhoneCall.copy(modelData.number) }
                    IconButton { width: 34; height: 34; iconPath: Icons.messages; label: qsTr("Text %1").arg(modelData.number); onClicked: card.host.startText(modelData.number, card.contact.name) }
                    IconButton {
                        width: 34
                        height: 34
                        iconPath: Icons.call
                        tonal: true
                        label: qsTr("Call %1").arg(modelData.number)
                        enabled: PhoneCall.canDial && !PhoneCall.dialing
                        onClicked: {
                            card.host.fillDialler(modelData.number)
                            card.host.placeCall(modelData.number)
                        }
                    }
                }
            }
        }
    }
}
