import QtQuick
import QtTest
import app.vellumtide
import "Frames.js" as Frames

// The stroke icon set: every name present, every path drawn as a stroke, lookups by key.
Item {
    width: 200
    height: 200

    // White behind the black strokes, so a grab tells ink from paper.
    Rectangle {
        anchors.fill: parent
        color: "#FFFFFF"
    }

    Icon {
        id: icon
        x: 10
        y: 10
        width: 48
        height: 48
        color: "#000000"
    }

    TestCase {
        name: "Icons"
        when: windowShown

        readonly property var names: ["home", "messages", "person", "search", "moon", "bell", "photo", "apps", "deck", "settings", "clipboard", "mirror", "send", "play", "pause", "skipNext", "skipPrevious", "rewind10", "forward10", "more", "history", "music", "ring", "mic", "micOff", "speaker", "soundOff", "volumeUp", "volumeDown", "dialpad", "call", "callIncoming", "callOutgoing", "callMissed", "callEnd", "star", "backspace", "lock", "mark", "back", "chevronRight", "chevronDown", "chevronUp", "usb", "signal", "clipboardList", "battery", "phone", "laptop", "desktop", "wifi", "plus", "close", "check", "refresh", "unlink", "copy", "warning", "info", "palette", "colorSwatch", "power", "folder", "sparkle", "island", "shelf", "glass", "download", "openExternal", "video", "flashlight", "bluetooth", "brightness", "window", "camera", "keyboard", "globe", "text", "terminal", "bolt", "trash", "edit", "pin", "record", "stopSquare", "screenOff", "coffee", "qr", "scan", "book", "compass", "shield"]

        // Counts the pixels the stroke covers in a grab of the icon.
        function inked(image, w) {
            let count = 0
            for (let y = 0; y < 48; y += 2) {
                for (let x = 0; x < w; x += 2) {
                    if (Qt.color(image.pixel(x, y)).r < 0.7)
                        ++count
                }
            }
            return count
        }

        function test_every_path_draws() {
            compare(names.length, 92)
            for (const name of names) {
                verify(typeof Icons[name] === "string" && Icons[name].length > 0, name)
                icon.path = Icons[name]
                Frames.drawn(this, icon)
                verify(inked(grabImage(icon), 48) > 6, name + " draws nothing: its path does not parse")
            }
        }

        function test_unknown_keys_are_undefined() {
            compare(Icons["nope"], undefined)
            compare(Icons[""], undefined)
        }

        function test_empty_path_keeps_size_and_draws_nothing() {
            icon.path = ""
            Frames.drawn(this, icon)
            compare(icon.width, 48)
            compare(inked(grabImage(icon), 48), 0)
        }

        // A wide item draws the icon at its smaller side, centred: nothing in the side margins.
        function test_wide_item_centres_the_icon() {
            icon.path = Icons.apps
            icon.width = 96
            Frames.drawn(this, icon)
            const image = grabImage(icon)
            for (let y = 0; y < 48; y += 2) {
                verify(Qt.color(image.pixel(10, y)).r > 0.95, "left margin at " + y)
                verify(Qt.color(image.pixel(86, y)).r > 0.95, "right margin at " + y)
            }
            verify(inked(image, 96) > 6)
            icon.width = 48
        }
    }
}
