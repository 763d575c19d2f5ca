import QtQuick
import app.vellumtide

// The shown section's title, and on the devices section the button that pairs a new one.
Item {
    id: header

    property Item page

    height: Math.max(sectionHeaderTitleTxt.height, pairNewHeaderBtn.visible ? pairNewHeaderBtn.height : 0)

    Txt {
        id: sectionHeaderTitleTxt

        objectName: "sectionHeaderTitleTxt"
        role: "headline"
        anchors.left: parent.left
        anchors.right: pairNewHeaderBtn.visible ? pairNewHeaderBtn.left : parent.right
        anchors.rightMargin: pairNewHeaderBtn.visible ? 12 : 0
        anchors.verticalCenter: parent.verticalCenter
        elide: Text.ElideRight
        text: page.activeCategoryObj.title
    }

    Button {
        id: pairNewHeaderBtn

        objectName: "pairNewHeaderBtn"
        visible: page.currentSection === "devices"
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        variant: "tonal"
        size: "sm"
        iconPath: Icons.plus
        text: qsTr("Pair a new device")
        onClicked: page.pairRequested()
    }
}
