import QtQuick
import app.vellumtide

// A setting row whose control is a switch bound to one setting: it shows what the setting holds and asks
// for the change through `toggled`; the owner writes the setting.
ListRow {
    id: row

    property bool checked: false
    property string label: title
    property bool switchEnabled: true
    signal toggled(bool on)

    Toggle {
        objectName: "rowToggle"
        checked: row.checked
        label: row.label
        enabled: row.switchEnabled
        onToggled: on => row.toggled(on)
    }
}
