import QtQuick
import app.vellumtide

// The buttons of a notification row: copy the one-time code, reply, and the app's own actions.
Flow {
    id: actions

    property string otpCode: ""
    property string replyAction: ""
    property string replyLabel: ""
    property var buttons: []

    signal copyRequested()
    signal replyRequested()
    signal actionRequested(string id)

    objectName: "notificationActions"
    spacing: 6
    topPadding: 4

    // Few notifications carry a code: the button is built only for those that do.
    Loader {
        active: actions.otpCode !== ""
        visible: active
        sourceComponent: Button {
            objectName: "copyCode"
            variant: "tonal"
            size: "sm"
            iconPath: Icons.copy
            text: qsTranslate("NotificationItem", "Copy code")
            onClicked: actions.copyRequested()
        }
    }
    Button {
        objectName: "replyButton"
        visible: actions.replyAction !== ""
        variant: "tonal"
        size: "sm"
        text: actions.replyLabel !== "" ? actions.replyLabel : qsTranslate("NotificationItem", "Reply")
        onClicked: actions.replyRequested()
    }
    Repeater {
        model: actions.buttons
        delegate: Button {
            required property var modelData
            objectName: "notificationAction"
            variant: "text"
            size: "sm"
            text: modelData.title
            onClicked: actions.actionRequested(modelData.id)
        }
    }
}
