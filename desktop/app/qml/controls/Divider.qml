import QtQuick
import app.vellumtide

// The hairline between rows and panes; its user sets the length.
Rectangle {
    implicitWidth: 1
    implicitHeight: 1
    color: Theme.outlineVariant
}
