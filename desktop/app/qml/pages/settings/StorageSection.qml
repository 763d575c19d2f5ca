import QtQuick
import app.vellumtide

// What the program keeps on this PC, how much and for how long, and clearing each kind after asking.
Column {
    id: section

    property Item page
    readonly property bool shown: page.currentSection === "storage"
    readonly property real clipboardItems: page.summaryNumber("clipboardItems")
    readonly property real notificationHistory: page.summaryNumber("notificationHistory")
    readonly property real notificationImageBytes: page.summaryNumber("notificationImageBytes")
    readonly property real timelineItems: page.summaryNumber("timelineItems")
    readonly property real threads: page.summaryNumber("chatThreads") + page.summaryNumber("cachedSmsThreads")
    readonly property real messages: page.summaryNumber("chatMessages") + page.summaryNumber("cachedSmsMessages")
    readonly property real attachmentBytes: page.summaryNumber("messageAttachmentBytes")
    readonly property real photoThumbFiles: page.summaryNumber("photoThumbFiles")
    readonly property real receivedFileRecords: page.summaryNumber("receivedFileRecords")

    objectName: "section_storage"
    visible: shown
    width: shown ? parent.width : 0
    spacing: Theme.gutter

    Card {
        width: section.width

        Column {
            width: parent.width

            PairRow {
                objectName: "historyPairRow"
                width: parent.width
                leftRow: ListRow {
                    objectName: "clipHistRow"
                    iconPath: Icons.clipboard
                    title: qsTr("Clipboard history")
                    description: (section.clipboardItems === 1 ? qsTr("1 clip · %2 · kept 7 days")
                                                               : qsTr("%1 clips · %2 · kept 7 days").arg(section.clipboardItems))
                                 .arg(page.formatRetentionBytes(page.summaryNumber("clipboardBytes")))
                    Row {
                        spacing: 8
                        Button {
                            anchors.verticalCenter: parent.verticalCenter
                            visible: section.clipboardItems > 0
                            variant: "text"
                            size: "sm"
                            text: qsTr("Clear")
                            // Several rows say "Clear": a screen reader names which.
                            Accessible.name: qsTr("Clear clipboard history")
                            onClicked: page.clearOneSheet.ask(qsTr("Clear clipboard history?"),
                                qsTr("Deletes the clips kept on this PC. What's on the clipboard now stays."),
                                () => Clipboard.clearClipboardHistory())
                        }
                        Toggle {
                            anchors.verticalCenter: parent.verticalCenter
                            label: qsTr("Clipboard history")
                            checked: ClipboardPreferences.clipboardHistory
                            onToggled: on => {
                                ClipboardPreferences.clipboardHistory = on
                                Retention.refreshDataRetention()
                            }
                        }
                    }
                }
                rightRow: ListRow {
                    objectName: "notifHistRow"
                    iconPath: Icons.bell
                    title: qsTr("Notification history")
                    description: (section.notificationHistory === 1 ? qsTr("1 alert · %2 · kept 24h")
                                                                    : qsTr("%1 alerts · %2 · kept 24h").arg(section.notificationHistory))
                                 .arg(page.formatRetentionBytes(section.notificationImageBytes))
                    Row {
                        spacing: 8
                        Button {
                            anchors.verticalCenter: parent.verticalCenter
                            visible: section.notificationHistory > 0 || section.notificationImageBytes > 0
                            variant: "text"
                            size: "sm"
                            text: qsTr("Clear")
                            Accessible.name: qsTr("Clear notification history")
                            onClicked: page.clearOneSheet.ask(qsTr("Clear notification history?"),
                                qsTr("Deletes the notifications kept after they went away. Ones still showing stay."),
                                () => Retention.clearNotificationHistory())
                        }
                        Toggle {
                            anchors.verticalCenter: parent.verticalCenter
                            label: qsTr("Notification history")
                            checked: NotificationList.historyEnabled
                            onToggled: on => {
                                NotificationList.setHistoryEnabled(on)
                                Retention.refreshDataRetention()
                            }
                        }
                    }
                }
            }
            Divider { width: parent.width }
            ListRow {
                objectName: "timelineRow"
                width: parent.width
                stackBelow: true
                iconPath: Icons.history
                title: qsTr("Cross-device timeline")
                description: section.timelineItems === 1 ? qsTr("1 item stored (max 5,000).")
                                                         : qsTr("%1 items stored (max 5,000).").arg(section.timelineItems)
                Row {
                    spacing: 8
                    Button {
                        anchors.verticalCenter: parent.verticalCenter
                        variant: "text"
                        size: "sm"
                        text: qsTr("Open")
                        onClicked: AppController.currentPage = "timeline"
                    }
                    Segmented {
                        objectName: "retentionChoice"
                        anchors.verticalCenter: parent.verticalCenter
                        options: [
                            { value: "30", label: qsTr("30d") },
                            { value: "90", label: qsTr("90d") },
                            { value: "365", label: qsTr("1y") },
                            { value: "0", label: qsTr("All") }
                        ]
                        value: String(Preferences.timelineRetentionDays)
                        onPicked: v => {
                            Preferences.timelineRetentionDays = Number(v)
                            Retention.refreshDataRetention()
                        }
                    }
                }
            }
            Divider { width: parent.width }
            ListRow {
                objectName: "messagesCacheRow"
                width: parent.width
                iconPath: Icons.messages
                title: qsTr("Cached messages")
                description: qsTr("%1 · %2 · %3 · kept 90 days")
                             .arg(section.threads === 1 ? qsTr("1 chat") : qsTr("%1 chats").arg(section.threads))
                             .arg(section.messages === 1 ? qsTr("1 message") : qsTr("%1 messages").arg(section.messages))
                             .arg(page.formatRetentionBytes(section.attachmentBytes))
                Button {
                    visible: section.threads > 0 || section.messages > 0 || section.attachmentBytes > 0
                    variant: "text"
                    size: "sm"
                    text: qsTr("Clear")
                    onClicked: Retention.clearMessageCache()
                }
            }
            Divider { width: parent.width }
            PairRow {
                objectName: "cachePairRow"
                width: parent.width
                leftRow: ListRow {
                    objectName: "photoCacheRow"
                    iconPath: Icons.photo
                    title: qsTr("Photo thumbnails")
                    description: qsTr("%1 cached · %2 · kept 30 days").arg(section.photoThumbFiles)
                                 .arg(page.formatRetentionBytes(page.summaryNumber("photoThumbBytes")))
                    Button {
                        visible: section.photoThumbFiles > 0
                        variant: "text"
                        size: "sm"
                        text: qsTr("Clear")
                        Accessible.name: qsTr("Clear photo thumbnails")
                        onClicked: Retention.clearPhotoThumbnails()
                    }
                }
                rightRow: ListRow {
                    objectName: "transferHistRow"
                    iconPath: Icons.send
                    title: qsTr("Transfer history")
                    description: qsTr("%1 records · kept with timeline").arg(section.receivedFileRecords)
                    Button {
                        visible: section.receivedFileRecords > 0
                        variant: "text"
                        size: "sm"
                        text: qsTr("Clear")
                        onClicked: page.clearOneSheet.ask(qsTr("Clear transfer history?"),
                            qsTr("Deletes the list of past transfers. The files stay where they were saved."),
                            () => Retention.clearReceivedFileHistory())
                    }
                }
            }
            Divider { width: parent.width }
            ListRow {
                width: parent.width
                iconPath: Icons.trash
                title: qsTr("Clear all local history & caches")
                description: qsTr("Wipes local history and caches; keeps paired devices and settings.")
                Button {
                    objectName: "clearEverythingBtn"
                    variant: "outline"
                    size: "sm"
                    iconPath: Icons.trash
                    text: qsTr("Clear everything…")
                    onClicked: page.clearEverythingSheet.open()
                }
            }
        }
    }
}
