import QtQuick
import QtTest
import app.vellumtide

// The application controller as QML sees it: its first values, writes that change a property once and equal
// writes that change nothing, and the toast's action button with nothing to undo.
TestCase {
    id: testCase
    name: "CoreController"
    when: windowShown

    SignalSpy {
        id: pageSpy
        target: AppController
        signalName: "currentPageChanged"
    }
    SignalSpy {
        id: dialSpy
        target: AppController
        signalName: "pendingDialChanged"
    }
    SignalSpy {
        id: toastSpy
        target: AppController
        signalName: "toast"
    }

    function init() {
        AppController.currentPage = "home"
        AppController.pendingDial = ""
        pageSpy.clear()
        dialSpy.clear()
        toastSpy.clear()
    }

    function test_first_values() {
        compare(Updates.version, "0.1.5")
        compare(AppController.currentDevice, 0)
        compare(AppController.hasDevices, false)
    }

    function test_writes_data() {
        return [
            { tag: "a new page", page: "settings", signals: 1 },
            { tag: "the page it has", page: "home", signals: 0 },
            { tag: "the calls page", page: "calls", signals: 1 },
        ]
    }

    function test_writes(data) {
        AppController.currentPage = data.page
        compare(AppController.currentPage, data.page)
        compare(pageSpy.count, data.signals)
    }

    function test_dial_handed_back_empty() {
        // The calls page copies the number and hands the property back empty.
        AppController.pendingDial = "555"
        AppController.pendingDial = ""
        AppController.pendingDial = ""
        compare(dialSpy.count, 2)
    }

    function test_action_button_with_nothing_pending() {
        // Nothing is pending: nothing runs and nothing is said.
        AppController.runClipSuggestion()
        compare(toastSpy.count, 0)
    }
}
