import QtQuick
import app.vellumtide

// The open conversation's messages, newest at the bottom, older pages asked for as the reader reaches the top.
ListView {
    id: list

    // The conversation pane this belongs to: its phone, its state and its actions.
    required property Item conversation

    visible: list.conversation.showing && !list.conversation.host.composing
    clip: true
    spacing: 6
    bottomMargin: 8
    topMargin: 16
    cacheBuffer: 960
    model: list.conversation.host.messages
    boundsBehavior: Flickable.StopAtBounds

    // The reader's place. Every refresh replaces the whole list (which puts a list view back at its top)
    // and pictures that load make bubbles taller, so the place is the message at the top of the view and
    // how far into it the view starts, not a content position: bubbles of different heights only give an
    // estimate of the content's height.
    property bool followLatest: true
    property string keptId
    property real keptOffset: 0
    property string lastThreadId
    // The array the place was last restored for: an at-the-top state that comes while a new array is
    // being put in is the list's own reset, not the reader arriving there.
    property var placedRows: null

    signal olderAsked()

    function indexOf(id) {
        const rows = list.conversation.host.messages
        for (let i = 0; i < rows.length; ++i) {
            if (rows[i].id === id)
                return i
        }
        return -1
    }
    // The last bubble and the margin under it in view: the list's own positioning at the end leaves the
    // margin out.
    function toEnd() {
        readerMoved = false
        // A coast still running would end on the way and judge the place it passed through as the
        // reader's.
        cancelFlick()
        positionViewAtEnd()
        contentY = Math.max(originY - topMargin, originY + contentHeight + bottomMargin - height)
    }
    function keepPlace() {
        readerMoved = false
        if (followLatest) {
            toEnd()
            return
        }
        const at = indexOf(keptId)
        // The list's own top, not a place the reader went to.
        if (at < 0) {
            readerAtTop = false
            return
        }
        positionViewAtIndex(at, ListView.Beginning)
        const item = itemAtIndex(at)
        if (item)
            contentY = item.y + keptOffset
    }
    function notePlace() {
        // Within 8 pixels of the end counts as at the end: closer than one wheel notch.
        followLatest = originY + contentHeight + bottomMargin - contentY - height <= 8
        let at = indexAt(width / 2, contentY)
        if (at < 0)
            at = indexAt(width / 2, contentY + spacing + 1)
        // Above the first bubble (the top margin, or the spinner of an older page): the first bubble is
        // the one to keep in place, so the older messages arrive above it.
        const first = count > 0 ? itemAtIndex(0) : null
        if (at < 0 && first && contentY < first.y)
            at = 0
        const item = at >= 0 ? itemAtIndex(at) : null
        if (item && at < list.conversation.host.messages.length) {
            keptId = list.conversation.host.messages[at].id
            keptOffset = contentY - item.y
        }
    }
    onModelChanged: {
        if (Messages.thread !== lastThreadId) {
            // A conversation just opened starts at its newest message.
            lastThreadId = Messages.thread
            followLatest = true
        }
        forceLayout()
        keepPlace()
        placedRows = list.conversation.host.messages
    }
    // Pictures that load grow their bubbles, and a growing composer shortens the view: the newest message
    // stays in view while the reader follows it. Whether it does is decided when the change comes.
    property bool endWanted: false
    function settleLater() {
        if (followLatest)
            endWanted = true
        Qt.callLater(settle)
    }
    // A conversation shorter than the view sits at its bottom, next to the composer. Set after the
    // change rather than bound: a new margin lays the list out again, which changes its content height.
    function settle() {
        const margin = Math.max(16, height - contentHeight - bottomMargin)
        if (Math.abs(margin - topMargin) >= 0.5)
            topMargin = margin
        if (endWanted) {
            endWanted = false
            toEnd()
        }
    }
    onContentHeightChanged: {
        settleLater()
        if (readerAtTop)
            Qt.callLater(askOlderAtTop)
    }
    onHeightChanged: settleLater()
    // Bubbles growing while the reader scrolls must not pull the view back down.
    onMovementStarted: {
        followLatest = false
        endWanted = false
        readerMoved = true
        // The reader's own move is their retry of an older page that failed.
        askedHere = false
        Messages.retryOlder()
    }
    onMovementEnded: notePlace()
    onFlickEnded: notePlace()
    // Whether the reader brought the view to the top, rather than the list's own reset of a new array or
    // a refresh that no longer holds the kept message: only the reader's arrival asks for older messages.
    property bool readerAtTop: false
    // The reader moved the view since the list last placed it. Bubbles laid out after a placing correct
    // the list's estimate of where its content begins and can bring the top into view for a moment, with
    // the rows already placed: only a view the reader moved has been brought there by them.
    property bool readerMoved: false
    // Asked for this arrival at the top: once, until that page's load ends or the reader moves.
    property bool askedHere: false
    function askOlderAtTop() {
        if (!readerAtTop || askedHere || !atTop || !Messages.more || count === 0 || Messages.loadingOlder)
            return
        askedHere = true
        notePlace()
        followLatest = false
        olderAsked()
        Messages.loadOlder(list.conversation.host.messages[0].id)
    }
    // Within two pixels of the top counts as there. After older messages come in above, the list can rest a
    // pixel short of its beginning and not report the beginning, and a wheel turned up there moves nothing.
    readonly property bool atTop: atYBeginning || count > 0 && contentY <= originY - topMargin + 2
    onAtTopChanged: {
        readerAtTop = atTop && readerMoved && placedRows === list.conversation.host.messages
        askedHere = false
        askOlderAtTop()
    }
    // Arriving while a page still loads asks nothing, and the top flag does not change again while the
    // reader waits there: once the page has been answered, or the view has moved or grown at the top, a
    // reader still there asks for the next page, or older messages are never fetched.
    onContentYChanged: if (readerAtTop) Qt.callLater(askOlderAtTop)
    // The count of answers moves even when a page came back before the loading mark ever showed.
    Connections {
        target: Messages
        function onOlderAnsweredChanged() {
            list.askedHere = false
            Qt.callLater(list.askOlderAtTop)
        }
        function onMoreChanged() { if (Messages.more) Qt.callLater(list.askOlderAtTop) }
    }
    header: Item {
        width: list.width
        height: Messages.loadingOlder ? 40 : 0
        Spinner { anchors.centerIn: parent; visible: Messages.loadingOlder; width: 20; height: 20 }
    }
    delegate: Bubble {
        required property var modelData
        required property int index
        width: ListView.view.width
        height: implicitHeight
        host: list.conversation.host
        message: modelData
        previous: index > 0 ? list.conversation.host.messages[index - 1] : null
    }
}
