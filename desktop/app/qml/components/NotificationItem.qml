import QtQuick
import app.vellumtide

// One phone notification in the feed: app and age, title and text as plain characters, its action buttons,
// an inline reply box when the notification takes one, a live progress bar, and dismiss and options buttons.
Item {
    id: item

    required property string deviceId
    required property string key
    required property string app
    required property string appName
    required property string title
    required property string text
    required property string sub
    required property double when
    required property string actions
    required property string replyAction
    required property string replyLabel
    required property bool ongoing
    required property string replies
    required property string live
    required property int groupCount
    required property int groupIndex
    required property bool groupExpanded
    required property string groupSummary

    property var list: NotificationList
    property int clock: 0

    signal optionsRequested()

    readonly property var actionList: {
        try { return JSON.parse(actions) } catch (e) { return [] }
    }
    readonly property var replyList: {
        try { return JSON.parse(replies) } catch (e) { return [] }
    }
    readonly property var liveData: {
        if (live === "") return null
        try { return JSON.parse(live) } catch (e) { return null }
    }
    readonly property string age: {
        const minutes = Math.floor((Date.now() - when) / 60000) + clock * 0
        if (minutes < 1) return qsTr("now")
        if (minutes < 60) return qsTr("%1 min").arg(minutes)
        return Qt.formatTime(new Date(when), "hh:mm")
    }

    objectName: "notificationItem"
    implicitHeight: body.implicitHeight + 24

    Rectangle {
        anchors.fill: parent
        radius: Theme.radiusMd
        color: Theme.surfaceContainerHigh
    }

    Column {
        id: body
        x: 12
        y: 12
        width: item.width - 24
        spacing: 6

        Item {
            width: parent.width
            height: Math.max(head.implicitHeight, tools.implicitHeight)
            Txt {
                id: head
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width - tools.width - 8
                elide: Text.ElideRight
                role: "caption"
                muted: true
                textFormat: Text.PlainText
                text: (item.appName !== "" ? item.appName : item.app) + (item.sub !== "" ? " · " + item.sub : "")
                      + " · " + item.age
            }
            Row {
                id: tools
                anchors.right: parent.right
                spacing: 2
                IconButton {
                    objectName: "notificationOptions"
                    iconPath: Icons.more
                    label: qsTr("Options for %1").arg(item.appName)
                    onClicked: item.optionsRequested()
                }
                IconButton {
                    objectName: "notificationDismiss"
                    visible: !item.ongoing
                    iconPath: Icons.close
                    label: qsTr("Dismiss")
                    onClicked: item.list.dismiss(item.deviceId, item.key)
                }
            }
        }
        Txt {
            visible: item.title !== ""
            width: parent.width
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
            role: "title"
            textFormat: Text.PlainText
            text: item.title
        }
        Txt {
            visible: item.text !== ""
            width: parent.width
            wrapMode: Text.Wrap
            maximumLineCount: 6
            elide: Text.ElideRight
            textFormat: Text.PlainText
            text: item.text
        }
        // Live progress: a bar when the amount is known, a sliding one when it is not.
        Rectangle {
            objectName: "notificationProgress"
            visible: item.liveData !== null && (item.liveData.max > 0 || item.liveData.indeterminate)
            width: parent.width
            height: 6
            radius: 3
            color: Theme.surfaceContainerHighest
            Rectangle {
                height: parent.height
                radius: 3
                color: Theme.primary
                width: item.liveData === null ? 0
                     : item.liveData.indeterminate ? parent.width / 3
                     : parent.width * Math.min(1, item.liveData.progress / Math.max(1, item.liveData.max))
            }
        }
        Txt {
            visible: item.liveData !== null && item.liveData.chip !== ""
            role: "caption"
            muted: true
            textFormat: Text.PlainText
            text: item.liveData !== null ? item.liveData.chip : ""
        }
        Txt {
            visible: item.groupIndex === 0 && item.groupCount > 1
            width: parent.width
            elide: Text.ElideRight
            role: "caption"
            muted: true
            textFormat: Text.PlainText
            text: item.groupExpanded ? qsTr("Show less") : qsTr("+%1 more: %2").arg(item.groupCount - 1).arg(item.groupSummary)
            MouseArea {
                anchors.fill: parent
                cursorShape: Qt.PointingHandCursor
                onClicked: item.list.toggleGroup(item.app)
            }
        }
        Repeater {
            model: item.replyList
            delegate: Txt {
                required property var modelData
                width: body.width
                horizontalAlignment: Text.AlignRight
                wrapMode: Text.Wrap
                role: "caption"
                muted: modelData.pending
                textFormat: Text.PlainText
                text: modelData.pending ? qsTr("%1 (sending)").arg(modelData.text) : modelData.text
            }
        }
        Flow {
            visible: item.actionList.length > 0
            width: parent.width
            spacing: 6
            Repeater {
                model: item.actionList
                delegate: Button {
                    required property var modelData
                    objectName: "notificationAction"
                    text: modelData.title
                    variant: "tonal"
                    size: "sm"
                    onClicked: item.list.runAction(item.deviceId, item.key, modelData.id)
                }
            }
        }
        Rectangle {
            visible: item.replyAction !== ""
            width: parent.width
            height: 36
            radius: Theme.radiusMd
            color: Theme.surfaceContainerHighest
            border.width: replyInput.activeFocus ? 2 : 1
            border.color: replyInput.activeFocus ? Theme.primary : Theme.outlineVariant
            TextInput {
                id: replyInput
                objectName: "notificationReply"
                anchors.left: parent.left
                anchors.right: sendButton.left
                anchors.verticalCenter: parent.verticalCenter
                anchors.leftMargin: 10
                anchors.rightMargin: 6
                color: Theme.surfaceContent
                font.pixelSize: 14
                clip: true
                selectByMouse: true
                Accessible.role: Accessible.EditableText
                Accessible.name: item.replyLabel
                Txt {
                    visible: replyInput.text === ""
                    anchors.verticalCenter: parent.verticalCenter
                    muted: true
                    textFormat: Text.PlainText
                    text: item.replyLabel
                }
                function send() {
                    if (text.trim() === "") return
                    item.list.reply(item.deviceId, item.key, item.replyAction, text)
                    text = ""
                }
                Keys.onReturnPressed: send()
                Keys.onEnterPressed: send()
            }
            IconButton {
                id: sendButton
                objectName: "notificationSend"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                iconPath: Icons.send
                label: qsTr("Send")
                onClicked: replyInput.send()
            }
        }
    }
}
