import QtQuick
import QtQuick.Dialogs
import QtQuick.Shapes
import app.vellumtide

// The one window of the setup mode: installs, updates, repairs and removes the program. It reads only the Setup
// object, never the program's theme or settings, which setup leaves alone and removal deletes.
NativeWindow {
    id: win
    width: 600
    height: 480
    minimumWidth: 600
    maximumWidth: 600
    minimumHeight: 480
    maximumHeight: 480
    // Shown once built, as the main window is: a GL window mapped while its component is still being made stays
    // black on a plain X server.
    visible: false
    Component.onCompleted: show()
    title: removing ? qsTr("Uninstall Vellumtide") : qsTr("Vellumtide Setup")
    color: bg
    backdrop: false
    darkFrame: dark
    captionHeight: 48

    readonly property bool dark: Setup.dark
    readonly property bool removing: Setup.mode === "remove"
    readonly property bool animate: !Setup.reduceMotion
    readonly property string phase: Setup.phase
    readonly property string action: removing ? "remove"
                                    : Setup.kind === "update" ? "update"
                                    : Setup.kind === "reinstall" ? "reinstall" : "install"
    readonly property string captionIconFont: Qt.fontFamilies().indexOf("Segoe Fluent Icons") >= 0
                                              ? "Segoe Fluent Icons" : "Segoe MDL2 Assets"

    readonly property color bg: dark ? "#121214" : "#FFF8F3"
    readonly property color ink: dark ? "#EDE6DD" : "#1F1B16"
    readonly property color muted: dark ? "#A39A90" : "#6B5E52"
    readonly property color honey: dark ? "#FFB95F" : "#8A5100"
    readonly property color honeyInk: dark ? "#2C1600" : "#FFFFFF"
    readonly property color track: dark ? Qt.rgba(1, 1, 1, 0.08) : Qt.rgba(0.12, 0.10, 0.08, 0.08)
    readonly property color danger: dark ? "#F0A39C" : "#9E2B25"
    readonly property color panel: dark ? "#1C1B1D" : "#FFFFFF"
    readonly property color comb: removing ? (dark ? Qt.rgba(1, 1, 1, 0.09) : Qt.rgba(0.30, 0.26, 0.22, 0.06))
                                           : (dark ? Qt.rgba(1.0, 0.73, 0.37, 0.22) : Qt.rgba(0.54, 0.32, 0.0, 0.085))
    readonly property color combGlow: removing ? (dark ? Qt.rgba(0.55, 0.52, 0.48, 0.55) : Qt.rgba(0.72, 0.68, 0.62, 0.55))
                                               : (dark ? Qt.rgba(1.0, 0.62, 0.18, 0.75) : Qt.rgba(1.0, 0.72, 0.37, 0.80))
    readonly property string receivedFolder: "Downloads/Vellumtide"

    function primary() {
        if (phase === "welcome" || phase === "failed") {
            Setup.start()
        } else if (phase === "done") {
            if (!removing) Setup.openApp()
            win.close()
        }
    }

    onCloseRequested: {
        if (phase === "working") return
        Setup.finish()
        Qt.quit()
    }

    FolderDialog {
        id: dirPicker
        title: qsTr("Install Vellumtide in")
        onAccepted: Setup.chooseDir(selectedFolder.toString())
    }

    Item {
        id: content
        anchors.fill: parent
        focus: true
        Keys.onEscapePressed: {
            if (disclosure.open) { disclosure.open = false; return }
            if (win.phase !== "working") win.close()
        }
        Keys.onReturnPressed: if (!disclosure.open && win.phase !== "working") win.primary()
        Keys.onEnterPressed: if (!disclosure.open && win.phase !== "working") win.primary()

        // The window itself is see-through (it may sit on a backdrop material): the paper is drawn here.
        Rectangle {
            anchors.fill: parent
            color: win.bg
        }

        HiveBackdrop {
            anchors.fill: parent
            animate: win.animate
            lineColor: win.comb
            glowColor: win.combGlow
            strength: win.removing ? 0.7 : 1
            origin: Qt.point(width / 2, win.phase === "done" && !win.removing ? 40 : 112)
        }

        MouseArea {
            anchors.fill: parent
            acceptedButtons: Qt.LeftButton
            onPressed: win.startSystemMove()
        }

        Item {
            id: closeButton
            anchors.top: parent.top
            anchors.right: parent.right
            width: 46
            height: 34
            visible: win.phase !== "working"
            Accessible.role: Accessible.Button
            Accessible.name: qsTr("Close")
            Accessible.onPressAction: win.close()
            Component.onCompleted: win.addCaptionHole(closeButton)
            Rectangle { anchors.fill: parent; color: "#C42B1C"; opacity: closeArea.containsMouse ? 1 : 0 }
            Text {
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                visible: Qt.platform.os === "windows"
                anchors.centerIn: parent
                text: "\ue8bb"
                font.family: win.captionIconFont
                font.pixelSize: 10
                color: closeArea.containsMouse ? "#FFFFFF" : win.ink
            }
            Shape {
                visible: Qt.platform.os !== "windows"
                anchors.centerIn: parent
                width: 10
                height: 10
                ShapePath {
                    strokeColor: closeArea.containsMouse ? "#FFFFFF" : win.ink
                    strokeWidth: 1.25
                    fillColor: "transparent"
                    capStyle: ShapePath.RoundCap
                    joinStyle: ShapePath.RoundJoin
                    PathSvg { path: "M 1 1 L 9 9 M 9 1 L 1 9" }
                }
            }
            MouseArea {
                id: closeArea
                anchors.fill: parent
                hoverEnabled: true
                onClicked: win.close()
            }
        }

        Item {
            id: emblem
            width: 104
            height: 104
            anchors.horizontalCenter: parent.horizontalCenter
            y: 60
            opacity: win.phase === "done" && !win.removing ? 0 : 1
            visible: opacity > 0
            Behavior on opacity { NumberAnimation { duration: 260 } }

            property real breath: 0
            SequentialAnimation on breath {
                running: win.animate && win.phase === "working" && !win.removing
                loops: Animation.Infinite
                NumberAnimation { from: 0; to: 1; duration: 1500; easing.type: Easing.InOutSine }
                NumberAnimation { from: 1; to: 0; duration: 1500; easing.type: Easing.InOutSine }
            }

            Image {
                visible: !win.removing
                anchors.centerIn: parent
                width: 96
                height: 96
                source: Setup.iconUrl
                sourceSize: Qt.size(192, 192)
                smooth: true
                mipmap: true
                scale: 1 + 0.04 * emblem.breath
                Accessible.role: Accessible.Graphic
                Accessible.name: qsTr("Vellumtide")
            }
            SadBee {
                visible: win.removing
                anchors.centerIn: parent
                width: 150
                height: 128
                animate: win.animate
                dark: win.dark
            }
        }

        // Welcome, working and failed.
        Column {
            id: main
            width: 440
            x: 80
            y: 190
            visible: win.phase !== "done"
            readonly property bool working: win.phase === "working"
            readonly property bool noticeShown: win.phase === "welcome" && Setup.message !== ""
            readonly property bool shortcutShown: !win.removing && !working
            readonly property bool placeShown: win.phase === "welcome" && !win.removing && Setup.installDir !== ""

            Text {
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                font.family: "Figtree"
                font.pixelSize: 28
                font.weight: Font.DemiBold
                color: win.ink
                text: win.phase === "failed" ? (win.removing ? qsTr("Couldn't uninstall Vellumtide") : qsTr("Setup couldn't finish"))
                    : main.working ? (win.action === "remove" ? qsTr("Uninstalling Vellumtide")
                                      : win.action === "update" ? qsTr("Updating Vellumtide") : qsTr("Installing Vellumtide"))
                    : win.removing ? qsTr("Uninstall Vellumtide?") : "Vellumtide"
            }
            Item { width: 1; height: 10 }
            Text {
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                id: body
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                lineHeight: 1.25
                font.family: "Figtree"
                font.pixelSize: 15
                color: win.phase === "failed" ? win.danger : win.muted
                text: win.phase === "failed" ? Setup.message
                    : main.working ? Setup.step
                    : win.removing ? qsTr("Sorry to see you go. This uninstalls Vellumtide and deletes its settings and pairings on this PC. Files you received stay in %1.").arg(win.receivedFolder)
                    : Setup.kind === "update" ? qsTr("Update from %1 to %2. Your settings and pairings stay as they are.").arg(Setup.installedVersion).arg(Setup.version)
                    : Setup.kind === "reinstall" ? qsTr("Version %1 is already installed. Install it again to repair it.").arg(Setup.version)
                    : Setup.kind === "older" ? qsTr("This PC has a newer version (%1). Installing %2 replaces it.").arg(Setup.installedVersion).arg(Setup.version)
                    : qsTr("Your Android phone and your PC, working as one.")
            }
            Item { width: 1; height: main.working ? 26 : 0 }
            Item {
                visible: main.working
                width: parent.width
                height: 6
                Accessible.role: Accessible.ProgressBar
                Accessible.name: Setup.step
                Rectangle {
                    id: progressTrack
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: 300
                    height: 6
                    radius: 3
                    color: win.track
                    Rectangle {
                        height: 6
                        radius: 3
                        color: win.removing ? win.muted : win.honey
                        width: 300 * Math.max(0, Math.min(1, Setup.progress))
                        Behavior on width { NumberAnimation { duration: 700; easing.type: Easing.OutCubic } }
                    }
                }
            }
            Item { width: 1; height: main.noticeShown ? 14 : 0 }
            Text {
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                visible: main.noticeShown
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                font.family: "Figtree"
                font.pixelSize: 13
                color: win.danger
                text: Setup.message
            }
            Item { width: 1; height: main.working ? 0 : 30 }
            Row {
                visible: !main.working
                anchors.horizontalCenter: parent.horizontalCenter
                spacing: 12
                SetupButton {
                    text: win.phase === "failed" ? qsTr("Try again")
                        : win.action === "remove" ? qsTr("Uninstall")
                        : win.action === "update" ? qsTr("Update")
                        : win.action === "reinstall" ? qsTr("Reinstall") : qsTr("Install")
                    fill: win.removing ? win.ink : win.honey
                    ink: win.removing ? win.bg : win.honeyInk
                    focusColor: win.honey
                    onClicked: win.primary()
                }
                SetupButton {
                    visible: win.removing || win.phase === "failed"
                    filled: false
                    text: win.removing && win.phase !== "failed" ? qsTr("Keep Vellumtide") : qsTr("Close")
                    ink: win.ink
                    focusColor: win.honey
                    onClicked: win.close()
                }
            }
            Item { width: 1; height: main.shortcutShown ? 18 : 0 }
            Item {
                id: shortcutChoice
                visible: main.shortcutShown
                anchors.horizontalCenter: parent.horizontalCenter
                width: box.width + 10 + shortcutLabel.implicitWidth
                height: 24
                activeFocusOnTab: visible
                Accessible.role: Accessible.CheckBox
                Accessible.name: shortcutLabel.text
                Accessible.checkable: true
                Accessible.checked: Setup.desktopShortcut
                Accessible.onToggleAction: Setup.desktopShortcut = !Setup.desktopShortcut
                Accessible.onPressAction: Setup.desktopShortcut = !Setup.desktopShortcut
                Keys.onSpacePressed: Setup.desktopShortcut = !Setup.desktopShortcut
                Rectangle {
                    anchors.fill: parent
                    anchors.margins: -5
                    radius: 8
                    color: "transparent"
                    border.width: 2
                    border.color: win.honey
                    visible: shortcutChoice.activeFocus
                }
                Rectangle {
                    id: box
                    width: 18
                    height: 18
                    radius: 5
                    anchors.verticalCenter: parent.verticalCenter
                    color: Setup.desktopShortcut ? win.honey : "transparent"
                    border.width: Setup.desktopShortcut ? 0 : 1.5
                    border.color: win.muted
                    Shape {
                        visible: Setup.desktopShortcut
                        anchors.centerIn: parent
                        width: 10
                        height: 8
                        ShapePath {
                            strokeColor: win.honeyInk
                            strokeWidth: 2
                            fillColor: "transparent"
                            capStyle: ShapePath.RoundCap
                            joinStyle: ShapePath.RoundJoin
                            PathSvg { path: "M 1 4 L 4 7 L 9 1" }
                        }
                    }
                }
                Text {
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                    id: shortcutLabel
                    x: box.width + 10
                    anchors.verticalCenter: parent.verticalCenter
                    text: qsTr("Add a desktop shortcut")
                    font.family: "Figtree"
                    font.pixelSize: 13
                    color: win.ink
                }
                MouseArea {
                    anchors.fill: parent
                    anchors.margins: -6
                    cursorShape: Qt.PointingHandCursor
                    onClicked: Setup.desktopShortcut = !Setup.desktopShortcut
                }
            }
            Item { width: 1; height: main.placeShown ? 12 : 0 }
            Row {
                id: placeRow
                visible: main.placeShown
                anchors.horizontalCenter: parent.horizontalCenter
                spacing: 8
                Text {
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                    id: placeText
                    text: qsTr("Installs in %1").arg(Setup.installDir)
                    font.family: "Figtree"
                    font.pixelSize: 13
                    color: win.muted
                    elide: Text.ElideMiddle
                    width: Math.min(implicitWidth, 440 - (change.visible ? change.implicitWidth + 8 : 0))
                }
                Text {
                    id: change
                    visible: Setup.canChooseDir
                    text: qsTr("Change")
                    font.family: "Figtree"
                    font.pixelSize: 13
                    font.underline: changeArea.containsMouse || activeFocus
                    color: win.honey
                    activeFocusOnTab: visible
                    Accessible.role: Accessible.Link
                    Accessible.name: qsTr("Change the install folder")
                    Accessible.onPressAction: dirPicker.open()
                    Keys.onSpacePressed: dirPicker.open()
                    Keys.onReturnPressed: dirPicker.open()
                    MouseArea {
                        id: changeArea
                        anchors.fill: parent
                        anchors.margins: -6
                        hoverEnabled: true
                        cursorShape: Qt.PointingHandCursor
                        onClicked: dirPicker.open()
                    }
                }
            }
            Item { width: 1; height: main.placeShown && Setup.dirNote !== "" ? 4 : 0 }
            Text {
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                visible: main.placeShown && Setup.dirNote !== ""
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                font.family: "Figtree"
                font.pixelSize: 12
                color: Setup.dirRefused ? win.danger : win.muted
                text: Setup.dirNote
            }
            Item { width: 1; height: main.shortcutShown ? 14 : 18 }
            Text {
                id: details
                visible: win.phase === "welcome" && !win.removing
                anchors.horizontalCenter: parent.horizontalCenter
                text: qsTr("What this installs")
                font.family: "Figtree"
                font.pixelSize: 13
                font.underline: detailsArea.containsMouse
                color: win.muted
                Accessible.role: Accessible.Link
                Accessible.name: text
                Accessible.onPressAction: disclosure.open = true
                MouseArea {
                    id: detailsArea
                    anchors.fill: parent
                    anchors.margins: -6
                    hoverEnabled: true
                    cursorShape: Qt.PointingHandCursor
                    onClicked: disclosure.open = true
                }
            }
        }

        SetupDone {
            host: win
        }

        SetupDisclosure {
            id: disclosure
            host: win
        }
    }
}
