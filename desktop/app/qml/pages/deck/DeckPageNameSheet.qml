import QtQuick
import app.vellumtide

// Names a new deck page or renames the current one.
Sheet {
    id: pageNameSheet
    objectName: "deckPageNameSheet"

    required property Item deckPage
    property bool isNew: true

    cardWidth: 380

    function openFor(makeNew, name) {
        isNew = makeNew
        pageNameInput.text = name
        open()
    }

    function submitPageName() {
        const name = pageNameInput.text.trim()
        if (name === "")
            return
        if (isNew) {
            DeckController.addPage(name)
            deckPage.currentPageIndex = deckPage.pagesList.length - 1
        } else {
            DeckController.renamePage(deckPage.currentPage.id, name)
        }
        close()
    }

    Column {
        width: parent.width
        spacing: 14
        Txt { role: "headline"; text: pageNameSheet.isNew ? qsTr("New page") : qsTr("Rename page") }
        Rectangle {
            width: parent.width
            height: 38
            radius: Theme.radiusSm
            color: Theme.surfaceContainerHigh
            border.width: pageNameInput.activeFocus ? 2 : 1
            border.color: pageNameInput.activeFocus ? Theme.primary : Theme.outlineVariant
            TextInput {
                id: pageNameInput
                objectName: "pageNameInput"
                anchors.fill: parent
                anchors.leftMargin: 12
                anchors.rightMargin: 12
                verticalAlignment: TextInput.AlignVCenter
                clip: true
                font.pixelSize: 14
                font.family: Theme.fontUi
                color: Theme.surfaceContent
                selectByMouse: true
                Accessible.role: Accessible.EditableText
                Accessible.name: qsTr("Page name")
                onAccepted: pageNameSheet.submitPageName()
            }
        }
        Row {
            anchors.right: parent.right
            spacing: 8
            Button { text: qsTr("Cancel"); variant: "text"; onClicked: pageNameSheet.close() }
            Button {
                objectName: "deckPageNameSubmit"
                text: pageNameSheet.isNew ? qsTr("Create") : qsTr("Save")
                variant: "fill"
                onClicked: pageNameSheet.submitPageName()
            }
        }
    }
}
