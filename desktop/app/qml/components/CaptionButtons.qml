import QtQuick
import app.vellumtide

// Minimise, maximise/restore and close for the frameless main window, as tall as the top bar. On Windows
// they show the system's caption glyphs; elsewhere the same symbols are drawn as strokes, and on macOS
// the row is hidden and takes no room. The buttons in the caption band register with the window so that
// their presses reach them instead of moving the window; the maximise button becomes the window's
// maximise button, whose hover and press the window reports.
Row {
    id: buttons

    required property NativeWindow window
    readonly property bool maximized: window !== null && window.visibility === Window.Maximized

    component CaptionButton: Item {
        id: button

        property string glyph
        property string iconPath
        property string label
        property bool danger: false
        property bool nativeInput: false
        property bool nativeHovered: false
        property bool nativePressed: false
        readonly property bool hovered: nativeInput ? nativeHovered : hover.hovered
        readonly property bool pressed: nativeInput ? nativePressed : tap.pressed
        readonly property color dangerColor: "#C42B1C"
        readonly property real symbolOpacity: Window.active || hovered ? 1 : 0.45

        signal activated()

        width: 46
        height: parent ? parent.height : 0
        activeFocusOnTab: true

        Accessible.role: Accessible.Button
        Accessible.name: label
        Accessible.onPressAction: button.activated()

        Keys.onPressed: event => {
            if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter || event.key === Qt.Key_Space) {
                event.accepted = true
                button.activated()
            }
        }

        Rectangle {
            objectName: "captionBackground"
            anchors.fill: parent
            color: button.danger && (button.pressed || button.hovered)
                   ? (button.pressed ? Qt.lighter(button.dangerColor, 1.15) : button.dangerColor)
                   : Theme.surfaceContent
            opacity: button.danger ? (button.pressed || button.hovered ? 1 : 0)
                                   : (button.pressed ? 0.12 : (button.hovered ? 0.07 : 0))

            Behavior on opacity {
                NumberAnimation {
                    duration: Theme.fadeFast
                }
            }
        }

        readonly property color ink: button.danger && (button.pressed || button.hovered) ? "#FFFFFF"
                                                                                         : Theme.surfaceContent

        Text {
            anchors.centerIn: parent
            visible: Qt.platform.os === "windows"
            text: button.glyph
            font.family: Theme.captionIconFont
            font.pixelSize: 10
            color: button.ink
            opacity: button.symbolOpacity
        }

        // The stroke is drawn once into a picture the buttons alike share: a multisampled layer per button
        // held a render target and a renderer with pipelines of its own.
        Icon {
            objectName: "captionSymbol"
            width: 10
            height: 10
            anchors.centerIn: parent
            visible: Qt.platform.os !== "windows"
            opacity: button.symbolOpacity
            path: button.iconPath
            color: button.ink
            stroke: 3
        }

        Rectangle {
            anchors.fill: parent
            anchors.margins: 2
            color: "transparent"
            border.width: 2
            border.color: Theme.primary
            visible: Theme.focusVisible(button)
        }

        HoverHandler {
            id: hover
            enabled: !button.nativeInput
        }

        TapHandler {
            id: tap
            enabled: !button.nativeInput
            acceptedButtons: Qt.LeftButton
            onTapped: button.activated()
        }
    }

    visible: Qt.platform.os !== "osx"
    width: visible ? implicitWidth : 0
    height: Theme.topBarHeight
    z: 1000
    spacing: 0

    CaptionButton {
        id: minimize

        objectName: "captionMinimize"
        glyph: "\uE921"
        iconPath: "M 2.4 12 L 21.6 12"
        label: qsTr("Minimize")
        onActivated: buttons.window.showMinimized()
        Component.onCompleted: buttons.window.addCaptionHole(minimize)
    }

    CaptionButton {
        id: maximize

        objectName: "captionMaximize"
        glyph: buttons.maximized ? "\uE923" : "\uE922"
        iconPath: buttons.maximized ? "M 2.4 7.2 L 16.8 7.2 L 16.8 21.6 L 2.4 21.6 Z M 7.2 7.2 L 7.2 2.4 L 21.6 2.4 L 21.6 16.8 L 16.8 16.8"
                                    : "M 2.4 2.4 L 21.6 2.4 L 21.6 21.6 L 2.4 21.6 Z"
        label: buttons.maximized ? qsTr("Restore") : qsTr("Maximize")
        // The window answers pointer input over its maximise button itself (hover, press, and the toggle
        // on release) on every platform, not only on Windows, so this button's look follows its flags.
        nativeInput: true
        nativeHovered: buttons.window.maximizeHovered
        nativePressed: buttons.window.maximizePressed
        onActivated: buttons.window.toggleMaximized()
        Component.onCompleted: buttons.window.maximizeButton = maximize
    }

    CaptionButton {
        id: close

        objectName: "captionClose"
        glyph: "\uE8BB"
        iconPath: "M 2.4 2.4 L 21.6 21.6 M 21.6 2.4 L 2.4 21.6"
        label: qsTr("Close")
        danger: true
        onActivated: buttons.window.close()
        Component.onCompleted: buttons.window.addCaptionHole(close)
    }
}
