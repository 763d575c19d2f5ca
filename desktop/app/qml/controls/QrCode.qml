import QtQuick
import QtQuick.Shapes
import app.vellumtide

// A QR code given as SVG path data in module units, dark on a white tile in every theme, each module snapped
// to whole pixels and the code centred with at least two modules of quiet zone.
Rectangle {
    id: qr

    property string path
    property int modules: 21
    readonly property int quietZone: 2
    readonly property int cell: Math.max(1, Math.floor(width / (modules + 2 * quietZone)))

    color: "#FFFFFF"
    radius: Theme.radiusLg
    border.width: Theme.inkstone ? 1 : 0
    border.color: Theme.outlineVariant
    Accessible.role: Accessible.Graphic
    Accessible.name: qsTr("QR code")

    Shape {
        id: code
        objectName: "code"
        visible: qr.path !== "" && qr.modules > 0
        width: qr.modules
        height: qr.modules
        transformOrigin: Item.TopLeft
        scale: qr.cell
        x: Math.round((qr.width - qr.modules * qr.cell) / 2)
        y: Math.round((qr.height - qr.modules * qr.cell) / 2)

        ShapePath {
            fillColor: "#1A1918"
            strokeWidth: -1
            PathSvg { path: qr.path }
        }
    }
}
