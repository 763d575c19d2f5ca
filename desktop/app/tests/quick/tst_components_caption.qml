import QtQuick
import QtTest
import app.vellumtide
import app.vellumtide.testing
import "Frames.js" as Frames

// The caption buttons on a real frameless window: what each button does when clicked or reached by the
// keyboard, the maximise button's glyph, label and look taken from the window, the close button's red,
// the dimmed symbols of an inactive window, and pictures of the bar in a few styles.
Item {
    id: root

    width: 300
    height: 200

    // Made without a parent item, so that it is a top-level window whose activation is its own.
    Component {
        id: windowComponent

        NativeWindow {
            id: win

            width: 640
            height: 300
            minimumWidth: 400
            minimumHeight: 200
            visible: true
            color: Theme.surface
            captionHeight: Theme.topBarHeight

            Item {
                objectName: "focusStart"
                focus: true
            }
            Txt {
                x: 20
                height: Theme.topBarHeight
                role: "title"
                text: "Vellumtide"
            }
            CaptionButtons {
                objectName: "caption"
                window: win
                anchors.top: parent.top
                anchors.right: parent.right
            }
        }
    }
    property NativeWindow win: null
    readonly property Item caption: win ? findIn(win.contentItem, "caption") : null
    readonly property Item focusStart: win ? findIn(win.contentItem, "focusStart") : null

    function findIn(item, name) {
        for (let i = 0; i < item.children.length; ++i) {
            if (item.children[i].objectName === name)
                return item.children[i]
        }
        return null
    }

    // Another window to take the activation from the one under test.
    Component {
        id: elsewhereComponent
        Window {
            width: 100
            height: 100
            visible: true
        }
    }
    property Window elsewhere: null
    SignalSpy { id: closeRequested; target: root.win; signalName: "closeRequested" }

    TestCase {
        name: "CaptionButtons"
        when: windowShown

        function initTestCase() {
            root.win = windowComponent.createObject(null)
            root.elsewhere = elsewhereComponent.createObject(null)
            verify(root.win !== null && root.caption !== null)
        }

        function cleanupTestCase() {
            root.win.destroy()
            root.elsewhere.destroy()
        }

        function init() {
            Fixture.setReduceMotion(Appearance, true)
            Preferences.theme = "bloom"
            Preferences.colorMode = "light"
            if (root.win.visibility !== Window.Windowed)
                root.win.showNormal()
            tryCompare(root.win, "visibility", Window.Windowed)
            root.win.requestActivate()
            tryCompare(root.win, "active", true)
            root.focusStart.forceActiveFocus()
            mouseMove(root.win.contentItem, 20, 200)
            closeRequested.clear()
        }

        function button(name) {
            return findChild(root.caption, name)
        }

        function background(name) {
            return findChild(button(name), "captionBackground")
        }

        function test_row_geometry_and_registration() {
            compare(root.caption.width, 138)
            compare(root.caption.height, Theme.topBarHeight)
            compare(root.caption.z, 1000)
            compare(root.win.maximizeButton, button("captionMaximize"))
            compare(button("captionMinimize").Accessible.name, "Minimize")
            compare(button("captionClose").Accessible.name, "Close")
            compare(button("captionClose").Accessible.role, Accessible.Button)
        }

        // Clicks: minimise and close are root.caption holes, so their presses reach them instead of moving the
        // window; the maximise button is answered by the window itself.
        function test_clicks_data() {
            return [
                { tag: "minimize", name: "captionMinimize", result: "minimized" },
                { tag: "maximize", name: "captionMaximize", result: "maximized" },
                { tag: "close", name: "captionClose", result: "close" }
            ]
        }

        function test_clicks(row) {
            mouseClick(button(row.name))
            if (row.result === "minimized")
                tryCompare(root.win, "visibility", Window.Minimized)
            else if (row.result === "maximized")
                tryCompare(root.caption, "maximized", true)
            else
                compare(closeRequested.count, 1)
            compare(closeRequested.count, row.result === "close" ? 1 : 0)
        }

        function test_maximised_look_and_back() {
            const max = button("captionMaximize")
            compare(max.label, "Maximize")
            compare(max.iconPath, "M 2.4 2.4 L 21.6 2.4 L 21.6 21.6 L 2.4 21.6 Z")
            compare(max.glyph, "\uE922")
            mouseClick(max)
            tryCompare(root.caption, "maximized", true)
            compare(max.label, "Restore")
            compare(max.iconPath, "M 2.4 7.2 L 16.8 7.2 L 16.8 21.6 L 2.4 21.6 Z M 7.2 7.2 L 7.2 2.4 L 21.6 2.4 L 21.6 16.8 L 16.8 16.8")
            compare(max.glyph, "\uE923")
            mouseClick(max)
            tryCompare(root.caption, "maximized", false)
            compare(max.label, "Maximize")
        }

        // Tab reaches the three in order; Return, Enter and Space activate the focused one.
        function test_keyboard_data() {
            return [
                { tag: "Return on minimize", tabs: 1, key: Qt.Key_Return, result: "minimized" },
                { tag: "Space on maximize", tabs: 2, key: Qt.Key_Space, result: "maximized" },
                { tag: "Enter on close", tabs: 3, key: Qt.Key_Enter, result: "close" }
            ]
        }

        function test_keyboard(row) {
            const order = ["captionMinimize", "captionMaximize", "captionClose"]
            root.focusStart.forceActiveFocus()
            for (let i = 0; i < row.tabs; ++i)
                keyClick(Qt.Key_Tab)
            const focused = button(order[row.tabs - 1])
            verify(focused.activeFocus)
            keyClick(row.key)
            if (row.result === "minimized")
                tryCompare(root.win, "visibility", Window.Minimized)
            else if (row.result === "maximized")
                tryCompare(root.caption, "maximized", true)
            compare(closeRequested.count, row.result === "close" ? 1 : 0)
        }

        // Hover and press looks: the maximise button's from the window's flags, the others' their own.
        function test_looks_data() {
            return [
                { tag: "minimize hovered", name: "captionMinimize", press: false, color: "surfaceContent", opacity: 0.07 },
                { tag: "minimize pressed", name: "captionMinimize", press: true, color: "surfaceContent", opacity: 0.12 },
                { tag: "maximize hovered", name: "captionMaximize", press: false, color: "surfaceContent", opacity: 0.07, native: true },
                { tag: "maximize pressed", name: "captionMaximize", press: true, color: "surfaceContent", opacity: 0.12, native: true },
                { tag: "close hovered", name: "captionClose", press: false, color: "#C42B1C", opacity: 1 },
                { tag: "close pressed", name: "captionClose", press: true, color: "#E13120", opacity: 1 }
            ]
        }

        function test_looks(row) {
            const b = button(row.name)
            mouseMove(b, 23, 26)
            if (row.press)
                mousePress(b, 23, 26)
            compare(b.hovered, true)
            compare(b.pressed, row.press)
            compare(root.win.maximizeHovered, row.native === true)
            const bg = background(row.name)
            const expected = row.color.startsWith("#") ? row.color : Theme[row.color]
            // Colours compared as the hex text they round to (the pressed red is computed).
            compare(String(bg.color), String(Qt.color(expected)))
            tryCompare(bg, "opacity", row.opacity)
            if (row.press) {
                // Released off the button: nothing is activated and the look goes back.
                mouseMove(root.win.contentItem, 20, 200)
                mouseRelease(root.win.contentItem, 20, 200)
            } else {
                mouseMove(root.win.contentItem, 20, 200)
            }
            compare(b.hovered, false)
            compare(b.pressed, false)
            tryCompare(bg, "opacity", 0)
            compare(root.caption.maximized, false)
            compare(root.win.visibility, Window.Windowed)
            compare(closeRequested.count, 0)
        }

        function test_inactive_window_dims_the_symbols() {
            root.elsewhere.requestActivate()
            tryCompare(root.win, "active", false)
            const min = button("captionMinimize")
            const symbol = findChild(min, "captionSymbol")
            compare(symbol.opacity, 0.45)
            mouseMove(min, 23, 26)
            compare(symbol.opacity, 1)
            compare(findChild(button("captionClose"), "captionSymbol").opacity, 0.45)
        }

        function test_pictures_data() {
            return [
                { tag: "bloom light", theme: "bloom", mode: "light" },
                { tag: "bloom dark", theme: "bloom", mode: "dark" },
                { tag: "inkstone light", theme: "inkstone", mode: "light" },
                { tag: "hive dark", theme: "hive", mode: "dark" }
            ]
        }

        function test_pictures(row) {
            Preferences.theme = row.theme
            Preferences.colorMode = row.mode
            mouseMove(button("captionClose"), 23, 26)
            tryCompare(background("captionClose"), "opacity", 1)
            Frames.drawn(this, root.win.contentItem, 2000)
            const file = Fixture.screenshotDir() + "/components-caption-" + row.theme + "-" + row.mode + ".png"
            verify(Fixture.savePng(root.win.contentItem, file), file)
        }
    }
}
