import QtQuick
import app.vellumtide

// One notification that has left the phone, read-only: the app's icon, a caption (app, sub-text, time), the
// title and up to three lines of text. Its one action, offered only when the owner turns on `canOpenApp`,
// asks for the notification's app to be opened.
Item {
    id: item

    required property string appName
    required property string title
    required property string text
    required property string sub
    required property real when
    required property string iconUrl
    property bool canOpenApp: false

    signal openAppRequested()

    function timeText() {
        const date = new Date(when)
        const time = date.toLocaleTimeString(Qt.locale(), Locale.ShortFormat)
        return date.toDateString() === new Date().toDateString() ? time : qsTr("Yesterday %1").arg(time)
    }

    objectName: "historyItem"
    implicitHeight: Math.max(icon.height, content.implicitHeight) + 20
    activeFocusOnTab: canOpenApp

    Accessible.role: canOpenApp ? Accessible.Button : Accessible.Grouping
    Accessible.name: [appName, title, text].filter(p => p !== "").join(", ")
    Accessible.description: canOpenApp ? qsTr("Open %1 in an app window").arg(appName) : ""
    Accessible.onPressAction: if (canOpenApp) openAppRequested()

    Keys.onPressed: event => {
        if (!canOpenApp) return
        if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter || event.key === Qt.Key_Space) {
            event.accepted = true
            item.openAppRequested()
        }
    }

    Rectangle {
        anchors.fill: parent
        radius: Theme.radiusMd
        color: Theme.surfaceContent
        opacity: item.canOpenApp && historyMouse.pressed ? 0.08 : 0
    }
    Rectangle {
        anchors.fill: parent
        radius: Theme.radiusMd
        color: "transparent"
        visible: Theme.focusVisible(item)
        border.width: visible ? 2 : 0
        border.color: Theme.primary
    }
    MouseArea {
        id: historyMouse
        anchors.fill: parent
        hoverEnabled: true
        acceptedButtons: item.canOpenApp ? Qt.LeftButton : Qt.NoButton
        cursorShape: item.canOpenApp ? Qt.PointingHandCursor : Qt.ArrowCursor
        onClicked: item.openAppRequested()
    }

    Item {
        id: icon
        x: 4
        y: 10
        width: 28
        height: 28
        Image {
            id: image
            anchors.fill: parent
            source: item.iconUrl
            sourceSize: Qt.size(56, 56)
            smooth: true
            mipmap: true
            asynchronous: true
            visible: status === Image.Ready
        }
        Avatar {
            anchors.fill: parent
            visible: image.status !== Image.Ready
            name: item.appName
        }
    }

    Column {
        id: content
        x: icon.x + icon.width + 12
        y: 10
        width: Math.max(0, item.width - x - 4)
        spacing: 2
        Txt {
            objectName: "historyCaption"
            width: parent.width
            role: "caption"
            muted: true
            text: [item.appName, item.sub, item.timeText()].filter(p => p !== "").join(" · ")
        }
        Txt {
            visible: item.title !== ""
            width: parent.width
            role: "title"
            size: 14
            text: item.title
        }
        Txt {
            visible: item.text !== ""
            width: parent.width
            role: "bodySmall"
            wrapMode: Text.Wrap
            maximumLineCount: 3
            elide: Text.ElideRight
            text: item.text
        }
    }
}
