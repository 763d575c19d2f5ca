import QtQuick
import app.vellumtide

// What every shelf card shares: the lift that follows a flick, its spring back, the flick's send animation,
// and being drawn above its neighbours while lifted.
Rectangle {
    id: card

    property real flickOffsetX: 0
    property real flickOffsetY: 0
    // Set from the card's gesture: while the pointer is down the offsets follow it directly.
    property bool pointerDown: false
    property bool flicking: false

    z: flickOffsetY !== 0 || flicking ? 10 : 0
    transform: Translate {
        x: card.flickOffsetX
        y: card.flickOffsetY
    }

    Behavior on flickOffsetX {
        enabled: !card.pointerDown && !Theme.reduceMotion
        SpringAnimation { spring: 4.5; damping: 0.35; epsilon: 0.25 }
    }
    Behavior on flickOffsetY {
        enabled: !card.pointerDown && !Theme.reduceMotion && !flickAnim.running
        SpringAnimation { spring: 4.5; damping: 0.35; epsilon: 0.25 }
    }

    SequentialAnimation {
        id: flickAnim
        NumberAnimation {
            target: card
            property: "flickOffsetY"
            to: -54
            duration: Theme.reduceMotion ? 0 : 140
            easing.type: Easing.OutBack
        }
        SpringAnimation {
            target: card
            property: "flickOffsetY"
            to: 0
            spring: 4.5
            damping: 0.35
            epsilon: 0.25
        }
    }

    // The send's lift and return, with or without a gesture.
    function playFlick() {
        flickAnim.restart()
    }
}
