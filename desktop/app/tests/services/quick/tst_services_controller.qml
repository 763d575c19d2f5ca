import QtQuick
import QtTest
import app.vellumtide

// The services' invokables as QML calls them on the real controller, the doctor and the updates object.
TestCase {
    name: "ServicesController"

    SignalSpy { id: toasts; target: AppController; signalName: "toast" }
    SignalSpy { id: doctorRequested; target: Doctor; signalName: "doctorRequested" }

    function test_guide_documents_data() {
        return [
            { tag: "trimmed .md", name: " Doctor.md ", title: "Connection Doctor" },
            { tag: "two .md", name: "doctor.md.md", title: "Connection Doctor" },
            { tag: "capital .MD", name: "DOCTOR.MD", title: "Features guide" },
            { tag: "chapter", name: "privacy", title: "Privacy and security" },
            { tag: "unknown", name: "faq", title: "Features guide" },
        ]
    }

    function test_guide_documents(data) {
        Guide.closeGuideDoc()
        Guide.openGuideDoc(data.name)
        compare(Guide.guideDocTitle, data.title)
        verify(Guide.guideDocOpen)
        verify(Guide.guideDocBody.length > 100)
        Guide.closeGuideDoc()
        verify(!Guide.guideDocOpen)
    }

    function test_highlight() {
        Guide.triggerHighlight("settings:devices")
        compare(Guide.highlightTarget, "settings:devices")
        Guide.triggerHighlight("__size__:900x600")
        compare(Guide.highlightTarget, "settings:devices")
        Guide.clearHighlight()
        compare(Guide.highlightTarget, "")
    }

    function test_work_area_and_logs() {
        const area = Shell.workArea()
        verify(area.width > 0 && area.height > 0)
        verify(Shell.logsUrl().startsWith("file:///"))
        verify(Shell.logsUrl().endsWith("/logs"))
    }

    function test_doctor_runs_once_and_publishes() {
        doctorRequested.clear()
        Doctor.runDoctor()
        compare(doctorRequested.count, 1)
        verify(Doctor.doctorBusy)
        tryVerify(() => !Doctor.doctorBusy, 20000)
        // This PC's own network row is always there, whatever the network.
        verify(Doctor.doctorChecks.some(c => c.id === "network"))
    }

    function test_updates_answer_honestly() {
        toasts.clear()
        Updates.checkForUpdates()
        verify(Updates.updateBusy)
        tryVerify(() => !Updates.updateBusy, 20000)
        // The notice comes through the controller's queue, after the check's end.
        tryVerify(() => toasts.count === 1, 20000)
        // No release feed is set in a test's settings: the check says so rather than "nothing newer".
        compare(toasts.signalArguments[0][0], "No release feed is set, so there's nothing to check.")
        toasts.clear()
        Updates.installUpdate()
        tryVerify(() => toasts.count === 1, 20000)
        compare(toasts.signalArguments[0][0], "There's no update to install.")
        verify(!Updates.updateBusy)
        verify(!Updates.canUpdate)
    }
}
