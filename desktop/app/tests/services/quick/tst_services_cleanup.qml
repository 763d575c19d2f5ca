import QtQuick
import QtTest
import app.vellumtide
import app.vellumtide.testing

// Each clean-up through the real storage object removes exactly its files from the real data folder.
TestCase {
    name: "ServicesCleanup"

    readonly property var all: [
        "cache/images/chat-3.png", "cache/images/mms-2.jpg", "cache/images/notif-5.png",
        "cache/images/photo-4.jpg", "cache/images/sms-1.png", "cache/images/smsx.png",
        "cache/photos-thumbs/phone-a/t1.jpg", "cache/photos-thumbs/t2.jpg",
        "desktop-settings.json", "notification-history.json"
    ]
    readonly property var messages: ["cache/images/chat-3.png", "cache/images/mms-2.jpg", "cache/images/sms-1.png"]
    readonly property var photos: ["cache/images/photo-4.jpg", "cache/photos-thumbs/phone-a/t1.jpg",
                                   "cache/photos-thumbs/t2.jpg"]
    readonly property var history: ["notification-history.json"]

    SignalSpy { id: toasts; target: Retention; signalName: "toast" }

    function without(list, gone) { return list.filter(f => gone.indexOf(f) < 0) }
    function summary() { return Retention.dataRetentionSummary }

    function test_clear_data() {
        return [
            { tag: "clearNotificationHistory", op: "clearNotificationHistory", removed: history, transfers: 4,
              toast: "" },
            { tag: "clearMessageCache", op: "clearMessageCache", removed: messages, transfers: 4, toast: "" },
            { tag: "clearPhotoThumbnails", op: "clearPhotoThumbnails", removed: photos, transfers: 4, toast: "" },
            { tag: "clearReceivedFileHistory", op: "clearReceivedFileHistory", removed: [], transfers: 1,
              toast: "" },
            { tag: "clearEverything", op: "clearEverything", removed: messages.concat(photos, history),
              transfers: 1, toast: "Cleared all local history and caches" },
        ]
    }

    function test_clear(data) {
        ServicesFixture.layOut()
        compare(ServicesFixture.remaining(), all)
        toasts.clear()
        Retention[data.op]()
        // The clean-up runs off the GUI thread; the summary it asks for afterwards says it is done.
        const left = without(all, data.removed)
        tryVerify(() => JSON.stringify(ServicesFixture.remaining()) === JSON.stringify(left), 20000)
        tryVerify(() => ServicesFixture.transfersLeft() === data.transfers, 20000)
        // The summary is recomputed after every clean-up and shows what is left.
        const thumbs = without(all, data.removed).filter(f => photos.indexOf(f) >= 0).length
        tryVerify(() => summary().photoThumbFiles === thumbs, 20000)
        tryVerify(() => summary().messageAttachmentBytes === (data.removed.indexOf(messages[0]) >= 0 ? 0 : 1030),
                  20000)
        if (data.toast === "") {
            compare(toasts.count, 0)
        } else {
            tryCompare(toasts, "count", 1, 20000)
            compare(toasts.signalArguments[0][0], data.toast)
        }
    }

    function test_summary_counts_each_kind() {
        ServicesFixture.layOut()
        Retention.refreshDataRetention()
        tryVerify(() => summary().photoThumbFiles === 3 && summary().notificationHistory === 2, 20000)
        const s = summary()
        compare(s.messageAttachmentBytes, 1030)
        compare(s.notificationImageBytes, 504)  // "smsx.png" is no message picture
        compare(s.photoThumbBytes, 77)
        compare(s.receivedFileRecords, 3)
        compare(s.timelineRetentionDays, 90)
    }
}
