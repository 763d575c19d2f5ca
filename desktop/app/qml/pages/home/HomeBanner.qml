import QtQuick
import app.vellumtide

// A banner of the home page: a title and a line on the left, its buttons on the right; an optional sample
// before the text.
Card {
    id: banner
    property string title
    property string body
    property Component sample: null
    default property alias buttons: buttonRow.data
    width: parent ? parent.width : 0
    content: Item {
        width: parent ? parent.width : 0
        height: Math.max(textColumn.implicitHeight, buttonRow.implicitHeight, sampleLoader.height)
        Loader {
            id: sampleLoader
            anchors.verticalCenter: parent.verticalCenter
            sourceComponent: banner.sample
            width: item ? item.width : 0
            height: item ? item.height : 0
        }
        Column {
            id: textColumn
            anchors.verticalCenter: parent.verticalCenter
            x: sampleLoader.width > 0 ? sampleLoader.width + 14 : 0
            width: parent.width - x - buttonRow.implicitWidth - 16
            spacing: 4
            Txt {
                width: parent.width
                role: "title"
                wrapMode: Text.WordWrap
                text: banner.title
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            Txt {
                width: parent.width
                role: "bodySmall"
                muted: true
                wrapMode: Text.WordWrap
                text: banner.body
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }
        Row {
            id: buttonRow
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            spacing: 8
        }
    }
}
