import QtQuick
import app.vellumtide

// The Calls page: recent calls and the phone's contacts on the left, the call in progress, the picked contact
// and the dialler on the right. Calls and texts go through the phone; the call's sound stays on the phone.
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

    readonly property var callLog: parseList(PhoneCall.callLog)
    readonly property var contacts: parseList(PhoneCall.contacts)
    onCallLogChanged: console.info("calls shown:", callLog.length)
    readonly property string query: search.text.trim().toLocaleLowerCase()
    readonly property var shownCalls: query === "" ? callLog : callLog.filter(c =>
        ((c.name || "") + " " + c.number).toLocaleLowerCase().indexOf(query) >= 0)
    readonly property var shownContacts: query === "" ? contacts : contacts.filter(c =>
        (c.name + " " + (c.numbers || []).map(n => n.number + " " + (n.label || "")).join(" "))
            .toLocaleLowerCase().indexOf(query) >= 0)
    readonly property var dialMatchedContact: {
        const d = digits(dialInput.text)
        if (d.length < 3)
            return null
        for (const c of contacts)
            for (const n of (c.numbers || []))
                if (digits(n.number) === d)
                    return { name: c.name, label: n.label || "" }
        return null
    }
    readonly property bool phoneOffline: deviceId === ""
        || (PhoneCall.logStatus === "offline" && PhoneCall.contactsStatus === "offline"
            && callLog.length === 0 && contacts.length === 0)

    function parseList(text) {
        try {
            const v = JSON.parse(text)
            return Array.isArray(v) ? v : []
        } catch (e) {
            return []
        }
    }
    function digits(s) {
        const d = String(s || "").replace(/[^0-9]/g, "")
        return d.length > 9 ? d.slice(-9) : d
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
            dialInput.text = AppController.pendingDial
            AppController.pendingDial = ""
        }
    }
    function load() {
        if (active && deviceId !== "")
            PhoneCall.open(deviceId)
        consumePendingDial()
    }
    function hueOf(name) {
        let h = 0
        for (let i = 0; i < name.length; ++i)
            h = (h * 31 + name.charCodeAt(i)) % 360
        return h / 360
    }
    function sameDay(a, b) {
        return a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate()
    }
    function dayLabel(ms) {
        const date = new Date(ms)
        const today = new Date()
        const yesterday = new Date(today.getFullYear(), today.getMonth(), today.getDate() - 1)
        if (sameDay(date, today))
            return qsTr("Today")
        if (sameDay(date, yesterday))
            return qsTr("Yesterday")
        if (date.getFullYear() !== today.getFullYear())
            return date.toLocaleDateString(Qt.locale(), Locale.LongFormat)
        const pattern = Qt.locale().dateFormat(Locale.LongFormat)
            .replace(/\s*yyyy\s*(?:'年'|年)\s*|[,\s]+yyyy\b|\byyyy[,\s]+/g, "")
        return date.toLocaleDateString(Qt.locale(), pattern)
    }
    function shortTime(ms) {
        const date = new Date(ms)
        const now = new Date()
        const yesterday = new Date(now.getFullYear(), now.getMonth(), now.getDate() - 1)
        if (sameDay(date, now))
            return date.toLocaleTimeString(Qt.locale(), Locale.ShortFormat)
        if (sameDay(date, yesterday))
            return qsTr("Yesterday")
        if (now - date < 518400000)
            return date.toLocaleDateString(Qt.locale(), "ddd")
        return date.toLocaleDateString(Qt.locale(), Locale.ShortFormat)
    }
    function formatDuration(seconds) {
        if (!seconds || seconds <= 0)
            return ""
        const h = Math.floor(seconds / 3600)
        const m = Math.floor((seconds % 3600) / 60)
        const s = seconds % 60
        if (h > 0)
            return h + ":" + String(m).padStart(2, "0") + ":" + String(s).padStart(2, "0")
        if (m > 0)
            return m + ":" + String(s).padStart(2, "0")
        return qsTr("%1s").arg(s)
    }

    Component.onCompleted: load()
    onActiveChanged: if (active) load()
    onDeviceIdChanged: {
        selectedContact = null
        search.text = ""
        load()
    }
    Connections {
        target: AppController
        function onPendingDialChanged() { page.consumePendingDial() }
    }

    Shortcut {
        sequences: [StandardKey.Find]
        enabled: page.active && page.deviceId !== ""
        onActivated: search.forceActiveFocus()
    }
    Shortcut {
        sequence: "Esc"
        enabled: page.active && (page.selectedContact !== null || search.text !== "")
        onActivated: {
            if (search.text !== "")
                search.text = ""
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

        Item {
            id: header
            width: parent.width
            height: 56
            Segmented {
                anchors.left: parent.left
                anchors.leftMargin: 16
                anchors.verticalCenter: parent.verticalCenter
                options: [{ value: "recent", label: qsTr("Recent") }, { value: "contacts", label: qsTr("Contacts") }]
                value: page.tab
                onPicked: (value) => page.tab = value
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
                Accessible.name: page.tab === "recent" ? qsTr("Search calls") : qsTr("Search contacts")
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

        Item {
            id: tabArea
            anchors.top: searchBox.bottom
            anchors.topMargin: 8
            anchors.bottom: parent.bottom
            width: parent.width

            // Recent calls.
            Item {
                anchors.fill: parent
                visible: page.tab === "recent"
                Spinner {
                    anchors.centerIn: parent
                    visible: PhoneCall.logStatus === "loading" && page.callLog.length === 0
                }
                Column {
                    anchors.centerIn: parent
                    width: parent.width - 40
                    spacing: 10
                    visible: page.callLog.length === 0 && PhoneCall.logStatus !== "loading" && PhoneCall.logStatus !== "ready"
                    Icon { anchors.horizontalCenter: parent.horizontalCenter; width: 32; height: 32; stroke: 1.5; path: Icons.call; color: Theme.surfaceContentVariant }
                    Txt {
                        width: parent.width
                        role: "title"
                        size: 15
                        wrapMode: Text.WordWrap
                        horizontalAlignment: Text.AlignHCenter
                        text: PhoneCall.logStatus === "off" ? qsTr("Calls are off for %1").arg(page.deviceName)
                            : PhoneCall.logStatus === "unsupported" ? qsTr("Allow call log on %1").arg(page.deviceName)
                            : PhoneCall.logStatus === "offline" ? qsTr("%1 isn't connected").arg(page.deviceName)
                            : qsTr("Couldn't load recent calls")
                    }
                    Txt {
                        width: parent.width
                        role: "bodySmall"
                        muted: true
                        wrapMode: Text.WordWrap
                        horizontalAlignment: Text.AlignHCenter
                        text: PhoneCall.logStatus === "off" ? qsTr("Enable Calls in Settings.")
                            : PhoneCall.logStatus === "unsupported" ? qsTr("Grant call log permission on %1.").arg(page.deviceName)
                            : PhoneCall.logStatus === "offline" ? qsTr("Connect %1 to view recent calls.").arg(page.deviceName)
                            : qsTr("Unable to load call log.")
                    }
                    Button {
                        anchors.horizontalCenter: parent.horizontalCenter
                        visible: PhoneCall.logStatus === "failed"
                        variant: "tonal"
                        size: "sm"
                        text: qsTr("Try again")
                        onClicked: PhoneCall.refresh()
                    }
                }
                ListView {
                    id: recentList
                    objectName: "recentList"
                    anchors.fill: parent
                    clip: true
                    boundsBehavior: Flickable.StopAtBounds
                    visible: page.callLog.length > 0 || PhoneCall.logStatus === "ready"
                    // Set by hand, not bound: a new list (an older page added, a refresh) keeps the call at the
                    // top where it was instead of jumping back to the newest.
                    model: []
                    Component.onCompleted: model = page.shownCalls
                    Connections {
                        target: page
                        function onShownCallsChanged() { recentList.keepPlace(page.shownCalls) }
                    }
                    function keepPlace(rows) {
                        const top = count > 0 && !atYBeginning ? indexAt(0, contentY + 1) : -1
                        const topItem = top >= 0 ? itemAtIndex(top) : null
                        const offset = topItem ? contentY - topItem.y : 0
                        model = rows
                        if (top > 0 && top < rows.length) {
                            positionViewAtIndex(top, ListView.Beginning)
                            contentY += offset
                        }
                    }
                    delegate: CallRow {
                        required property var modelData
                        required property int index
                        width: recentList.width
                        entry: modelData
                        previous: index > 0 ? page.shownCalls[index - 1] : null
                    }
                    footer: Item {
                        width: recentList.width
                        height: PhoneCall.loadingOlder ? 44 : 0
                        Spinner { anchors.centerIn: parent; visible: PhoneCall.loadingOlder }
                    }
                    signal olderAsked()
                    function askOlderAtEnd() {
                        if (!atYEnd || !PhoneCall.moreLog || PhoneCall.loadingOlder || count === 0) return
                        olderAsked()
                        PhoneCall.loadOlder()
                    }
                    onAtYEndChanged: askOlderAtEnd()
                    // The user's own move is their retry of an older page that failed.
                    onMovementStarted: PhoneCall.retryOlder()
                    // Home and End jump to the newest and the oldest call held, a move of the user's as well; at
                    // the oldest end the page before it is asked for.
                    Keys.onPressed: (event) => {
                        if (event.key === Qt.Key_End) {
                            PhoneCall.retryOlder()
                            positionViewAtEnd()
                            // Already at the end, the view does not move: the ask is made here.
                            Qt.callLater(askOlderAtEnd)
                            event.accepted = true
                        } else if (event.key === Qt.Key_Home) {
                            positionViewAtBeginning()
                            event.accepted = true
                        }
                    }
                    // The end flag can stay set while a page's rows come in under a view that the wheel still moves,
                    // and then never changes again: a move or a new height at the end asks as well.
                    onContentYChanged: if (atYEnd) Qt.callLater(askOlderAtEnd)
                    onContentHeightChanged: if (atYEnd) Qt.callLater(askOlderAtEnd)
                    // Reaching the end while a page is still loading asks nothing; once it has been answered, a
                    // view still at the end (wheel input outrunning the page, a page that adds no shown rows) must
                    // ask again, or it stays there with older calls never fetched. The count of answers moves even
                    // when a page came back before the loading mark ever showed.
                    Connections {
                        target: PhoneCall
                        function onOlderAnsweredChanged() { Qt.callLater(recentList.askOlderAtEnd) }
                        function onMoreLogChanged() { if (PhoneCall.moreLog) Qt.callLater(recentList.askOlderAtEnd) }
                    }
                    Txt {
                        anchors.centerIn: parent
                        muted: true
                        visible: PhoneCall.logStatus === "ready" && page.shownCalls.length === 0
                        text: page.query !== "" ? qsTr("No calls match.") : qsTr("No recent calls.")
                    }
                }
            }

            // Contacts.
            Item {
                anchors.fill: parent
                visible: page.tab === "contacts"
                Spinner {
                    anchors.centerIn: parent
                    visible: PhoneCall.contactsStatus === "loading" && page.contacts.length === 0
                }
                Column {
                    anchors.centerIn: parent
                    width: parent.width - 40
                    spacing: 10
                    visible: page.contacts.length === 0 && PhoneCall.contactsStatus !== "loading" && PhoneCall.contactsStatus !== "ready"
                    Icon { anchors.horizontalCenter: parent.horizontalCenter; width: 32; height: 32; stroke: 1.5; path: Icons.person; color: Theme.surfaceContentVariant }
                    Txt {
                        width: parent.width
                        role: "title"
                        size: 15
                        wrapMode: Text.WordWrap
                        horizontalAlignment: Text.AlignHCenter
                        text: PhoneCall.contactsStatus === "off" ? qsTr("Contacts are off for %1").arg(page.deviceName)
                            : PhoneCall.contactsStatus === "unsupported" ? qsTr("Allow contacts on %1").arg(page.deviceName)
                            : PhoneCall.contactsStatus === "offline" ? qsTr("%1 isn't connected").arg(page.deviceName)
                            : qsTr("Couldn't load contacts")
                    }
                    Txt {
                        width: parent.width
                        role: "bodySmall"
                        muted: true
                        wrapMode: Text.WordWrap
                        horizontalAlignment: Text.AlignHCenter
                        text: PhoneCall.contactsStatus === "off" ? qsTr("Enable Contacts in Settings.")
                            : PhoneCall.contactsStatus === "unsupported" ? qsTr("Grant contacts permission on %1.").arg(page.deviceName)
                            : PhoneCall.contactsStatus === "offline" ? qsTr("Connect %1 to view contacts.").arg(page.deviceName)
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
                    visible: page.contacts.length > 0 || PhoneCall.contactsStatus === "ready"
                    model: page.shownContacts
                    delegate: ContactRow {
                        required property var modelData
                        required property int index
                        width: contactList.width
                        contact: modelData
                        previous: index > 0 ? page.shownContacts[index - 1] : null
                    }
                    Txt {
                        anchors.centerIn: parent
                        muted: true
                        visible: PhoneCall.contactsStatus === "ready" && page.shownContacts.length === 0
                        text: search.text !== "" ? qsTr("No contacts match.") : qsTr("No contacts on this phone.")
                    }
                }
            }
        }

        Rectangle {
            anchors.right: parent.right
            width: 1
            height: parent.height
            color: Theme.outlineVariant
        }
    }

    component CallRow: Item {
        id: row
        property var entry
        property var previous: null
        readonly property bool newDay: previous === null
            || new Date(previous.date).toDateString() !== new Date(entry.date).toDateString()
        readonly property bool missed: entry.direction === "missed"
        readonly property string displayName: entry.name ? entry.name : entry.number
        readonly property bool named: !!entry.name && !/^[\d+(#*]/.test(entry.name)
        readonly property string durText: page.formatDuration(entry.duration)
        readonly property string dirLabel: entry.direction === "missed" ? qsTr("Missed")
            : entry.direction === "outgoing" ? qsTr("Outgoing")
            : entry.direction === "rejected" ? qsTr("Declined") : qsTr("Incoming")
        function selectCall() { dialInput.text = entry.number }
        height: separator.height + 68
        activeFocusOnTab: true
        Accessible.role: Accessible.ListItem
        Accessible.name: displayName + ", " + dirLabel + ", " + page.shortTime(entry.date)
        Accessible.onPressAction: selectCall()
        Keys.onPressed: (event) => {
            if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter || event.key === Qt.Key_Space) {
                row.selectCall()
                event.accepted = true
            }
        }
        Item {
            id: separator
            width: parent.width
            height: row.newDay ? dayText.implicitHeight + 18 : 0
            visible: row.newDay
            Txt {
                id: dayText
                x: 20
                y: 10
                role: "label"
                muted: true
                text: page.dayLabel(row.entry.date)
            }
        }
        Item {
            id: body
            y: separator.height
            width: parent.width
            height: 68
            Rectangle {
                anchors.fill: parent
                anchors.leftMargin: 8
                anchors.rightMargin: 8
                radius: Theme.radiusLg
                color: hover.containsMouse ? Qt.rgba(Theme.surfaceContent.r, Theme.surfaceContent.g, Theme.surfaceContent.b, 0.06) : "transparent"
                border.width: Theme.focusVisible(row) ? 2 : 0
                border.color: Theme.primary
            }
            MouseArea {
                id: hover
                anchors.fill: parent
                hoverEnabled: true
                cursorShape: Qt.PointingHandCursor
                onClicked: {
                    // The keyboard follows the pointer, so Home and End work on the list clicked.
                    row.forceActiveFocus()
                    row.selectCall()
                }
            }
            Item {
                id: face
                x: 20
                anchors.verticalCenter: parent.verticalCenter
                width: 40
                height: 40
                RoundedImage {
                    objectName: "callPhoto"
                    anchors.fill: parent
                    radius: width / 2
                    source: row.entry.photo || ""
                    sourceSize: Qt.size(80, 80)
                    visible: (row.entry.photo || "") !== "" && status === Image.Ready
                }
                Avatar {
                    anchors.fill: parent
                    visible: (row.entry.photo || "") === ""
                    name: row.named ? row.displayName : ""
                    iconPath: row.named ? "" : Icons.person
                    hue: row.named ? page.hueOf(row.displayName) : -1
                    emphasized: row.missed
                }
            }
            Column {
                anchors.left: face.right
                anchors.leftMargin: 12
                anchors.right: actions.left
                anchors.rightMargin: 8
                anchors.verticalCenter: parent.verticalCenter
                spacing: 2
                Txt {
                    width: parent.width
                    elide: Text.ElideRight
                    weight: row.missed ? 650 : 500
                    color: row.missed ? Theme.error : Theme.surfaceContent
                    text: row.displayName
                }
                Row {
                    width: parent.width
                    spacing: 5
                    Icon {
                        id: directionIcon
                        width: 13
                        height: 13
                        stroke: 2
                        anchors.verticalCenter: parent.verticalCenter
                        path: row.missed ? Icons.callMissed : (row.entry.direction === "outgoing" ? Icons.callOutgoing : Icons.callIncoming)
                        color: row.missed ? Theme.error : Theme.surfaceContentVariant
                    }
                    // Within the column, which ends before the row's buttons.
                    Txt {
                        id: details
                        width: parent.width - directionIcon.width - parent.spacing
                        Accessible.role: Accessible.StaticText
                        Accessible.name: details.text
                        role: "bodySmall"
                        elide: Text.ElideRight
                        color: row.missed ? Theme.error : Theme.surfaceContentVariant
                        text: [row.dirLabel, row.durText, page.shortTime(row.entry.date)].filter(s => s !== "").join(" · ")
                    }
                }
            }
            Row {
                id: actions
                anchors.right: parent.right
                anchors.rightMargin: 14
                anchors.verticalCenter: parent.verticalCenter
                spacing: 2
                IconButton {
                    width: 34
                    height: 34
                    iconPath: Icons.messages
                    label: qsTr("Text %1").arg(row.displayName)
                    onClicked: page.startText(row.entry.number, row.entry.name || "")
                }
                IconButton {
                    width: 34
                    height: 34
                    iconPath: Icons.call
                    label: qsTr("Call %1").arg(row.displayName)
                    tonal: hover.containsMouse
                    enabled: PhoneCall.canDial && !PhoneCall.dialing && row.entry.number !== ""
                    onClicked: {
                        dialInput.text = row.entry.number
                        page.placeCall(row.entry.number)
                    }
                }
            }
        }
    }

    component ContactRow: Item {
        id: crow
        property var contact
        property var previous: null
        readonly property var primaryEntry: contact.numbers && contact.numbers.length > 0 ? contact.numbers[0] : null
        readonly property string primaryNumber: primaryEntry ? primaryEntry.number : ""
        readonly property string primaryLabel: primaryEntry && primaryEntry.label ? primaryEntry.label : ""
        readonly property bool selected: page.selectedContact !== null && page.selectedContact.id === contact.id
        readonly property bool showSection: page.query === "" && (previous === null || previous.starred !== contact.starred)
        function pickContact() {
            page.selectedContact = contact
            if (primaryNumber !== "")
                dialInput.text = primaryNumber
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
                    hue: page.hueOf(crow.contact.name)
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
                IconButton { width: 34; height: 34; iconPath: Icons.messages; label: qsTr("Text %1").arg(crow.contact.name); onClicked: page.startText(crow.primaryNumber, crow.contact.name) }
                IconButton {
                    width: 34
                    height: 34
                    iconPath: Icons.call
                    label: qsTr("Call %1").arg(crow.contact.name)
                    tonal: chover.containsMouse
                    enabled: PhoneCall.canDial && !PhoneCall.dialing
                    onClicked: {
                        dialInput.text = crow.primaryNumber
                        page.placeCall(crow.primaryNumber)
                    }
                }
            }
        }
    }

    // --- right pane: the call, the picked contact, the dialler ------------------------------------------------
    Flickable {
        id: rightPane
        visible: !page.phoneOffline
        anchors.left: leftPane.right
        anchors.right: parent.right
        height: page.height
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        contentHeight: Math.max(height, rightColumn.height + 2 * Theme.contentPadding)

        Column {
            id: rightColumn
            width: Math.min(380, rightPane.width - 2 * Theme.contentPadding)
            x: Math.max(Theme.contentPadding, (rightPane.width - width) / 2)
            y: Math.max(Theme.contentPadding, (rightPane.height - height) / 2)
            spacing: 16

            CallCard {
                width: parent.width
                visible: PhoneCall.active && PhoneCall.device === page.deviceId
            }

            Card {
                objectName: "contactCard"
                width: parent.width
                visible: page.selectedContact !== null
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
                            readonly property string photo: page.selectedContact ? (page.selectedContact.photo || "") : ""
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
                                name: page.selectedContact ? page.selectedContact.name : ""
                                hue: page.selectedContact ? page.hueOf(page.selectedContact.name) : -1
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
                            readonly property bool starred: !!page.selectedContact && !!page.selectedContact.starred
                            Txt {
                                width: Math.min(implicitWidth, pickedName.width - (pickedName.starred ? 20 : 0))
                                role: "title"
                                elide: Text.ElideRight
                                text: page.selectedContact ? page.selectedContact.name : ""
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
                            onClicked: page.selectedContact = null
                        }
                    }
                    Repeater {
                        model: page.selectedContact && page.selectedContact.numbers ? page.selectedContact.numbers : []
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
                                IconButton { width: 34; height: 34; iconPath: Icons.messages; label: qsTr("Text %1").arg(modelData.number); onClicked: page.startText(modelData.number, page.selectedContact.name) }
                                IconButton {
                                    width: 34
                                    height: 34
                                    iconPath: Icons.call
                                    tonal: true
                                    label: qsTr("Call %1").arg(modelData.number)
                                    enabled: PhoneCall.canDial && !PhoneCall.dialing
                                    onClicked: {
                                        dialInput.text = modelData.number
                                        page.placeCall(modelData.number)
                                    }
                                }
                            }
                        }
                    }
                }
            }

            Card {
                id: dialerCard
                objectName: "dialerCard"
                width: parent.width
                readonly property var dialFeature: AppController.capsRevision >= 0 && page.deviceId !== ""
                    ? AppController.featureState(page.deviceId, "calls.dial") : ({})
                Column {
                    width: parent.width
                    spacing: 14

                    Rectangle {
                        width: parent.width
                        height: dialMatch.visible ? 64 : 52
                        radius: Theme.inkstone ? Theme.radiusSm : Theme.radiusLg
                        color: Theme.inkstone ? "transparent" : (Theme.glass ? Theme.tileColor : Theme.surfaceContainerHighest)
                        border.width: dialInput.activeFocus ? 2 : ((Theme.inkstone || Theme.glass) ? 1 : 0)
                        border.color: dialInput.activeFocus ? Theme.primary : (Theme.glass ? Theme.cardBorder : Theme.outlineVariant)
                        Column {
                            anchors.left: parent.left
                            anchors.leftMargin: 16
                            anchors.right: backspaceButton.visible ? backspaceButton.left : parent.right
                            anchors.rightMargin: 8
                            anchors.verticalCenter: parent.verticalCenter
                            spacing: 2
                            TextInput {
                                id: dialInput
                                objectName: "dialInput"
                                width: parent.width
                                horizontalAlignment: TextInput.AlignHCenter
                                font.family: Theme.fontMono
                                font.pixelSize: 20
                                font.weight: 600
                                color: Theme.surfaceContent
                                selectionColor: Theme.primaryContainer
                                selectedTextColor: Theme.primaryContainerContent
                                clip: true
                                inputMethodHints: Qt.ImhDialableCharactersOnly
                                Accessible.name: qsTr("Phone number to call")
                                Keys.onReturnPressed: page.placeCall(text)
                                Keys.onEnterPressed: page.placeCall(text)
                                Txt {
                                    anchors.centerIn: parent
                                    visible: dialInput.text === ""
                                    muted: true
                                    text: qsTr("Enter a number")
                                }
                            }
                            Txt {
                                id: dialMatch
                                objectName: "dialMatch"
                                width: parent.width
                                horizontalAlignment: Text.AlignHCenter
                                role: "caption"
                                color: Theme.primary
                                elide: Text.ElideRight
                                visible: page.dialMatchedContact !== null
                                text: page.dialMatchedContact === null ? ""
                                    : page.dialMatchedContact.label !== "" ? page.dialMatchedContact.name + " · " + page.dialMatchedContact.label
                                    : page.dialMatchedContact.name
                            }
                        }
                        IconButton {
                            id: backspaceButton
                            anchors.right: parent.right
                            anchors.rightMargin: 6
                            anchors.verticalCenter: parent.verticalCenter
                            width: 36
                            height: 36
                            visible: dialInput.text !== ""
                            iconPath: Icons.backspace
                            label: qsTr("Backspace")
                            onClicked: dialInput.text = dialInput.text.slice(0, -1)
                        }
                    }

                    Grid {
                        objectName: "dialPad"
                        anchors.horizontalCenter: parent.horizontalCenter
                        columns: 3
                        columnSpacing: 12
                        rowSpacing: 10
                        Repeater {
                            model: [
                                { digit: "1", sub: "" }, { digit: "2", sub: "ABC" }, { digit: "3", sub: "DEF" },
                                { digit: "4", sub: "GHI" }, { digit: "5", sub: "JKL" }, { digit: "6", sub: "MNO" },
                                { digit: "7", sub: "PQRS" }, { digit: "8", sub: "TUV" }, { digit: "9", sub: "WXYZ" },
                                { digit: "*", sub: "" }, { digit: "0", sub: "+" }, { digit: "#", sub: "" }
                            ]
                            delegate: Rectangle {
                                id: pad
                                required property var modelData
                                objectName: "pad-" + modelData.digit
                                width: 84
                                height: 50
                                radius: Theme.pill(50)
                                color: padTap.pressed ? Theme.secondaryContainer
                                    : padTap.containsMouse ? Qt.rgba(Theme.surfaceContent.r, Theme.surfaceContent.g, Theme.surfaceContent.b, Theme.glass ? 0.14 : 0.08)
                                    : Theme.inkstone ? "transparent" : (Theme.glass ? Theme.tileColor : Theme.surfaceContainerHigh)
                                border.width: Theme.focusVisible(pad) ? 2 : ((Theme.inkstone || Theme.glass) ? 1 : 0)
                                border.color: Theme.focusVisible(pad) ? Theme.primary : (Theme.glass ? Theme.cardBorder : Theme.outlineVariant)
                                scale: padTap.pressed ? Theme.pressScale : 1
                                Behavior on scale {
                                    enabled: !Theme.reduceMotion
                                    SpringAnimation { spring: Theme.springSnappy; damping: Theme.dampingSnappy }
                                }
                                activeFocusOnTab: true
                                Accessible.role: Accessible.Button
                                Accessible.name: modelData.sub !== "" ? modelData.digit + " " + modelData.sub : modelData.digit
                                Accessible.onPressAction: tapDigit(modelData.digit)
                                function tapDigit(ch) {
                                    if (PhoneCall.active && PhoneCall.controls)
                                        PhoneCall.press(ch)
                                    else
                                        dialInput.text += ch
                                }
                                Keys.onPressed: (event) => {
                                    if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter || event.key === Qt.Key_Space) {
                                        pad.tapDigit(pad.modelData.digit)
                                        event.accepted = true
                                    }
                                }
                                Column {
                                    anchors.centerIn: parent
                                    spacing: -2
                                    Txt { anchors.horizontalCenter: parent.horizontalCenter; role: "title"; size: 18; text: pad.modelData.digit }
                                    Txt { anchors.horizontalCenter: parent.horizontalCenter; role: "caption"; size: 9; muted: true; visible: pad.modelData.sub !== ""; text: pad.modelData.sub }
                                }
                                MouseArea {
                                    id: padTap
                                    anchors.fill: parent
                                    hoverEnabled: true
                                    cursorShape: Qt.PointingHandCursor
                                    property bool held: false
                                    onPressed: held = false
                                    onPressAndHold: {
                                        held = true
                                        if (pad.modelData.digit === "0")
                                            pad.tapDigit("+")
                                    }
                                    onClicked: if (!held) pad.tapDigit(pad.modelData.digit)
                                }
                            }
                        }
                    }

                    Row {
                        anchors.horizontalCenter: parent.horizontalCenter
                        spacing: 14
                        Button {
                            anchors.verticalCenter: parent.verticalCenter
                            variant: "tonal"
                            iconPath: Icons.messages
                            text: qsTr("Text")
                            enabled: dialInput.text.trim() !== ""
                            onClicked: page.startText(dialInput.text, page.dialMatchedContact ? page.dialMatchedContact.name : "")
                        }
                        Button {
                            objectName: "placeCall"
                            anchors.verticalCenter: parent.verticalCenter
                            iconPath: Icons.call
                            text: PhoneCall.dialing ? qsTr("Calling…") : qsTr("Call")
                            enabled: dialInput.text.trim() !== "" && PhoneCall.canDial && !PhoneCall.dialing
                            onClicked: page.placeCall(dialInput.text)
                        }
                        IconButton {
                            anchors.verticalCenter: parent.verticalCenter
                            visible: dialInput.text !== ""
                            iconPath: Icons.close
                            label: qsTr("Clear number")
                            onClicked: dialInput.text = ""
                        }
                    }

                    Row {
                        id: simChoice
                        objectName: "simChoice"
                        readonly property var sims: page.parseList(PhoneCall.sims === "" ? "[]" : PhoneCall.sims)
                        anchors.horizontalCenter: parent.horizontalCenter
                        spacing: 10
                        visible: sims.length > 1 && PhoneCall.canDial
                        Txt { anchors.verticalCenter: parent.verticalCenter; muted: true; text: qsTr("Call with") }
                        Segmented {
                            anchors.verticalCenter: parent.verticalCenter
                            options: simChoice.sims.map(s => ({ value: s.id, label: s.label }))
                            value: PhoneCall.sim
                            onPicked: (value) => PhoneCall.chooseSim(value)
                        }
                    }

                    LockChip {
                        anchors.horizontalCenter: parent.horizontalCenter
                        feature: dialerCard.dialFeature
                        visible: !PhoneCall.canDial && label !== ""
                    }
                }
            }

            // The PC's own call audio over Bluetooth, where the platform offers it; hidden while nothing says so.
            Card {
                id: hfpBannerCard
                objectName: "hfpBannerCard"
                width: parent.width
                visible: !PhoneCall.active && PhoneCall.hfpDetail !== ""
                Column {
                    width: parent.width
                    spacing: 8
                    Row {
                        spacing: 8
                        Icon {
                            anchors.verticalCenter: parent.verticalCenter
                            width: 16
                            height: 16
                            path: Icons.speaker
                            color: PhoneCall.hfpConnected ? Theme.primary : Theme.surfaceContentVariant
                        }
                        Txt {
                            anchors.verticalCenter: parent.verticalCenter
                            role: "label"
                            text: PhoneCall.hfpConnected ? qsTr("PC call audio connected")
                                : PhoneCall.hfpAvailable ? qsTr("PC call audio ready") : qsTr("PC call audio (Bluetooth)")
                        }
                    }
                    Txt {
                        width: parent.width
                        role: "caption"
                        muted: true
                        wrapMode: Text.WordWrap
                        text: PhoneCall.hfpDetail
                    }
                    Button {
                        visible: !PhoneCall.hfpConnected
                        variant: "tonal"
                        size: "sm"
                        text: PhoneCall.hfpAvailable ? qsTr("Connect PC audio") : qsTr("Open Bluetooth settings")
                        onClicked: PhoneCall.hfpAvailable ? PhoneCall.connectPcAudio() : PhoneCall.openBluetoothSettings()
                    }
                }
            }
        }
    }

    Rectangle {
        anchors.fill: parent
        anchors.margins: 10
        radius: Theme.radiusLg
        color: "transparent"
        border.width: 2
        border.color: Theme.primary
        opacity: AppController.highlightTarget === "calls:main" ? 1 : 0
        visible: opacity > 0
        Behavior on opacity { NumberAnimation { duration: Theme.fadeFast } }
    }
}
