import QtQuick
import app.vellumtide

// A bordered box of the walkthrough's cards; its children stack in a column inside the margin.
Rectangle {
    id: box

    default property alias content: boxColumn.data
    property int margin: 14

    height: boxColumn.height + 2 * margin
    radius: Theme.radiusMd
    color: Theme.surfaceContainerLow
    border.width: 1
    border.color: Theme.outlineVariant

    Column {
        id: boxColumn

        x: box.margin
        y: box.margin
        width: box.width - 2 * box.margin
        spacing: 10
    }
}
