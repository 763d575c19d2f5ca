import QtQuick
import app.vellumtide

// The content surface: filled in Bloom, honey-edged in Hive, frosted with a lit rim in Glass, hairline in
// Inkstone. Declared children go into an inner item inset by `padding`; the card grows with its content.
Rectangle {
    id: card

    property int padding: 16
    default property alias content: inner.data

    radius: Theme.radiusLg
    color: Theme.cardColor
    border.width: (Theme.inkstone || Theme.hive || Theme.ambientBlurActive || Theme.amoled) && !Theme.glass ? 1 : 0
    border.color: Theme.cardBorder
    implicitHeight: inner.childrenRect.height + 2 * padding
    Behavior on color { ColorAnimation { duration: Theme.fadeNormal } }

    // Only the Glass theme draws the rim: a page holds many cards, and each rim is a shader effect.
    Loader {
        anchors.fill: parent
        active: Theme.glass
        sourceComponent: GlassRim {
            radius: card.radius
        }
    }

    Item {
        id: inner
        z: 1
        anchors.fill: parent
        anchors.margins: card.padding
    }
}
