import QtQuick
import app.vellumtide

// The staged attachment, above the composer; a refused one stays here with its reason until removed.
Rectangle {
    id: attachmentBar

    // The conversation pane this belongs to: its phone, its state and its actions.
    required property Item conversation

    objectName: "attachmentBar"
    height: 64
    visible: attachmentBar.conversation.showing && !attachmentBar.conversation.isChat && Messages.hasAttachment
    radius: Theme.radiusMd
    color: Theme.surfaceContainerHigh
    border.width: 1
    border.color: Messages.attachmentError !== "" ? Theme.error : Theme.outlineVariant

    RoundedImage {
        id: attThumb
        objectName: "attThumb"
        x: 8
        anchors.verticalCenter: parent.verticalCenter
        width: 48
        height: 48
        radius: Theme.radiusSm
        visible: Messages.attachmentPreview !== ""
        source: Messages.attachmentPreview
        sourceSize.width: 96
        sourceSize.height: 96
        fillMode: Image.PreserveAspectCrop
    }
    Column {
        anchors.left: attThumb.visible ? attThumb.right : parent.left
        anchors.leftMargin: 12
        anchors.right: removeAttBtn.left
        anchors.rightMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        spacing: 2
        Txt {
            objectName: "attachmentName"
            width: parent.width
            role: "bodySmall"
            weight: 600
            elide: Text.ElideRight
            text: Messages.attachmentName
        }
        Txt {
            objectName: "attachmentInfo"
            width: parent.width
            role: "caption"
            elide: Text.ElideRight
            color: Messages.attachmentError !== "" ? Theme.error : Theme.surfaceContentVariant
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            text: Messages.attachmentError !== "" ? Messages.attachmentError
                                                  : qsTr("%1 · Sent as MMS").arg(Messages.attachmentSize)
        }
    }
    IconButton {
        id: removeAttBtn
        objectName: "removeAttBtn"
        anchors.right: parent.right
        anchors.rightMargin: 6
        anchors.verticalCenter: parent.verticalCenter
        width: 32
        height: 32
        iconPath: Icons.close
        label: qsTr("Remove attachment")
        onClicked: Messages.clearAttachment()
    }
}
