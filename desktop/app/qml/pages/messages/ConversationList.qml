import QtQuick
import app.vellumtide

// The left pane of the messages page: a header with refresh and new message, the search box, the app filter
// chips when chat conversations exist, and one row per conversation, newest first. The pane keeps no
// selection of its own: the row whose id is the open conversation shows as selected.
Rectangle {
    id: pane

    required property Item host
    readonly property string searchText: searchBox.text

    function focusSearch() { searchBox.focusInput() }

    objectName: "conversationList"
    color: Theme.surfaceContainerLow

    Item {
        id: header

        width: parent.width
        height: 56

        Txt {
            x: 20
            anchors.verticalCenter: parent.verticalCenter
            role: "title"
            text: qsTr("Conversations")
        }
        IconButton {
            id: refreshButton

            objectName: "refreshButton"
            anchors.right: newButton.left
            anchors.verticalCenter: parent.verticalCenter
            iconPath: Icons.refresh
            label: qsTr("Refresh")
            enabled: Messages.status !== "loading"
            onClicked: Messages.refresh()
        }
        IconButton {
            id: newButton

            objectName: "newMessageButton"
            anchors.right: parent.right
            anchors.rightMargin: 10
            anchors.verticalCenter: parent.verticalCenter
            iconPath: Icons.plus
            label: qsTr("New message (Ctrl+N)")
            tonal: pane.host.composing
            enabled: pane.host.ready
            onClicked: pane.host.startNew()
        }
    }

    SearchBox {
        id: searchBox

        objectName: "searchBox"
        anchors.top: header.bottom
        x: 16
        width: parent.width - 32
        inputName: "conversationSearch"
        inputActiveFocusOnTab: true
        accessibleName: qsTr("Search conversations")
        hint: qsTr("Search")
        // Return opens the best match, so a conversation is found and opened from the keyboard.
        takesReturn: true
        onReturnPressed: {
            if (pane.host.shownThreads.length > 0)
                Messages.openThread(pane.host.shownThreads[0].id)
        }
    }

    // "All" and "SMS" alone choose nothing the list does not already show, so the bar waits for a chat app.
    Flickable {
        id: appFilterBar

        objectName: "appFilterBar"
        anchors.top: searchBox.bottom
        anchors.topMargin: visible ? 8 : 0
        width: parent.width
        height: visible ? 34 : 0
        visible: Messages.hasChatThreads && pane.host.availableApps.length > 2
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        flickableDirection: Flickable.HorizontalFlick
        contentWidth: chips.width + 32
        contentHeight: height

        Row {
            id: chips
            x: 16
            anchors.verticalCenter: parent.verticalCenter
            spacing: 6

            Repeater {
                model: pane.host.availableApps
                Chip {
                    required property var modelData
                    text: modelData.label
                    interactive: true
                    selected: Messages.appFilter === modelData.key
                    onClicked: Messages.filterByApp(modelData.key)
                }
            }
        }
    }

    ListView {
        id: threadList

        objectName: "threadList"
        anchors.top: appFilterBar.bottom
        anchors.topMargin: 8
        anchors.bottom: parent.bottom
        width: parent.width
        clip: true
        model: pane.host.shownThreads
        boundsBehavior: Flickable.StopAtBounds

        delegate: ThreadRow {
            required property var modelData
            width: ListView.view.width
            thread: modelData
        }

        Txt {
            objectName: "threadListEmpty"
            anchors.centerIn: parent
            width: Math.min(implicitWidth, parent.width - 40)
            muted: true
            visible: (pane.host.ready || Messages.hasChatThreads) && pane.host.shownThreads.length === 0
            text: pane.host.query !== "" ? qsTr("No conversations match.") : qsTr("No conversations yet.")
        }
    }

    Divider {
        anchors.right: parent.right
        height: parent.height
    }

    component ThreadRow: Item {
        id: row

        property var thread
        readonly property bool selected: thread.id === Messages.thread
        readonly property bool isChat: !!thread.isChat
        // Only the phone's own app can mark texts read, so the conversation being read here would otherwise
        // keep its unread look.
        readonly property int unread: selected ? 0 : thread.unread
        readonly property var look: pane.host.threadFace(thread)
        readonly property bool tagged: isChat && (thread.appName || "") !== ""

        function open() {
            pane.host.composing = false
            Messages.openThread(thread.id)
        }

        height: 72
        activeFocusOnTab: true
        Accessible.role: Accessible.ListItem
        Accessible.name: thread.title + (tagged ? " (" + thread.appName + ")" : "") + ". " + (thread.snippet || "")
        Accessible.onPressAction: open()
        Keys.onPressed: (event) => {
            if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter || event.key === Qt.Key_Space) {
                event.accepted = true
                row.open()
            }
        }

        Rectangle {
            anchors.fill: parent
            anchors.leftMargin: 8
            anchors.rightMargin: 8
            radius: Theme.radiusLg
            color: row.selected ? Theme.secondaryContainer
                                : (hover.containsMouse ? Theme.alpha(Theme.surfaceContent, 0.06) : "transparent")
            border.width: Theme.focusVisible(row) ? 2 : 0
            border.color: Theme.primary
        }
        MouseArea {
            id: hover
            anchors.fill: parent
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            onClicked: row.open()
        }

        Item {
            id: face

            x: 20
            anchors.verticalCenter: parent.verticalCenter
            width: 40
            height: 40

            RoundedImage {
                objectName: "threadPhoto"
                anchors.fill: parent
                radius: width / 2
                source: row.thread.photo || ""
                sourceSize: Qt.size(80, 80)
                visible: (row.thread.photo || "") !== "" && status === Image.Ready
            }
            Avatar {
                objectName: "threadAvatar"
                anchors.fill: parent
                visible: (row.thread.photo || "") === ""
                name: row.look.name
                iconPath: row.look.iconPath
                hue: row.look.hue
                emphasized: row.unread > 0
            }
            Rectangle {
                objectName: "appBadge"
                x: face.width + 2 - width
                y: face.height + 2 - height
                width: 18
                height: 18
                radius: 9
                color: Theme.surface
                visible: row.isChat && (row.thread.appIcon || "") !== "" && appIcon.status === Image.Ready

                RoundedImage {
                    id: appIcon
                    anchors.centerIn: parent
                    width: 14
                    height: 14
                    radius: 7
                    source: row.isChat ? (row.thread.appIcon || "") : ""
                    sourceSize: Qt.size(28, 28)
                }
            }
        }

        Column {
            anchors.left: face.right
            anchors.leftMargin: 12
            anchors.right: parent.right
            anchors.rightMargin: 20
            anchors.verticalCenter: parent.verticalCenter
            spacing: 2

            Item {
                id: firstLine
                width: parent.width
                height: name.height

                Txt {
                    id: name
                    objectName: "threadTitle"
                    width: Math.min(implicitWidth,
                                    firstLine.width - time.implicitWidth - (tag.visible ? tag.width + 12 : 8))
                    weight: row.unread > 0 ? 650 : 500
                    elide: Text.ElideRight
                    text: row.thread.title
                }
                Rectangle {
                    id: tag
                    objectName: "appTag"
                    anchors.left: name.right
                    anchors.leftMargin: 6
                    anchors.verticalCenter: name.verticalCenter
                    visible: row.tagged
                    width: tagText.implicitWidth + 12
                    height: 18
                    radius: 9
                    color: row.selected ? Theme.surfaceContainerHigh : Theme.surfaceContainerHighest
                    Txt {
                        id: tagText
                        anchors.centerIn: parent
                        role: "label"
                        size: 10
                        muted: true
                        text: row.thread.appName || ""
                    }
                }
                Txt {
                    id: time
                    objectName: "threadTime"
                    anchors.right: parent.right
                    anchors.baseline: name.baseline
                    role: "bodySmall"
                    color: row.unread > 0 ? Theme.primary : Theme.surfaceContentVariant
                    text: pane.host.shortTime(row.thread.date)
                }
            }
            Item {
                width: parent.width
                height: snippet.height

                Txt {
                    id: snippet
                    objectName: "threadSnippet"
                    anchors.left: parent.left
                    anchors.right: badge.visible ? badge.left : parent.right
                    anchors.rightMargin: badge.visible ? 8 : 0
                    role: "bodySmall"
                    muted: row.unread === 0
                    maximumLineCount: 1
                    elide: Text.ElideRight
                    text: pane.host.threadSnippet(row.thread)
                }
                Rectangle {
                    id: badge
                    objectName: "unreadBadge"
                    anchors.right: parent.right
                    anchors.verticalCenter: snippet.verticalCenter
                    visible: row.unread > 0
                    width: Math.max(20, count.implicitWidth + 10)
                    height: 20
                    radius: 10
                    color: Theme.primary
                    Txt {
                        id: count
                        objectName: "unreadCount"
                        anchors.centerIn: parent
                        role: "label"
                        size: 11
                        color: Theme.primaryContent
                        text: String(row.unread)
                    }
                }
            }
        }
    }
}
