import QtQuick
import app.vellumtide

// The right-aligned row of a sheet's buttons, the dismissing one first.
Item {
    default property alias buttons: row.data
    width: parent ? parent.width : 0
    height: row.height
    Row {
        id: row
        anchors.right: parent.right
        spacing: 10
    }
}
