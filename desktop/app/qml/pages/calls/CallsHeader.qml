import QtQuick
import app.vellumtide

// The left pane's top: the Recent and Contacts tabs with a refresh button, and the search box over both lists.
Item {
    id: callsHeader

    required property Item host
    readonly property string searchText: search.text

    function focusSearch() { search.forceActiveFocus() }
    function clear() { search.text = "" }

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

    Rectangle {
        id: searchBox
        anchors.top: header.bottom
        x: 16
        width: parent.width - 32
        height: 38
        radius: Theme.inkstone ? Theme.radiusSm : height / 2
        color: Theme.inkstone ? "transparent" : (Theme.glass ? Theme.tileColor : Theme.surfaceContainerHighest)
        border.width: search.activeFocus ? 2 : ((Theme.glass || Theme.inkstone) ? 1 : 0)
        border.color: search.activeFocus ? Theme.primary : (Theme.glass ? Theme.cardBorder : Theme.outlineVariant)
        Icon {
            id: searchIcon
            x: 12
            anchors.verticalCenter: parent.verticalCenter
            width: 16
            height: 16
            path: Icons.search
            color: Theme.surfaceContentVariant
        }
        TextInput {
            id: search
            objectName: "callsSearch"
            anchors.left: searchIcon.right
            anchors.leftMargin: 8
            anchors.right: clearSearch.left
            anchors.verticalCenter: parent.verticalCenter
            clip: true
            font.family: Theme.fontUi
            font.pixelSize: 14
            color: Theme.surfaceContent
            selectionColor: Theme.primaryContainer
            selectedTextColor: Theme.primaryContainerContent
            Accessible.name: callsHeader.host.tab === "recent" ? qsTr("Search calls") : qsTr("Search contacts")
            Keys.onEscapePressed: (event) => {
                event.accepted = text !== ""
                text = ""
            }
            Txt {
                visible: search.text === ""
                anchors.verticalCenter: parent.verticalCenter
                muted: true
                text: search.Accessible.name
            }
        }
        IconButton {
            id: clearSearch
            anchors.right: parent.right
            anchors.rightMargin: 2
            anchors.verticalCenter: parent.verticalCenter
            width: 32
            height: 32
            visible: search.text !== ""
            iconPath: Icons.close
            label: qsTr("Clear search")
            onClicked: search.text = ""
        }
    }
}
