import QtQuick
import app.vellumtide

// The phone's contacts that match what is typed in "To": choosing one fills it in.
Rectangle {
    id: contactSuggestions

    // The conversation pane this belongs to: its phone, its state and its actions.
    required property Item conversation

    objectName: "contactSuggestions"
    z: 2
    visible: contactSuggestions.conversation.host.composing && contactSuggestions.conversation.host.recipientMatches.length > 0
    height: suggestionColumn.height + 12
    radius: Theme.radiusLg
    color: Theme.surfaceContainerHigh
    border.width: 1
    border.color: Theme.outlineVariant

    Column {
        id: suggestionColumn
        y: 6
        width: parent.width

        Repeater {
            model: contactSuggestions.visible ? contactSuggestions.conversation.host.recipientMatches : []
            delegate: FocusScope {
                id: suggestion
                required property var modelData
                required property int index
                objectName: "suggestion" + index
                width: suggestionColumn.width
                height: 52
                activeFocusOnTab: true
                Accessible.role: Accessible.ListItem
                Accessible.name: modelData.name + ", " + modelData.number
                Accessible.onPressAction: contactSuggestions.conversation.chooseRecipient(modelData.number)
                Keys.onPressed: event => {
                    if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter || event.key === Qt.Key_Space) {
                        event.accepted = true
                        contactSuggestions.conversation.chooseRecipient(suggestion.modelData.number)
                    }
                }

                Rectangle {
                    anchors.fill: parent
                    anchors.leftMargin: 6
                    anchors.rightMargin: 6
                    radius: Theme.radiusMd
                    color: rowMouse.containsMouse ? Theme.alpha(Theme.surfaceContent, 0.08) : "transparent"
                    border.width: Theme.focusVisible(suggestion) ? 2 : 0
                    border.color: Theme.primary
                }
                Item {
                    id: face
                    x: 16
                    anchors.verticalCenter: parent.verticalCenter
                    width: 34
                    height: 34
                    RoundedImage {
                        anchors.fill: parent
                        radius: 17
                        visible: suggestion.modelData.photo !== ""
                        source: suggestion.modelData.photo
                        sourceSize.width: 68
                        sourceSize.height: 68
                    }
                    Avatar {
                        anchors.fill: parent
                        visible: suggestion.modelData.photo === ""
                        name: suggestion.modelData.name
                        hue: contactSuggestions.conversation.host.hueOf(suggestion.modelData.name)
                    }
                }
                Column {
                    anchors.left: face.right
                    anchors.leftMargin: 12
                    anchors.right: parent.right
                    anchors.rightMargin: 16
                    anchors.verticalCenter: parent.verticalCenter
                    Txt {
                        width: parent.width
                        role: "body"
                        weight: 500
                        elide: Text.ElideRight
                        text: suggestion.modelData.name
                    }
                    Txt {
                        width: parent.width
                        role: "bodySmall"
                        muted: true
                        elide: Text.ElideRight
                        text: suggestion.modelData.label !== ""
                              ? suggestion.modelData.label + " · " + suggestion.modelData.number
                              : suggestion.modelData.number
                    }
                }
                MouseArea {
                    id: rowMouse
                    anchors.fill: parent
                    hoverEnabled: true
                    cursorShape: Qt.PointingHandCursor
                    onClicked: contactSuggestions.conversation.chooseRecipient(suggestion.modelData.number)
                }
            }
        }
    }
}
