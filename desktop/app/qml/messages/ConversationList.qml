import QtQuick
import app.vellumtide

// The conversation list of the messages page: a search box, the app filter chips when chat conversations
// exist, and one row per conversation, newest first, with its unread count and time.
Rectangle {
    id: pane

    required property Item host
    property string query

    readonly property var shownThreads: {
        const q = query.trim().toLowerCase()
        if (q === "")
            return host.threads
        return host.threads.filter(t => (t.title + " " + t.addresses + " " + t.snippet).toLowerCase().indexOf(q) >= 0)
    }

    function focusSearch() { search.forceActiveFocus() }

    color: Theme.surfaceContainerLow

    Row {
        id: header

        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: 12
        height: 40
        spacing: 8

        Rectangle {
            width: parent.width - newButton.width - parent.spacing
            height: 36
            radius: Theme.pill(height)
            color: Theme.surfaceContainerHigh

            Icon {
                id: searchIcon
                anchors.left: parent.left
                anchors.leftMargin: 12
                anchors.verticalCenter: parent.verticalCenter
                width: 16
                height: 16
                path: Icons.search
                color: Theme.surfaceContentVariant
            }
            TextInput {
                id: search

                objectName: "conversationSearch"
                anchors.left: searchIcon.right
                anchors.leftMargin: 8
                anchors.right: parent.right
                anchors.rightMargin: 12
                anchors.verticalCenter: parent.verticalCenter
                font.family: Theme.fontUi
                font.pixelSize: 14
                color: Theme.surfaceContent
                clip: true
                onTextChanged: pane.query = text
                // Return opens the best match, so a conversation is found and opened from the keyboard.
                Keys.onReturnPressed: {
                    if (pane.shownThreads.length > 0)
                        Messages.openThread(pane.shownThreads[0].id)
                }
                Accessible.name: qsTr("Search conversations")

                Txt {
                    anchors.fill: parent
                    muted: true
                    text: qsTr("Search")
                    visible: search.text === ""
                }
            }
        }
        IconButton {
            id: newButton

            objectName: "newMessageButton"
            iconPath: Icons.edit
            label: qsTr("New message (Ctrl+N)")
            enabled: pane.host.ready
            onClicked: pane.host.startNew()
        }
    }

    Flow {
        id: chips

        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: header.bottom
        anchors.margins: 12
        spacing: 6
        visible: Messages.hasChatThreads
        height: visible ? implicitHeight : 0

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

    Txt {
        anchors.top: chips.bottom
        anchors.topMargin: 24
        anchors.horizontalCenter: parent.horizontalCenter
        muted: true
        visible: pane.shownThreads.length === 0
        text: pane.query.trim() !== "" ? qsTr("No conversations match") : qsTr("No conversations yet")
    }

    ListView {
        id: rows

        objectName: "conversationRows"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: chips.bottom
        anchors.topMargin: 8
        anchors.bottom: parent.bottom
        clip: true
        model: pane.shownThreads
        reuseItems: true
        boundsBehavior: Flickable.StopAtBounds

        delegate: Rectangle {
            id: row

            required property var modelData
            required property int index
            readonly property bool current: modelData.id === Messages.thread

            width: ListView.view.width
            height: 64
            color: current ? Theme.secondaryContainer : (hover.containsMouse ? Theme.surfaceContainer : "transparent")
            Accessible.role: Accessible.Button
            Accessible.name: modelData.title + ", " + pane.host.shortTime(modelData.date)

            Avatar {
                id: avatar
                anchors.left: parent.left
                anchors.leftMargin: 12
                anchors.verticalCenter: parent.verticalCenter
                width: 40
                height: 40
                name: row.modelData.title
                hue: !row.modelData.group && !/^[+\d\s().-]*$/.test(row.modelData.title) ? pane.host.hueOf(row.modelData.title) : -1
                iconPath: row.modelData.photo !== "" ? "" : (row.modelData.group ? Icons.messages : "")

                Image {
                    anchors.fill: parent
                    source: row.modelData.photo
                    visible: status === Image.Ready
                    fillMode: Image.PreserveAspectCrop
                    sourceSize.width: 80
                    sourceSize.height: 80
                    asynchronous: true
                }
            }
            Txt {
                id: title
                anchors.left: avatar.right
                anchors.leftMargin: 12
                anchors.right: time.left
                anchors.rightMargin: 8
                anchors.top: parent.top
                anchors.topMargin: 12
                weight: row.modelData.unread > 0 ? 600 : 400
                text: row.modelData.title
            }
            Txt {
                id: time
                anchors.right: parent.right
                anchors.rightMargin: 12
                anchors.verticalCenter: title.verticalCenter
                role: "caption"
                muted: true
                text: pane.host.shortTime(row.modelData.date)
            }
            Txt {
                anchors.left: title.left
                anchors.right: badge.visible ? badge.left : parent.right
                anchors.rightMargin: 12
                anchors.top: title.bottom
                anchors.topMargin: 2
                role: "bodySmall"
                muted: true
                maximumLineCount: 1
                text: (row.modelData.isChat && row.modelData.lastSender !== "" ? row.modelData.lastSender + ": " : "")
                      + row.modelData.snippet.replace(/\s+/g, " ")
            }
            Rectangle {
                id: badge
                objectName: "unreadBadge"
                anchors.right: parent.right
                anchors.rightMargin: 12
                anchors.bottom: parent.bottom
                anchors.bottomMargin: 12
                visible: row.modelData.unread > 0
                width: Math.max(20, count.implicitWidth + 10)
                height: 20
                radius: 10
                color: Theme.primary
                Txt {
                    id: count
                    anchors.centerIn: parent
                    role: "caption"
                    color: Theme.primaryContent
                    text: row.modelData.unread > 99 ? "99+" : String(row.modelData.unread)
                }
            }
            MouseArea {
                id: hover
                anchors.fill: parent
                hoverEnabled: true
                cursorShape: Qt.PointingHandCursor
                onClicked: Messages.openThread(row.modelData.id)
            }
        }
    }
}
