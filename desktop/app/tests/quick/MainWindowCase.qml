import QtQuick
import QtTest
import app.vellumtide
import app.vellumtide.testing

// The main window on the real window, as the tst_main_window*.qml files test it: the stand-ins of the controller,
// the command palette, pairing and conversations, and opening a window on the real controller or on a stand-in.
// Navigation runs against the real controller; the prompt sheets against a stand-in whose answers are counted
// and which clears a prompt a moment later, as the controller's refresh does.
TestCase {
    id: test

    when: windowShown

    property var window: null
    property var bridge: null
    property var commands: null

    // The stand-in of the controller for the prompt sheets and the title bar, of the doctor, and of the guide's
    // highlight, so a window on a stand-in follows no other window's highlight.
    component FakeBridge: QtObject {
        property string status: "ready"
        property string currentPage: ""
        property int currentDevice: 0
        property bool hasDevices: true
        property string highlightTarget: ""
        property string pendingDial: ""
        property bool pcMirrorActive: false
        property string pcMirrorDeviceName: ""
        property string ringingFrom: ""
        property string remotePromptDeviceId: ""
        property string remotePromptDeviceName: ""
        property string pcMirrorPromptDeviceId: ""
        property string pcMirrorPromptDeviceName: ""
        property bool continuityPastePromptVisible: false
        property string continuityPastePromptTitle: ""
        property string continuityPastePromptBody: ""
        // Every answer the window gave, in order: "name" or "name(argument)".
        property var calls: []

        signal doctorRequested()

        function record(call) {
            calls = calls.concat([call])
        }
        function countOf(name) {
            return calls.filter(c => c === name || c.startsWith(name + "(")).length
        }
        function clearHighlight() { highlightTarget = "" }
        function triggerHighlight(target) { highlightTarget = target }
        function runDoctor() { record("runDoctor"); doctorRequested() }
        function syncNow() { record("syncNow") }
        function stopPcMirror() { record("stopPcMirror") }
        function stopRinging() { record("stopRinging"); Qt.callLater(() => ringingFrom = "") }
        function allowRemoteInput(device) {
            record("allowRemoteInput(" + device + ")")
            Qt.callLater(() => remotePromptDeviceId = "")
        }
        function dismissRemotePrompt() { record("dismissRemotePrompt"); Qt.callLater(() => remotePromptDeviceId = "") }
        function allowPcMirrorOnce(device) {
            record("allowPcMirrorOnce(" + device + ")")
            Qt.callLater(() => pcMirrorPromptDeviceId = "")
        }
        function allowPcMirrorDevice(device) {
            record("allowPcMirrorDevice(" + device + ")")
            Qt.callLater(() => pcMirrorPromptDeviceId = "")
        }
        function dismissPcMirrorPrompt() { record("dismissPcMirrorPrompt"); Qt.callLater(() => pcMirrorPromptDeviceId = "") }
        function confirmContinuityPaste() {
            record("confirmContinuityPaste")
            Qt.callLater(() => continuityPastePromptVisible = false)
        }
        function dismissContinuityPaste() {
            record("dismissContinuityPaste")
            Qt.callLater(() => continuityPastePromptVisible = false)
        }
    }
    readonly property Component fakeBridge: Component {
        FakeBridge {}
    }
    // A stand-in of the command palette with its actions; a window handed a stand-in bridge and no palette
    // takes the bridge for it, which has none.
    readonly property Component fakePalette: Component {
        QtObject {
            property bool commandPaletteOpen: false
            function openCommandPalette() { commandPaletteOpen = true }
            function closeCommandPalette() { commandPaletteOpen = false }
        }
    }

    // Stand-ins of the pairing and conversation objects.
    readonly property Component fakePairing: Component {
        QtObject {
            property string state: "idle"
            property int cancels: 0
            function cancel() { cancels++ }
        }
    }
    readonly property Component fakeMessages: Component {
        QtObject {
            property var chats: []
            function startChat(device, number, name) { chats = chats.concat([[device, number, name]]) }
        }
    }

    function initTestCase() {
        Fixture.setReduceMotion(Appearance, true)
    }

    function open(properties) {
        dropShared()
        const component = Qt.createComponent("qrc:/qt/qml/app/vellumtide/qml/MainWindow.qml")
        compare(component.status, Component.Ready, component.errorString())
        const props = Object.assign({ visible: true, width: 1120, height: 740 }, properties || {})
        if (props.bridge !== undefined && props.guide === undefined)
            props.guide = props.bridge
        // The stand-in answers the prompts too.
        if (props.bridge && !props.prompts)
            props.prompts = props.bridge
        // A stand-in answers for the device actions as well.
        if (props.bridge && props.deviceActions === undefined)
            props.deviceActions = props.bridge
        if (props.bridge && props.commandPalette === undefined)
            props.commandPalette = props.bridge
        test.window = component.createObject(null, props)
        verify(test.window !== null)
        test.window.requestActivate()
        tryVerify(() => test.window.active, 10000, "the window becomes active")
        return test.window
    }

    function openWithStandIn(extra) {
        bridge = fakeBridge.createObject(test, extra || {})
        return open({ bridge: bridge, doctor: bridge })
    }

    // The rows of a table that need no window of their own go on in the one the previous row of that table
    // left, as a user's steps follow each other in one window: opening a window costs more than most rows
    // (a fresh scene graph), so a table of eight rows opening eight made most of the run. Each row
    // still puts the window where it starts from itself; any other test's open() drops the kept one.
    property string sharedKey: ""
    function openShared(key) {
        if (sharedKey === key && test.window !== null)
            return test.window
        const w = open()
        sharedKey = key
        return w
    }
    // The tests that need no more than a window on a plain stand-in share one window, the rows of the prompt
    // tables among them, kept open beside the others from its first such test to the end of the run, since the
    // tests that use it lie between others that open windows of their own. Each starts it with no sheet on show
    // and no answer given.
    property var keptWindow: null
    property var keptBridge: null
    function openKeptWithStandIn() {
        dropShared()
        if (keptWindow === null) {
            keptBridge = fakeBridge.createObject(test)
            keptWindow = open({ bridge: keptBridge, doctor: keptBridge })
        } else {
            test.window = keptWindow
            keptWindow.requestActivate()
            tryVerify(() => keptWindow.active, 10000, "the kept window becomes active again")
        }
        test.window = keptWindow
        bridge = keptBridge
        settleStandIn()
        tryCompare(child("pairingSheet"), "visible", false, 5000, "pairingSheet closes")
        return keptWindow
    }

    function dropShared() {
        if (sharedKey === "")
            return
        sharedKey = ""
        if (test.window) {
            test.window.destroy()
            test.window = null
        }
    }

    function cleanupTestCase() {
        dropShared()
        if (keptWindow !== null)
            keptWindow.destroy()
        if (keptBridge !== null)
            keptBridge.destroy()
    }

    function init() {
        Fixture.stage(AppController, { status: "ready" })
        AppController.currentPage = "home"
        Fixture.stage(AppController, { hasDevices: false })
        WalkthroughPreferences.walkthroughCompleted = true
    }

    function cleanup() {
        if (sharedKey !== "") {
            Guide.clearHighlight()
            return
        }
        if (test.window !== null && test.window === keptWindow) {
            test.window = null
            bridge = null
            Guide.clearHighlight()
            return
        }
        if (test.window) {
            test.window.destroy()
            test.window = null
        }
        if (bridge) {
            bridge.destroy()
            bridge = null
        }
        if (commands) {
            commands.destroy()
            commands = null
        }
        Guide.clearHighlight()
    }

    function child(name) {
        const found = findChild(test.window.contentItem, name)
        verify(found !== null, "the window holds " + name)
        return found
    }

    function loadedPage() {
        const loader = child("pageLoader")
        tryVerify(() => loader.status === Loader.Ready && loader.item !== null)
        return loader
    }

    function pageType(loader) {
        return loader.source.toString().split("/").pop().replace(".qml", "")
    }

    function sheetOf(name) {
        const s = child(name)
        return s
    }

    function raise(kind) {
        if (kind === "remote") {
            bridge.remotePromptDeviceName = "Pixel"
            bridge.remotePromptDeviceId = "phone-1"
        } else if (kind === "pcMirror") {
            bridge.pcMirrorPromptDeviceName = "Pixel"
            bridge.pcMirrorPromptDeviceId = "phone-1"
        } else if (kind === "paste") {
            bridge.continuityPastePromptTitle = "Photo from Pixel"
            bridge.continuityPastePromptBody = "Paste it into Notes?"
            bridge.continuityPastePromptVisible = true
        } else {
            bridge.ringingFrom = "Pixel"
        }
    }

    // The kept window's stand-in starts a row with no prompt on show and no answer given.
    function settleStandIn() {
        bridge.ringingFrom = ""
        bridge.remotePromptDeviceId = ""
        bridge.pcMirrorPromptDeviceId = ""
        bridge.continuityPastePromptVisible = false
        for (const name of ["ringingSheet", "remotePromptSheet", "pcMirrorPromptSheet", "continuityPasteSheet"])
            tryCompare(child(name), "visible", false, 5000, name + " closes")
        bridge.calls = []
    }
}
