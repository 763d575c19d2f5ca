import QtQuick
import QtQuick.Dialogs
import app.vellumtide

// The phone's text conversations: the list on the left, the open conversation (or a new message) on the
// right, and the composer that sends through the phone. Everything a phone sent is shown as plain text.
Item {
    id: page

    property bool active: true
    property string deviceId
    property string deviceName

    property bool composing: false
    property var drafts: ({})
    property string draftKey

    readonly property var threads: parse(Messages.threads)
    readonly property var messages: parse(Messages.messages)
    readonly property var availableApps: parse(Messages.availableApps)
    readonly property var openThread: {
        for (let i = 0; i < threads.length; ++i) {
            if (threads[i].id === Messages.thread)
                return threads[i]
        }
        return null
    }
    readonly property bool ready: Messages.status === "ready"
    readonly property bool listShown: threads.length > 0 || Messages.hasChatThreads || (ready && deviceId !== "")

    visible: active

    function parse(text) {
        try {
            const value = JSON.parse(text)
            return Array.isArray(value) ? value : []
        } catch (e) {
            return []
        }
    }

    function load() {
        if (!active || deviceId === "")
            return
        Messages.open(deviceId)
        applyComposeTarget()
    }
    function closeChat() {
        Messages.closeThread()
        composing = false
        conversation.toText = ""
    }
    function applyComposeTarget() {
        if (Messages.composeTo !== "") {
            composing = true
            conversation.toText = Messages.composeTo
            Qt.callLater(conversation.focusText)
        } else if (Messages.thread !== "") {
            composing = false
        }
    }
    function switchDraft() {
        const key = deviceId + "|" + Messages.thread
        if (key === draftKey)
            return
        const next = Object.assign({}, drafts)
        if (draftKey !== "") {
            if (conversation.draftText !== "")
                next[draftKey] = conversation.draftText
            else
                delete next[draftKey]
        }
        drafts = next
        draftKey = key
        conversation.draftText = next[key] !== undefined ? next[key] : ""
    }
    function forgetDraft() {
        const next = Object.assign({}, drafts)
        delete next[draftKey]
        drafts = next
    }
    function startNew() {
        console.info("composing a new message")
        Messages.closeThread()
        composing = true
        conversation.toText = ""
        conversation.focusTo()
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
    function dayLabel(ms, nowMs) {
        const date = new Date(ms)
        const today = nowMs === undefined ? new Date() : new Date(nowMs)
        const yesterday = new Date(today.getFullYear(), today.getMonth(), today.getDate() - 1)
        if (sameDay(date, today))
            return qsTr("Today")
        if (sameDay(date, yesterday))
            return qsTr("Yesterday")
        const locale = Qt.locale()
        if (date.getFullYear() !== today.getFullYear())
            return date.toLocaleDateString(locale, Locale.LongFormat)
        return date.toLocaleDateString(locale, yearless(locale.dateFormat(Locale.LongFormat)))
    }
    // A long date pattern without its four-letter year (and the separators or 年 that go with it).
    function yearless(pattern) {
        return pattern.replace(/\s*yyyy\s*(?:'年'|年)\s*|[,\s]+yyyy\b|\byyyy[,\s]+/g, "")
    }
    function shortTime(ms, nowMs) {
        const date = new Date(ms)
        const now = nowMs === undefined ? new Date() : new Date(nowMs)
        const yesterday = new Date(now.getFullYear(), now.getMonth(), now.getDate() - 1)
        const locale = Qt.locale()
        if (sameDay(date, now))
            return date.toLocaleTimeString(locale, Locale.ShortFormat)
        if (sameDay(date, yesterday))
            return qsTr("Yesterday")
        if (now.getTime() - date.getTime() < 518400000)
            return date.toLocaleDateString(locale, "ddd")
        return date.toLocaleDateString(locale, Locale.ShortFormat)
    }

    onThreadsChanged: console.info("conversations shown:", threads.length)
    onMessagesChanged: console.info("conversation shown:", messages.length,
                                    messages.length > 0 ? (messages[messages.length - 1].status || "-") : "-")
    onDeviceIdChanged: {
        composing = false
        switchDraft()
        load()
    }
    onActiveChanged: active ? load() : closeChat()
    Component.onCompleted: load()
    Component.onDestruction: Messages.closeThread()

    Connections {
        target: Messages
        function onComposeToChanged() { page.applyComposeTarget() }
        function onThreadChanged() {
            console.info("conversation opened:", Messages.thread)
            page.switchDraft()
            if (Messages.thread !== "") {
                page.composing = false
                Qt.callLater(conversation.focusText)
            }
        }
    }

    Shortcut {
        sequence: "Esc"
        enabled: page.active && (page.openThread !== null || page.composing)
        onActivated: page.closeChat()
    }
    Shortcut {
        sequences: [StandardKey.Find]
        enabled: page.active && page.ready
        onActivated: list.focusSearch()
    }
    Shortcut {
        sequences: [StandardKey.New]
        enabled: page.active && page.ready
        onActivated: page.startNew()
    }

    Column {
        objectName: "messagesUnavailable"
        anchors.centerIn: parent
        width: Math.min(420, page.width - 2 * Theme.contentPadding)
        spacing: 12
        visible: !page.listShown && (page.deviceId === "" || Messages.status !== "loading")

        readonly property string kind: page.deviceId === "" ? "none" : Messages.status

        Icon {
            anchors.horizontalCenter: parent.horizontalCenter
            width: 40
            height: 40
            stroke: 1.5
            path: Icons.messages
            color: Theme.surfaceContentVariant
        }
        Txt {
            objectName: "unavailableTitle"
            width: parent.width
            role: "title"
            horizontalAlignment: Text.AlignHCenter
            text: {
                switch (parent.kind) {
                case "none": return qsTr("Text from your PC")
                case "offline": return qsTr("%1 isn't connected").arg(page.deviceName)
                case "off": return qsTr("Messages are off for %1").arg(page.deviceName)
                case "unsupported": return qsTr("Allow texting on %1").arg(page.deviceName)
                default: return qsTr("Couldn't load messages")
                }
            }
        }
        Txt {
            width: parent.width
            muted: true
            wrapMode: Text.WordWrap
            horizontalAlignment: Text.AlignHCenter
            text: {
                switch (parent.kind) {
                case "none": return qsTr("Pair your phone to read and send texts.")
                case "offline": return qsTr("Connect %1 to view messages.").arg(page.deviceName)
                case "off": return qsTr("Enable Messages in Settings.")
                case "unsupported": return qsTr("Grant SMS permission on %1.").arg(page.deviceName)
                default: return qsTr("Unable to load messages.")
                }
            }
        }
        Button {
            anchors.horizontalCenter: parent.horizontalCenter
            variant: "tonal"
            text: qsTr("Try again")
            visible: page.deviceId !== "" && Messages.status === "failed"
            onClicked: page.load()
        }
    }

    Spinner {
        anchors.centerIn: parent
        visible: Messages.status === "loading" && page.threads.length === 0 && !Messages.hasChatThreads
    }

    ConversationList {
        id: list

        host: page
        anchors.left: parent.left
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        width: Math.max(240, Math.min(340, page.width * 0.38))
        visible: page.listShown
    }

    ConversationView {
        id: conversation

        host: page
        anchors.left: list.right
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        visible: page.listShown
    }
}
