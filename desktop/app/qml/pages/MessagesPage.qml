import QtQuick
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

    readonly property var threads: Messages.threads
    readonly property var messages: Messages.messages
    readonly property var availableApps: Messages.availableApps
    readonly property var contacts: PhoneCall.contacts
    readonly property string query: list.searchText.trim().toLocaleLowerCase()
    readonly property var shownThreads: query === "" ? threads
                                                     : threads.filter(t => threadSearchText(t).indexOf(query) >= 0)
    readonly property string recipientQuery: conversation.toText.trim().toLocaleLowerCase()
    readonly property var recipientMatches: composing ? matchRecipients(contacts, conversation.toText) : []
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

    function load() {
        if (!active || deviceId === "")
            return
        Messages.open(deviceId)
        PhoneCall.ensureContacts(deviceId)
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

    // What the conversation search looks in. Text conversations carry the app name "SMS", so "sms" finds
    // them all, and part of a chat app's name finds that app's conversations.
    function threadSearchText(thread) {
        return (thread.title + " " + thread.addresses + " " + (thread.appName || "") + " "
                + (thread.lastSender || "") + " " + thread.snippet).toLocaleLowerCase()
    }
    // A conversation's avatar without a picture: a title that begins like a number or a service code is no
    // name, so it gets the person icon rather than a digit or a sign as its letter.
    function threadFace(thread) {
        if (thread.group)
            return { name: "", iconPath: Icons.messages, hue: -1 }
        if (/^[\d+(#*]/.test(thread.title))
            return { name: "", iconPath: Icons.person, hue: -1 }
        return { name: thread.title, iconPath: "", hue: hueOf(thread.title) }
    }
    // A group chat's latest message names its sender, unless the app already wrote "sender:" in front.
    function threadSnippet(thread) {
        const text = thread.snippet || ""
        const sender = thread.lastSender || ""
        if (thread.isChat && thread.group && sender !== "" && !text.startsWith(sender + ":"))
            return sender + ": " + text
        return text
    }

    // Up to six numbers of the phone's contacts whose "name number label" holds what was typed, in contact
    // order; the number already in the field is not offered again.
    function matchRecipients(people, typed) {
        const exact = typed.trim()
        const query = exact.toLocaleLowerCase()
        const found = []
        if (query === "")
            return found
        for (let i = 0; i < people.length && found.length < 6; ++i) {
            const person = people[i]
            const numbers = Array.isArray(person.numbers) ? person.numbers : []
            for (let k = 0; k < numbers.length && found.length < 6; ++k) {
                const number = numbers[k].number || ""
                const label = numbers[k].label || ""
                if (number === exact)
                    continue
                const text = ((person.name || "") + " " + number + " " + label).toLocaleLowerCase()
                if (text.indexOf(query) >= 0)
                    found.push({ name: person.name || "", number: number, label: label, photo: person.photo || "" })
            }
        }
        return found
    }
    // What Return in the "To" field (and sending) makes of a name: the first suggestion's number. Anything with
    // a digit is taken as typed.
    function resolvedRecipient(typed) {
        if (!/[0-9]/.test(typed) && recipientMatches.length > 0)
            return recipientMatches[0].number
        return typed
    }

    // How many texts a message takes: 160 characters in one (153 a part when split) while every character is
    // in the phone network's basic alphabet, else 70 (67 a part). Length is counted in UTF-16 units.
    function isGsm(text) {
        const extra = "£¥èéùìòÇØøÅåΔ_ΦΓΛΩΠΨΣΘΞÆæßÉÄÖÑÜ§¿äöñüà€"
        for (let i = 0; i < text.length; ++i) {
            const c = text.charCodeAt(i)
            if (c === 10 || c === 13 || (c >= 0x20 && c <= 0x7e))
                continue
            if (extra.indexOf(text.charAt(i)) < 0)
                return false
        }
        return true
    }
    function smsCount(text) {
        const gsm = isGsm(text)
        const single = gsm ? 160 : 70
        const part = gsm ? 153 : 67
        return text.length <= single ? 1 : Math.ceil(text.length / part)
    }

    // The first three web addresses in a message, in order, for its link buttons (a text full of addresses
    // must not fill the view with buttons): from "http://" or "https://" at a word boundary to the last
    // character before white space or "<" that is not closing punctuation. The text itself stays plain: a
    // phone's text is never read as markup.
    function links(text) {
        const found = []
        const pattern = /\b(https?:\/\/[^\s<]+[^\s<.,;:!?)\]'"])/g
        let match
        while (found.length < 3 && (match = pattern.exec(text)) !== null)
            found.push(match[1])
        return found
    }
    // A link button's words: the address without its scheme and "www.", shortened to the host when longer.
    function linkLabel(url) {
        const rest = url.replace(/^https?:\/\//, "").replace(/^www\./, "")
        if (rest.length <= 32)
            return rest
        const slash = rest.indexOf("/")
        const host = slash >= 0 ? rest.substring(0, slash) : rest
        return host.length <= 32 ? host + "/…" : host.substring(0, 31) + "…"
    }

    // A bubble's picture at a readable size.
    function openImagePreview(url) {
        previewSheet.openFor(url)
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
    onRecipientMatchesChanged: console.info("recipient suggestions:", recipientMatches.length)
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

    // With the picture preview open, Escape closes the preview only (the sheet's own shortcut).
    Shortcut {
        sequence: "Esc"
        enabled: page.active && (page.openThread !== null || page.composing) && !previewSheet.opened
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
        width: Math.max(260, Math.min(340, page.width * 0.34))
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

    ImagePreviewSheet {
        id: previewSheet
    }

    // The features guide points here with "messages:main"; the main window clears the target again.
    Rectangle {
        objectName: "messagesHighlight"
        anchors.fill: parent
        anchors.margins: 10
        radius: Theme.radiusLg
        color: "transparent"
        border.width: 2
        border.color: Theme.primary
        opacity: Guide.highlightTarget === "messages:main" ? 1 : 0
        visible: opacity > 0
        Behavior on opacity { NumberAnimation { duration: Theme.fadeFast } }
    }
}
