import QtQuick
import app.vellumtide

// The replies sent from this PC to a notification, oldest first: dimmed while the phone has not confirmed them.
Column {
    id: replies

    property var sent: []

    spacing: 4

    Repeater {
        model: replies.sent
        delegate: Row {
            required property var modelData
            objectName: "sentReply"
            width: replies.width
            spacing: 6
            opacity: modelData.pending ? 0.55 : 1
            Behavior on opacity {
                enabled: Theme.moves(targetProperty.object)
                NumberAnimation { duration: Theme.fadeNormal }
            }
            Icon {
                anchors.verticalCenter: parent.verticalCenter
                width: 14
                height: 14
                path: modelData.pending ? Icons.send : Icons.check
                color: Theme.primary
            }
            Txt {
                width: parent.width - 20
                role: "bodySmall"
                muted: true
                wrapMode: Text.Wrap
                maximumLineCount: 3
                text: modelData.pending ? qsTranslate("NotificationItem", "Sending: %1").arg(modelData.text)
                                        : qsTranslate("NotificationItem", "You: %1").arg(modelData.text)
            }
        }
    }
}
