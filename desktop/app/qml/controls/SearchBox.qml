import QtQuick
import app.vellumtide

// A pill-shaped search field: a magnifier, the text, a hint while it is empty and a button that clears it.
// Escape clears the text and is handled only when there was text, so in an empty box it is left to the page.
Rectangle {
    id: box

    property alias text: input.text
    /// The field's own name, by which tests and the guide find it.
    property alias inputName: input.objectName
    property alias inputActiveFocusOnTab: input.activeFocusOnTab
    property string accessibleName: qsTr("Search")
    property string hint: accessibleName
    /// Return is taken by `returnPressed` rather than left to the page.
    property bool takesReturn: false
    readonly property bool inputActiveFocus: input.activeFocus

    signal returnPressed()

    function focusInput() { input.forceActiveFocus() }

    height: 38
    radius: Theme.inkstone ? Theme.radiusSm : height / 2
    color: Theme.inkstone ? "transparent" : (Theme.glass ? Theme.tileColor : Theme.surfaceContainerHighest)
    border.width: input.activeFocus ? 2 : ((Theme.inkstone || Theme.glass) ? 1 : 0)
    border.color: input.activeFocus ? Theme.primary : (Theme.glass ? Theme.cardBorder : Theme.outlineVariant)

    Icon {
        id: searchIcon
        x: 12
        anchors.verticalCenter: parent.verticalCenter
        width: 16
        height: 16
        path: Icons.search
        color: Theme.surfaceContentVariant
    }
    TextInput {
        id: input

        anchors.left: searchIcon.right
        anchors.leftMargin: 8
        anchors.right: clearSearch.left
        anchors.verticalCenter: parent.verticalCenter
        font.family: Theme.fontUi
        font.pixelSize: 14
        color: Theme.surfaceContent
        selectionColor: Theme.primaryContainer
        selectedTextColor: Theme.primaryContainerContent
        clip: true
        Accessible.name: box.accessibleName
        Keys.onEscapePressed: (event) => {
            event.accepted = text !== ""
            text = ""
        }
        Keys.onReturnPressed: (event) => {
            event.accepted = box.takesReturn
            if (box.takesReturn)
                box.returnPressed()
        }

        Txt {
            anchors.verticalCenter: parent.verticalCenter
            muted: true
            text: box.hint
            visible: input.text === ""
        }
    }
    IconButton {
        id: clearSearch

        objectName: "clearSearch"
        anchors.right: parent.right
        anchors.rightMargin: 2
        anchors.verticalCenter: parent.verticalCenter
        width: 32
        height: 32
        visible: input.text !== ""
        iconPath: Icons.close
        label: qsTr("Clear search")
        onClicked: input.text = ""
    }
}
