import QtQuick
import app.vellumtide

// The contacts tab: a spinner while the contacts load, a notice when they are off, not allowed or
// unreachable, else the list, favorites first.
Item {
    id: tab
    required property Item host

    visible: host.tab === "contacts"
    Spinner {
        anchors.centerIn: parent
        visible: PhoneCall.contactsStatus === "loading" && tab.host.contacts.length === 0
    }
    Column {
        anchors.centerIn: parent
        width: parent.width - 40
        spacing: 10
        visible: tab.host.contacts.length === 0 && PhoneCall.contactsStatus !== "loading" && PhoneCall.contactsStatus !== "ready"
        Icon { anchors.horizontalCenter: parent.horizontalCenter; width: 32; height: 32; stroke: 1.5; path: Icons.person; color: Theme.surfaceContentVariant }
        Txt {
            width: parent.width
            role: "title"
            size: 15
            wrapMode: Text.WordWrap
            horizontalAlignment: Text.AlignHCenter
            text: PhoneCall.contactsStatus === "off" ? qsTr("Contacts are off for %1").arg(tab.host.deviceName)
                : PhoneCall.contactsStatus === "unsupported" ? qsTr("Allow contacts on %1").arg(tab.host.deviceName)
                : PhoneCall.contactsStatus === "offline" ? qsTr("%1 isn't connected").arg(tab.host.deviceName)
                : qsTr("Couldn't load contacts")
        }
        Txt {
            width: parent.width
            role: "bodySmall"
            muted: true
            wrapMode: Text.WordWrap
            horizontalAlignment: Text.AlignHCenter
            text: PhoneCall.contactsStatus === "off" ? qsTr("Enable Contacts in Settings.")
                : PhoneCall.contactsStatus === "unsupported" ? qsTr("Grant contacts permission on %1.").arg(tab.host.deviceName)
                : PhoneCall.contactsStatus === "offline" ? qsTr("Connect %1 to view contacts.").arg(tab.host.deviceName)
                : qsTr("Unable to load contacts.")
        }
        Button {
            anchors.horizontalCenter: parent.horizontalCenter
            visible: PhoneCall.contactsStatus === "failed"
            variant: "tonal"
            size: "sm"
            text: qsTr("Try again")
            onClicked: PhoneCall.refresh()
        }
    }
    ListView {
        id: contactList
        objectName: "contactList"
        anchors.fill: parent
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        visible: tab.host.contacts.length > 0 || PhoneCall.contactsStatus === "ready"
        model: tab.host.shownContacts
        delegate: ContactRow {
            required property var modelData
            required property int index
            host: tab.host
            width: contactList.width
            contact: modelData
            previous: index > 0 ? tab.host.shownContacts[index - 1] : null
        }
        Txt {
            anchors.centerIn: parent
            muted: true
            visible: PhoneCall.contactsStatus === "ready" && tab.host.shownContacts.length === 0
            text: tab.host.searchText !== "" ? qsTr("No contacts match.") : qsTr("No contacts on this phone.")
        }
    }
}
