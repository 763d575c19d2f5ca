import QtQuick
import app.vellumtide

// A row of the walkthrough's cards: an icon in its tinted box, a title and a line of explanation.
Rectangle {
    id: row

    property string iconPath
    property string title
    property string body
    property int textSpacing: 3

    width: parent ? parent.width : 0
    height: rowContent.height + 24
    radius: Theme.radiusMd
    color: Theme.surfaceContainerLow
    border.width: 1
    border.color: Theme.outlineVariant

    Row {
        id: rowContent

        x: 12
        y: 12
        width: row.width - 24
        spacing: 12

        Rectangle {
            id: iconBox

            width: 34
            height: 34
            radius: 10
            color: Theme.primaryContainer
            Icon {
                anchors.centerIn: parent
                width: 18
                height: 18
                path: row.iconPath
                color: Theme.primaryContainerContent
            }
        }
        Column {
            width: rowContent.width - iconBox.width - rowContent.spacing
            spacing: row.textSpacing

            Txt {
                width: parent.width
                role: "title"
                wrapMode: Text.WordWrap
                text: row.title
            }
            Txt {
                width: parent.width
                role: "caption"
                color: Theme.surfaceContentVariant
                wrapMode: Text.WordWrap
                text: row.body
            }
        }
    }
}
