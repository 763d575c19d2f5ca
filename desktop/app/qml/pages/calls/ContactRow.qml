import QtQuick
import app.vellumtide

// One of the phone's contacts: a Favorites or Contacts line where starred ones end, the photo or initial, the
// name, the first number with its label and how many more, and Text and Call buttons. Picking it opens the
// contact's card and puts its first number in the dialler.
Item {
    id: crow
    required property Item host
    property var contact
    property var previous: null
    readonly property var primaryEntry: contact.numbers && contact.numbers.length > 0 ? contact.numbers[0] : null
    readonly property string primaryNumber: primaryEntry ? primaryEntry.number : ""
    readonly property string primaryLabel: primaryEntry && primaryEntry.label ? primaryEntry.label : ""
    readonly property bool selected: host.selectedContact !== null && host.selectedContact.id === contact.id
    readonly property bool showSection: host.query === "" && (previous === null || previous.starred !== contact.starred)
    function pickContact() {
        host.selectedContact = contact
        if (primaryNumber !== "")
            host.fillDialler(primaryNumber)
    }
    height: showSection ? 96 : 68
    activeFocusOnTab: true
    Accessible.role: Accessible.ListItem
    Accessible.name: contact.name + (primaryNumber !== "" ? ", " + primaryNumber : "")
    Accessible.onPressAction: pickContact()
    Keys.onPressed: (event) => {
        if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter || event.key === Qt.Key_Space) {
            crow.pickContact()
            event.accepted = true
        }
    }
    Row {
        x: 20
        height: crow.showSection ? 28 : 0
        visible: crow.showSection
        spacing: 6
        Icon { visible: crow.contact.starred; width: 13; height: 13; anchors.verticalCenter: parent.verticalCenter; path: Icons.star; color: Theme.primary }
        Txt { anchors.verticalCenter: parent.verticalCenter; role: "label"; muted: true; text: crow.contact.starred ? qsTr("Favorites") : qsTr("Contacts") }
    }
    Item {
        y: crow.showSection ? 28 : 0
        width: parent.width
        height: 68
        Rectangle {
            anchors.fill: parent
            anchors.leftMargin: 8
            anchors.rightMargin: 8
            radius: Theme.radiusLg
            color: crow.selected ? Theme.secondaryContainer : (chover.containsMouse ? Qt.rgba(Theme.surfaceContent.r, Theme.surfaceContent.g, Theme.surfaceContent.b, 0.06) : "transparent")
            border.width: Theme.focusVisible(crow) ? 2 : 0
            border.color: Theme.primary
        }
        MouseArea {
            id: chover
            anchors.fill: parent
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            onClicked: crow.pickContact()
        }
        Item {
            id: cface
            x: 20
            anchors.verticalCenter: parent.verticalCenter
            width: 40
            height: 40
            RoundedImage {
                objectName: "contactPhoto"
                anchors.fill: parent
                radius: width / 2
                source: crow.contact.photo || ""
                sourceSize: Qt.size(80, 80)
                visible: (crow.contact.photo || "") !== "" && status === Image.Ready
            }
            Avatar {
                anchors.fill: parent
                visible: (crow.contact.photo || "") === ""
                name: crow.contact.name
                hue: crow.contact.hue
                emphasized: crow.contact.starred
            }
        }
        Column {
            anchors.left: cface.right
            anchors.leftMargin: 12
            anchors.right: cactions.left
            anchors.rightMargin: 8
            anchors.verticalCenter: parent.verticalCenter
            spacing: 2
            Row {
                id: nameRow
                width: parent.width
                spacing: 6
                Txt {
                    width: Math.min(implicitWidth, nameRow.width - (crow.contact.starred ? 20 : 0))
                    weight: 500
                    elide: Text.ElideRight
                    text: crow.contact.name
                }
                Icon {
                    visible: !!crow.contact.starred
                    width: 13
                    height: 13
                    anchors.verticalCenter: parent.verticalCenter
                    path: Icons.star
                    color: Theme.primary
                }
            }
            Txt {
                objectName: "contactDetail"
                width: parent.width
                role: "bodySmall"
                muted: true
                elide: Text.ElideRight
                text: {
                    const parts = []
                    if (crow.primaryLabel !== "") parts.push(crow.primaryLabel)
                    if (crow.primaryNumber !== "") parts.push(crow.primaryNumber)
                    const n = crow.contact.numbers ? crow.contact.numbers.length : 0
                    if (n > 1) parts.push(qsTr("+%1 more").arg(n - 1))
                    return parts.join(" · ")
                }
            }
        }
        Row {
            id: cactions
            anchors.right: parent.right
            anchors.rightMargin: 14
            anchors.verticalCenter: parent.verticalCenter
            spacing: 2
            visible: crow.primaryNumber !== ""
            IconButton { width: 34; height: 34; iconPath: Icons.messages; label: qsTr("Text %1").arg(crow.contact.name); onClicked: crow.host.startText(crow.primaryNumber, crow.contact.name) }
            IconButton {
                width: 34
                height: 34
                iconPath: Icons.call
                label: qsTr("Call %1").arg(crow.contact.name)
                tonal: chover.containsMouse
                enabled: PhoneCall.canDial && !PhoneCall.dialing
                onClicked: {
                    crow.host.fillDialler(crow.primaryNumber)
                    crow.host.placeCall(crow.primaryNumber)
                }
            }
        }
    }
}
