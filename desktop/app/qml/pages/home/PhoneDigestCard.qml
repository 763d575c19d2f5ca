import QtQuick
import app.vellumtide

// What waits on the phone: unread messages and from whom, missed calls and who called, the newest photo. The
// digest is fetched for the phone on screen only; a kind the phone never answered for (not allowed, not yet
// arrived) has no line. Each line opens its page.
Card {
    id: card

    property var bridge: AppController
    property var homeActions: Home
    property string deviceId: ""

    // The digest, read again whenever any phone's digest changes.
    readonly property var digest: {
        const rev = homeActions.homeSummaryRevision
        const record = typeof homeActions.homeSummary === "function" ? homeActions.homeSummary(deviceId) : null
        return record !== null && typeof record === "object" ? record : ({})
    }
    readonly property string messagesText: {
        if (digest.smsReady !== true)
            return ""
        const n = digest.unreadMessages || 0
        if (n === 0)
            return qsTr("No unread messages")
        const count = n === 1 ? qsTr("1 unread message") : qsTr("%1 unread messages").arg(n)
        return digest.unreadSender ? qsTr("%1 · %2").arg(count).arg(digest.unreadSender) : count
    }
    readonly property string callsText: {
        if (digest.callsReady !== true)
            return ""
        const n = digest.missedCalls || 0
        if (n === 0)
            return qsTr("No missed calls")
        const count = n === 1 ? qsTr("1 missed call") : qsTr("%1 missed calls").arg(n)
        return digest.missedCaller ? qsTr("%1 · %2").arg(count).arg(digest.missedCaller) : count
    }
    readonly property string photoText: {
        if (digest.photoReady !== true)
            return ""
        if (!digest.photoId)
            return qsTr("No photos yet")
        const kind = digest.photoIsVideo ? qsTr("Newest video") : digest.photoIsScreenshot ? qsTr("Newest screenshot") : qsTr("Newest photo")
        const when = digest.photoDate > 0
            ? Qt.formatDateTime(new Date(digest.photoDate), Qt.locale().dateTimeFormat(Locale.ShortFormat)) : ""
        return [kind + ": " + (digest.photoName || ""), when].filter(s => s !== "").join(" · ")
    }

    objectName: "phoneDigestCard"
    visible: messagesText !== "" || callsText !== "" || photoText !== ""

    Column {
        width: parent.width
        spacing: 6

        Txt { role: "label"; muted: true; text: qsTr("On the phone") }
        Repeater {
            model: [
                { key: "messages", icon: Icons.messages, text: card.messagesText, alert: (card.digest.unreadMessages || 0) > 0 },
                { key: "calls", icon: Icons.callMissed, text: card.callsText, alert: (card.digest.missedCalls || 0) > 0 },
                { key: "photos", icon: Icons.photo, text: card.photoText, alert: false }
            ]
            delegate: Item {
                required property var modelData
                objectName: "digest-" + modelData.key
                visible: modelData.text !== ""
                width: card.width - 2 * card.padding
                height: visible ? Math.max(20, line.implicitHeight) + 8 : 0
                Accessible.role: Accessible.Button
                Accessible.name: modelData.text
                Accessible.onPressAction: card.bridge.currentPage = modelData.key
                Icon {
                    id: glyph
                    anchors.verticalCenter: parent.verticalCenter
                    width: 16
                    height: 16
                    path: modelData.icon
                    color: modelData.alert ? Theme.primary : Theme.surfaceContentVariant
                }
                Txt {
                    id: line
                    anchors.left: glyph.right
                    anchors.leftMargin: 10
                    anchors.right: thumb.visible ? thumb.left : parent.right
                    anchors.rightMargin: thumb.visible ? 8 : 0
                    anchors.verticalCenter: parent.verticalCenter
                    elide: Text.ElideRight
                    muted: !modelData.alert
                    text: modelData.text
                }
                // The newest photo's own thumbnail, once this PC has it.
                Image {
                    id: thumb
                    objectName: "digestPhotoThumb"
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    width: 28
                    height: 28
                    visible: modelData.key === "photos" && (card.digest.photoThumb || "") !== "" && status === Image.Ready
                    source: modelData.key === "photos" ? (card.digest.photoThumb || "") : ""
                    sourceSize: Qt.size(56, 56)
                    fillMode: Image.PreserveAspectCrop
                    asynchronous: true
                    cache: false
                }
                MouseArea {
                    anchors.fill: parent
                    cursorShape: Qt.PointingHandCursor
                    onClicked: card.bridge.currentPage = modelData.key
                }
            }
        }
    }
}
