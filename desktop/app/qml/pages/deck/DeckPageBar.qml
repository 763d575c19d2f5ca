import QtQuick
import app.vellumtide

// The deck editor's page bar: one chip per deck page, then new, rename and delete.
Item {
    id: bar

    required property Item deckPage

    signal newPageAsked()
    signal renameAsked()

    height: 38
    Row {
        anchors.left: parent.left
        anchors.verticalCenter: parent.verticalCenter
        spacing: 8
        Repeater {
            model: deckPage.pagesList
            Chip {
                required property var modelData
                required property int index
                anchors.verticalCenter: parent.verticalCenter
                interactive: true
                text: qsTr("%1 (%2)").arg(modelData.name).arg(modelData.tiles ? modelData.tiles.length : 0)
                selected: index === deckPage.currentPageIndex
                onClicked: deckPage.currentPageIndex = index
            }
        }
        Button {
            objectName: "deckNewPage"
            anchors.verticalCenter: parent.verticalCenter
            visible: deckPage.pagesList.length < 8
            text: qsTr("New page")
            variant: "tonal"
            size: "sm"
            iconPath: Icons.plus
            onClicked: bar.newPageAsked()
        }
    }
    Row {
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        spacing: 8
        Button {
            objectName: "deckRenamePage"
            text: qsTr("Rename page")
            variant: "text"
            size: "sm"
            iconPath: Icons.edit
            onClicked: bar.renameAsked()
        }
        Button {
            objectName: "deckDeletePage"
            visible: deckPage.pagesList.length > 1
            text: qsTr("Delete page")
            variant: "text"
            size: "sm"
            iconPath: Icons.trash
            onClicked: DeckController.removePage(deckPage.currentPage.id)
        }
    }
}
