import QtQuick
import app.vellumtide

// The application root. It has no window of its own and keeps the program resident in the tray: the main
// window exists only while it is open (closing it destroys it, freeing its scene graph); the root creates and
// destroys the other top-level windows as the bridge objects ask, and trims memory when nothing is shown.
QtObject {
    id: root

    readonly property var mainWindow: mainLoader.item
    readonly property Loader mainLoader: Loader {
        active: false
        asynchronous: false
        source: "qrc:/qt/qml/app/vellumtide/qml/MainWindow.qml"
        onLoaded: {
            item.closeRequested.connect(root.onMainClosed)
            item.restoreAndBringToFront()
        }
    }
    readonly property Loader laserLoader: Loader {
        active: Shell.laserActive
        source: active ? "qrc:/qt/qml/app/vellumtide/qml/LaserOverlay.qml" : ""
    }
    property var islandWindow: null
    property var shelfWindow: null
    property var openMirrors: ({})
    readonly property bool startMinimized: AppController.startMinimized
    readonly property Timer trayTrimTimer: Timer {
        interval: 350
        onTriggered: {
            if (!root.mainWindow && Object.keys(root.openMirrors).length === 0 && !Shelf.shelfOpen) {
                gc()
                AppController.trimWorkingSet()
            }
        }
    }
    // Qt 6.4 cannot set the application's colour scheme (`Qt.styleHints.colorScheme` is read-only there), so
    // window frames follow the system until the native window tints its own frame from `Theme.dark`.

    readonly property Connections controller: Connections {
        target: AppController
        function onActivateRequested() {
            root.showMain()
        }
        function onQuitRequested() {
            if (root.mainWindow)
                root.mainWindow.saveWindowState()
            Qt.quit()
        }
    }
    readonly property Connections prompts: Connections {
        target: Prompts
        function onRemotePromptDeviceIdChanged() {
            if (Prompts.remotePromptDeviceId !== "")
                root.showAndFlash()
        }
        function onRingingFromChanged() {
            if (Prompts.ringingFrom !== "")
                root.showAndFlash()
        }
    }

    // The windows the root creates lazily: their components exist only once asked for.
    property var windowComponents: ({})

    function makeWindow(name, properties) {
        if (!windowComponents[name])
            windowComponents[name] = Qt.createComponent("qrc:/qt/qml/app/vellumtide/qml/" + name + ".qml")
        const component = windowComponents[name]
        const made = component.status === Component.Ready ? component.createObject(root, properties) : null
        if (!made)
            console.warn(name + " createObject failed:", component.errorString())
        return made
    }

    function showMain() {
        trayTrimTimer.stop()
        if (!mainLoader.active || !mainLoader.item) {
            mainLoader.active = false
            mainLoader.active = true
        } else {
            mainLoader.item.bringToFront()
        }
    }

    function showAndFlash() {
        showMain()
        if (mainWindow)
            mainWindow.flash()
    }

    function onMainClosed() {
        if (mainLoader.active && mainLoader.item)
            mainLoader.item.saveWindowState()
        if (!Preferences.closeToTray || Qt.platform.os === "osx") {
            Qt.quit()
            return
        }
        // Not inside the window's own close event.
        Qt.callLater(() => {
            if (mainLoader.item)
                mainLoader.item.releaseAndTeardown()
            mainLoader.active = false
            trayTrimTimer.restart()
        })
    }

    function syncIslandWindow() {
        if (IslandPreferences.vellumIsland && !islandWindow) {
            islandWindow = makeWindow("IslandWindow", {})
        } else if (!IslandPreferences.vellumIsland && islandWindow) {
            islandWindow.destroy()
            islandWindow = null
        }
    }

    function syncShelfWindow() {
        if (Shelf.shelfOpen) {
            trayTrimTimer.stop()
            if (!shelfWindow)
                shelfWindow = makeWindow("ShelfWindow", {})
            return
        }
        if (shelfWindow) {
            shelfWindow.destroy()
            shelfWindow = null
        }
        if (!mainWindow && Object.keys(openMirrors).length === 0)
            trayTrimTimer.restart()
    }

    function syncMirrorWindows() {
        const keys = Mirror.windows.map(entry => entry ? entry.key : undefined).filter(key => key !== undefined)
        for (const key of Object.keys(openMirrors)) {
            if (keys.indexOf(key) < 0) {
                if (openMirrors[key])
                    openMirrors[key].destroy()
                delete openMirrors[key]
            }
        }
        for (const key of keys) {
            if (!openMirrors[key]) {
                const made = makeWindow("MirrorWindow", { mirrorKey: key })
                if (made)
                    openMirrors[key] = made
            }
        }
        if (!mainWindow && Object.keys(openMirrors).length === 0 && !Shelf.shelfOpen)
            trayTrimTimer.restart()
    }

    Component.onCompleted: {
        Mirror.windowsChanged.connect(syncMirrorWindows)
        Shelf.shelfOpenChanged.connect(syncShelfWindow)
        IslandPreferences.vellumIslandChanged.connect(syncIslandWindow)
        // The system-wide shortcuts take their keys when the hotkeys' section is made, which the main window
        // would leave until it first opens.
        void HotkeyPreferences.commandPaletteHotkey
        syncMirrorWindows()
        syncShelfWindow()
        syncIslandWindow()
        if (!startMinimized)
            showMain()
        else
            trayTrimTimer.restart()
    }
}
