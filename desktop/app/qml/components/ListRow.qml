import QtQuick
import app.vellumtide

// One settings row: an optional icon, a title with an optional description, and one trailing control at
// the right, moved below the text when it would take more than 52 % of the row. The row draws no
// background; its user gives it a width, and it takes the height its wrapped texts need.
Item {
    id: row

    property string iconPath
    property string title
    property string description
    property bool stackBelow: false
    default property alias trailing: trailingSlot.data
    readonly property bool stackTrailing: stackBelow || (width > 0 && trailingSlot.width > 0.52 * width)

    implicitHeight: stackTrailing ? texts.implicitHeight + trailingSlot.height + 34
                                  : Math.max(56, texts.implicitHeight + 20, trailingSlot.height + 16)

    Icon {
        id: icon

        objectName: "rowIcon"
        x: 0
        y: row.stackTrailing ? texts.y + (texts.height - height) / 2 : (row.height - height) / 2
        path: row.iconPath
        color: Theme.surfaceContentVariant
        visible: row.iconPath !== ""
    }

    // The title with the description 2 px under it; placed here rather than by a Column so that the
    // row's height follows a text change at once instead of at the next layout pass.
    Item {
        id: texts

        objectName: "rowTexts"
        x: icon.visible ? icon.x + icon.width + 14 : 0
        y: row.stackTrailing ? 12 : Math.round((row.height - height) / 2)
        width: Math.max(0, (row.stackTrailing ? row.width : trailingSlot.x - 16) - x)
        implicitHeight: titleText.height + (row.description !== "" ? 2 + descriptionText.height : 0)
        height: implicitHeight

        Txt {
            id: titleText

            objectName: "rowTitle"
            role: "title"
            size: 14
            width: parent.width
            wrapMode: Text.Wrap
            elide: Text.ElideNone
            text: row.title
        }

        Txt {
            id: descriptionText

            objectName: "rowDescription"
            y: titleText.height + 2
            role: "bodySmall"
            muted: true
            width: parent.width
            wrapMode: Text.Wrap
            elide: Text.ElideNone
            text: row.description
            visible: row.description !== ""
            // What a row offers, read out with it.
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }

    Item {
        id: trailingSlot

        objectName: "rowTrailing"
        x: row.stackTrailing ? texts.x : row.width - width
        y: row.stackTrailing ? texts.y + texts.implicitHeight + 10 : Math.round((row.height - height) / 2)
        width: childrenRect.width
        height: childrenRect.height
    }
}
