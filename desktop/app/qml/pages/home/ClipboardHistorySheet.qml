import QtQuick
import app.vellumtide
import "PhoneShape.js" as PhoneShape

// The shared clipboard history, searchable, with what can be done with each clip: open a link on the phone
// shown, send it there, copy it, pin it, delete it. The list is read only while the sheet is open.
Sheet {
    id: sheet

    property var deviceActions: Devices
    property var history: Clipboard
    // Sends a clip to the phone again.
    property var shelf: Shelf
    // The phone whose home is shown; empty hides the actions that go to a phone.
    property string deviceId
    readonly property var items: opened ? (history.clipboardHistory || []) : []

    function sourceLabelOf(item) {
        if (item.incoming)
            return item.deviceName ? qsTr("From %1").arg(item.deviceName) : qsTr("From phone")
        return item.deviceName ? qsTr("Sent to %1").arg(item.deviceName) : qsTr("From this PC")
    }
    // A clip is found by its text, where it came from or went, and the word "Image" for a picture.
    function shown(item) {
        const image = item.kind === "image"
        return search.matches([image ? "" : (item.text || ""), sourceLabelOf(item), image ? qsTr("Image") : ""])
    }

    function openFromStart() {
        search.clear()
        open()
    }

    objectName: "clipboardHistorySheet"
    onOpenedChanged: {
        search.noteSheet(opened)
        if (opened)
            Qt.callLater(search.focusInput)
    }
    cardWidth: 560

    Column {
        width: parent.width
        spacing: 12

        Item {
            width: parent.width
            height: Math.max(title.implicitHeight, clear.implicitHeight)
            Txt {
                id: title
                anchors.verticalCenter: parent.verticalCenter
                role: "headline"
                text: qsTr("Clipboard history")
            }
            Button {
                id: clear
                objectName: "clipboardSheetClear"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                visible: sheet.items.length > 0
                variant: "text"
                size: "sm"
                text: qsTr("Clear history")
                onClicked: sheet.history.clearClipboardHistory()
            }
        }
        Txt {
            width: parent.width
            role: "bodySmall"
            muted: true
            wrapMode: Text.WordWrap
            text: sheet.items.length > 0 ? qsTr("Last 50 shared clips.") : qsTr("No shared clips yet.")
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        HistorySearchField {
            id: search
            objectName: "clipboardSearch"
            visible: sheet.items.length > 0
            placeholder: qsTr("Search clipboard history")
            logName: "clipboard history"
            nothingShown: query !== "" && rows.implicitHeight === 0
        }
        Flickable {
            width: parent.width
            height: Math.min(rows.implicitHeight, Math.max(120, (sheet.Window.window ? sheet.Window.window.height : 680) - 260))
            contentHeight: rows.implicitHeight
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            Column {
                id: rows
                width: parent.width
                Repeater {
                    model: sheet.items
                    delegate: Item {
                        id: clipRow
                        required property var modelData
                        required property int index
                        readonly property bool image: modelData.kind === "image"
                        readonly property string clipText: image ? "" : String(modelData.text || "")
                        readonly property string sourceLabel: sheet.sourceLabelOf(modelData)
                        readonly property string timeLabel: PhoneShape.relativeTime(modelData.timestamp || 0)
                        // The first row shown has no divider above it, wherever it stands in the list.
                        readonly property bool firstShown: {
                            for (let i = 0; i < index; ++i) {
                                if (sheet.shown(sheet.items[i]))
                                    return false
                            }
                            return true
                        }
                        objectName: "clipRow"
                        width: rows.width
                        visible: sheet.shown(modelData)
                        height: visible ? Math.max(iconBox.height, content.implicitHeight, actions.implicitHeight) + 20 : 0

                        Divider {
                            visible: !clipRow.firstShown
                            anchors.top: parent.top
                            width: parent.width
                        }
                        Item {
                            id: iconBox
                            x: 4
                            y: 12
                            width: 28
                            height: 28
                            Icon {
                                anchors.centerIn: parent
                                width: 18
                                height: 18
                                path: clipRow.modelData.pinned ? Icons.pin : (clipRow.modelData.incoming ? Icons.phone : Icons.laptop)
                                color: clipRow.modelData.pinned ? Theme.primary : Theme.surfaceContentVariant
                            }
                        }
                        Column {
                            id: content
                            anchors.left: iconBox.right
                            anchors.leftMargin: 12
                            anchors.right: actions.left
                            anchors.rightMargin: 8
                            y: 10
                            spacing: 4
                            Txt {
                                width: parent.width
                                role: "caption"
                                muted: true
                                elide: Text.ElideRight
                                text: [clipRow.sourceLabel, clipRow.timeLabel, clipRow.modelData.pinned ? qsTr("Pinned") : ""]
                                      .filter(t => t !== "").join(" · ")
                            }
                            Txt {
                                width: parent.width
                                visible: !clipRow.image && clipRow.clipText !== ""
                                role: "bodySmall"
                                wrapMode: Text.Wrap
                                maximumLineCount: 3
                                elide: Text.ElideRight
                                text: clipRow.clipText
                            }
                            Rectangle {
                                visible: clipRow.image
                                width: Math.min(parent.width, 180)
                                height: 88
                                radius: Theme.radiusSm
                                color: Theme.surfaceContainerLow
                                border.width: 1
                                border.color: Theme.outlineVariant
                                clip: true
                                Image {
                                    anchors.fill: parent
                                    anchors.margins: 4
                                    source: clipRow.image ? (clipRow.modelData.imageDataUrl || "") : ""
                                    fillMode: Image.PreserveAspectFit
                                    asynchronous: true
                                    mipmap: true
                                }
                            }
                        }
                        Row {
                            id: actions
                            anchors.right: parent.right
                            anchors.verticalCenter: parent.verticalCenter
                            spacing: 4
                            IconButton {
                                objectName: "openClipOnPhone"
                                visible: sheet.deviceId !== "" && clipRow.clipText !== ""
                                         && typeof sheet.deviceActions.isHandoffText === "function" && sheet.deviceActions.isHandoffText(clipRow.clipText)
                                iconPath: Icons.globe
                                label: qsTr("Open on phone")
                                onClicked: {
                                    // Closing empties the list and takes this row away: read everything first.
                                    const actions = sheet.deviceActions
                                    const device = sheet.deviceId
                                    const text = clipRow.clipText
                                    sheet.close()
                                    actions.openLinkOnPhone(device, text)
                                }
                            }
                            IconButton {
                                objectName: "sendClipToPhone"
                                visible: sheet.deviceId !== ""
                                iconPath: Icons.send
                                label: qsTr("Send to phone")
                                onClicked: {
                                    const shelf = sheet.shelf
                                    const device = sheet.deviceId
                                    const id = clipRow.modelData.id
                                    sheet.close()
                                    shelf.sendClipboardHistory(device, id)
                                }
                            }
                            IconButton {
                                objectName: "copyClipFromSheet"
                                iconPath: Icons.copy
                                label: qsTr("Copy")
                                onClicked: sheet.history.copyClipboardHistory(clipRow.modelData.id)
                            }
                            IconButton {
                                objectName: "pinClipFromSheet"
                                iconPath: Icons.pin
                                iconColor: clipRow.modelData.pinned ? Theme.primary : Theme.surfaceContentVariant
                                label: clipRow.modelData.pinned ? qsTr("Unpin") : qsTr("Pin")
                                onClicked: sheet.history.pinClipboardHistory(clipRow.modelData.id, !clipRow.modelData.pinned)
                            }
                            IconButton {
                                objectName: "deleteClipFromSheet"
                                iconPath: Icons.trash
                                label: qsTr("Delete")
                                onClicked: sheet.history.deleteClipboardHistory(clipRow.modelData.id)
                            }
                        }
                    }
                }
            }
        }
        Txt {
            objectName: "clipboardNothingMatches"
            width: parent.width
            visible: search.nothingShown
            horizontalAlignment: Text.AlignHCenter
            muted: true
            wrapMode: Text.WordWrap
            text: qsTr("Nothing matches “%1”.").arg(search.text.trim())
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        Button {
            anchors.right: parent.right
            text: qsTr("Done")
            onClicked: sheet.close()
        }
    }
}
