import QtQuick
import app.vellumtide

// The left pane's top: the Recent and Contacts tabs with a refresh button, and the search box over both lists.
Item {
    id: callsHeader

    required property Item host
    readonly property string searchText: searchBox.text

    function focusSearch() { searchBox.focusInput() }
    function clear() { searchBox.text = "" }

    height: header.height + searchBox.height

    Item {
        id: header
        width: parent.width
        height: 56
        Segmented {
            anchors.left: parent.left
            anchors.leftMargin: 16
            anchors.verticalCenter: parent.verticalCenter
            options: [{ value: "recent", label: qsTr("Recent") }, { value: "contacts", label: qsTr("Contacts") }]
            value: callsHeader.host.tab
            onPicked: (value) => callsHeader.host.tab = value
        }
        IconButton {
            anchors.right: parent.right
            anchors.rightMargin: 10
            anchors.verticalCenter: parent.verticalCenter
            iconPath: Icons.refresh
            label: qsTr("Refresh")
            enabled: PhoneCall.logStatus !== "loading" && PhoneCall.contactsStatus !== "loading"
            onClicked: PhoneCall.refresh()
        }
    }

    SearchBox {
        id: searchBox
        anchors.top: header.bottom
        x: 16
        width: parent.width - 32
        inputName: "callsSearch"
        accessibleName: callsHeader.host.tab === "recent" ? qsTr("Search calls") : qsTr("Search contacts")
    }
}
