import QtQuick
import app.vellumtide

// The gesture of one shelf card: a click activates it, a steep upward flick sends it, any other move beyond
// 8 px drags it out. The steps take the time as an argument, so a test can replay a gesture on its own clock.
MouseArea {
    id: gesture

    // The card it moves: it carries `flickOffsetX` and `flickOffsetY`.
    required property Item card
    // Media and clip cards without an item take no gestures.
    property bool hasItem: true
    property string accessibleName

    property real pressX: 0
    property real pressY: 0
    property real lastY: 0
    property real lastTime: 0
    property real velY: 0
    property bool dragged: false
    property bool flicking: false

    signal dragOut()
    // The flick went far or fast enough: the card sends when it has something to send, else springs back.
    signal flickReleased(bool sends)
    signal activated()

    enabled: hasItem
    hoverEnabled: true
    preventStealing: true
    cursorShape: enabled ? Qt.OpenHandCursor : Qt.ArrowCursor

    Accessible.role: Accessible.Button
    Accessible.name: accessibleName
    Accessible.onPressAction: if (hasItem) activated()

    onPressed: mouse => press(mouse.x, mouse.y, Date.now())
    onPositionChanged: mouse => {
        if (pressed)
            move(mouse.x, mouse.y, Date.now())
    }
    onReleased: mouse => release(mouse.x, mouse.y)
    onCanceled: cancel()
    onClicked: {
        if (!dragged && hasItem)
            activated()
    }

    function press(x, y, now) {
        pressX = x
        pressY = y
        lastY = y
        lastTime = now
        velY = 0
        dragged = false
        flicking = false
    }

    function move(x, y, now) {
        if (dragged || !hasItem)
            return
        const dx = x - pressX
        const dy = y - pressY
        const dt = Math.max(1, now - lastTime)
        // The speed of the last step only.
        velY = (y - lastY) * 1000 / dt
        lastY = y
        lastTime = now
        if (dy < -8 && Math.abs(dy) >= 0.75 * Math.abs(dx)) {
            flicking = true
            card.flickOffsetX = 0.2 * dx
            card.flickOffsetY = Math.max(-68, 0.65 * dy)
        } else if (!flicking && dx * dx + dy * dy > 64) {
            dragged = true
            card.flickOffsetX = 0
            card.flickOffsetY = 0
            // The system's drag keeps the pointer until the drop; later moves of this press are ignored.
            dragOut()
        }
    }

    // Whether the flick sends; false when no flick was under way.
    function release(x, y) {
        if (!flicking)
            return false
        const dy = y - pressY
        const sends = (dy < -24 && velY < -280) || dy < -48
        flicking = false
        dragged = true
        card.flickOffsetX = 0
        flickReleased(sends)
        return sends
    }

    function cancel() {
        flicking = false
        card.flickOffsetX = 0
        card.flickOffsetY = 0
    }
}
