import QtQuick
import app.vellumtide

// A setting row whose control is a switch bound to one setting: it shows what the setting holds and asks
// for the change through `toggled`; the owner writes the setting. While the part of the program the setting
// drives is not in this build (`available` false) the row says so in place of the switch.
ListRow {
    id: row

    property bool checked: false
    property string label: title
    property bool switchEnabled: true
    property bool available: true
    signal toggled(bool on)

    Row {
        Toggle {
            objectName: "rowToggle"
            visible: row.available
            checked: row.checked
            label: row.label
            enabled: row.switchEnabled
            onToggled: on => row.toggled(on)
        }
        Unavailable {
            visible: !row.available
        }
    }
}
