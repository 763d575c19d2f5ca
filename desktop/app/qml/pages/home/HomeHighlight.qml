import QtQuick
import app.vellumtide

// Where the features guide points at the home page: a frame round it while a guide step names it.
Rectangle {
    objectName: "homeHighlight"
    property var guide: Guide
    radius: Theme.radiusLg
    color: "transparent"
    border.width: 2
    border.color: Theme.primary
    readonly property string target: String(guide.highlightTarget || "")
    opacity: target.startsWith("home:") ? 1 : 0
    visible: opacity > 0
    // For the program's log (tests wait on it): the frame drawn whole, and gone again.
    property bool drawn: false
    onOpacityChanged: {
        if (opacity === 1) {
            drawn = true
            console.info("home highlight shown:", target)
        } else if (opacity === 0 && drawn) {
            drawn = false
            console.info("home highlight gone")
        }
    }
    Behavior on opacity {
        enabled: Theme.moves(targetProperty.object)
        NumberAnimation { duration: Theme.fadeFast }
    }
}
