import QtQuick
import app.vellumtide

// The one text item of the interface: font, size, weight, tracking, line height, case and colour from one
// of the design's type roles. Set `size` and `weight` (not font.*) so tracking and line height follow.
// Qt 6.4 has no variable-font axes and knows the interface face only as its light default instance: a
// weight of 600 or more there asks for bold, which Qt then draws emboldened.
Text {
    id: txt

    property string role: "body"
    property bool muted: false
    readonly property var spec: Theme.typography[role] !== undefined ? Theme.typography[role] : Theme.typography.body
    readonly property bool isDisplay: role === "displayLarge" || role === "displaySmall" || role === "headline"
    readonly property bool inkstoneLabel: Theme.inkstone && (role === "label" || role === "caption")
    property real size: Math.round(inkstoneLabel ? Theme.labelStyle.size : spec.size)
    property int weight: inkstoneLabel ? Theme.labelStyle.weight : (Theme.inkstone && isDisplay ? 400 : spec.weight)
    readonly property string family: (role === "code" || inkstoneLabel) ? Theme.fontMono
                                                                        : (isDisplay ? Theme.fontDisplay : Theme.fontUi)
    readonly property int pixelSize: Math.max(1, Math.round(size))

    color: muted ? Theme.surfaceContentVariant : Theme.surfaceContent
    font.family: family
    font.pixelSize: pixelSize
    font.weight: family === Theme.fontUi && weight >= 600 ? Font.Bold : weight
    font.letterSpacing: (inkstoneLabel ? Theme.labelStyle.tracking : spec.tracking) * size
    font.capitalization: inkstoneLabel ? Font.AllUppercase : Font.MixedCase
    lineHeightMode: Text.FixedHeight
    lineHeight: Math.round(pixelSize * spec.lineHeight)
    verticalAlignment: Text.AlignVCenter
    textFormat: Text.PlainText
    elide: Text.ElideRight
}
