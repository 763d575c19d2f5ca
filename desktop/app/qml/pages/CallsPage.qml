import QtQuick
import app.vellumtide

// The Calls page: recent calls and the phone's contacts on the left, the call in progress, the picked contact
// and the dialler on the right. Calls and texts go through the phone; the call's sound stays on the phone.
// The sections are in calls/; they reach the page's state and actions through their `host`.
Item {
    id: page
    objectName: "callsPage"

    property bool active: false
    property string deviceId
    property string deviceName
    property string tab: "recent"
    property var selectedContact: null

    signal textRequested(string number, string name)

    visible: active

    readonly property var callLog: PhoneCall.callLog
    readonly property var contacts: PhoneCall.contacts
    onCallLogChanged: console.info("calls shown:", callLog.length)
    readonly property string searchText: header.searchText
    readonly property string query: searchText.trim().toLocaleLowerCase()
    readonly property var shownCalls: query === "" ? callLog : callLog.filter(c =>
        ((c.name || "") + " " + c.number).toLocaleLowerCase().indexOf(query) >= 0)
    readonly property var shownContacts: query === "" ? contacts : contacts.filter(c =>
        (c.name + " " + (c.numbers || []).map(n => n.number + " " + (n.label || "")).join(" "))
            .toLocaleLowerCase().indexOf(query) >= 0)
    readonly property bool phoneOffline: deviceId === ""
        || (PhoneCall.logStatus === "offline" && PhoneCall.contactsStatus === "offline"
            && callLog.length === 0 && contacts.length === 0)

    function fillDialler(number) {
        rightPane.dialled = number
    }
    function placeCall(number) {
        const n = String(number || "").trim()
        if (n === "" || !PhoneCall.canDial || PhoneCall.dialing)
            return
        PhoneCall.dial(n)
    }
    function startText(number, name) {
        const n = String(number || "").trim()
        if (n !== "")
            page.textRequested(n, name || "")
    }
    function consumePendingDial() {
        if (AppController.pendingDial !== "") {
            fillDialler(AppController.pendingDial)
            AppController.pendingDial = ""
        }
    }
    function load() {
        if (active && deviceId !== "")
            PhoneCall.open(deviceId)
        consumePendingDial()
    }

    Component.onCompleted: load()
    onActiveChanged: if (active) load()
    onDeviceIdChanged: {
        selectedContact = null
        header.clear()
        load()
    }
    Connections {
        target: AppController
        function onPendingDialChanged() { page.consumePendingDial() }
    }

    Shortcut {
        sequences: [StandardKey.Find]
        enabled: page.active && page.deviceId !== ""
        onActivated: header.focusSearch()
    }
    Shortcut {
        sequence: "Esc"
        enabled: page.active && (page.selectedContact !== null || page.searchText !== "")
        onActivated: {
            if (page.searchText !== "")
                header.clear()
            else
                page.selectedContact = null
        }
    }

    // No phone to reach and nothing held: one notice instead of both panes.
    Column {
        objectName: "callsOffline"
        visible: page.phoneOffline
        anchors.centerIn: parent
        width: Math.min(page.width - 2 * Theme.contentPadding, 420)
        spacing: 12
        Icon {
            anchors.horizontalCenter: parent.horizontalCenter
            width: 40
            height: 40
            stroke: 1.5
            path: Icons.call
            color: Theme.surfaceContentVariant
        }
        Txt {
            width: parent.width
            role: "title"
            horizontalAlignment: Text.AlignHCenter
            elide: Text.ElideRight
            text: page.deviceId === "" ? qsTr("Call from your PC") : qsTr("%1 isn't connected").arg(page.deviceName)
        }
        Txt {
            width: parent.width
            muted: true
            wrapMode: Text.WordWrap
            horizontalAlignment: Text.AlignHCenter
            text: page.deviceId === "" ? qsTr("Pair your phone to view calls and contacts.")
                                       : qsTr("Connect %1 to view calls and contacts.").arg(page.deviceName)
        }
    }

    // --- left pane: recent calls and contacts ---------------------------------------------------------------
    Item {
        id: leftPane
        visible: !page.phoneOffline
        width: Math.min(370, Math.max(280, 0.36 * page.width))
        height: page.height

        CallsHeader {
            id: header
            host: page
            width: parent.width
        }

        Item {
            id: tabArea
            anchors.top: header.bottom
            anchors.topMargin: 8
            anchors.bottom: parent.bottom
            width: parent.width

            RecentCalls {
                host: page
                anchors.fill: parent
            }
            ContactsList {
                host: page
                anchors.fill: parent
            }
        }

        Rectangle {
            anchors.right: parent.right
            width: 1
            height: parent.height
            color: Theme.outlineVariant
        }
    }

    // --- right pane: the call, the picked contact, the dialler ------------------------------------------------
    CallPane {
        id: rightPane
        host: page
        visible: !page.phoneOffline
        anchors.left: leftPane.right
        anchors.right: parent.right
        height: page.height
    }

    Rectangle {
        anchors.fill: parent
        anchors.margins: 10
        radius: Theme.radiusLg
        color: "transparent"
        border.width: 2
        border.color: Theme.primary
        opacity: Guide.highlightTarget === "calls:main" ? 1 : 0
        visible: opacity > 0
        Behavior on opacity { NumberAnimation { duration: Theme.fadeFast } }
    }
}
