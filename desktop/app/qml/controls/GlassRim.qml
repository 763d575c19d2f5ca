import QtQuick
import app.vellumtide

// The rim of a glass surface in the Glass theme: a specular edge lit from the top left, a softer reflection
// at the bottom right and a faint inner glow. Fills its parent.
ShaderEffect {
    property real radius: Theme.radiusLg
    property real strength: 1.0
    readonly property size itemSize: Qt.size(width, height)
    readonly property color rimColor: Qt.rgba(1, 1, 1, Theme.dark ? 0.50 : 0.95)

    anchors.fill: parent
    visible: Theme.glass && width > 0 && height > 0
    blending: true
    fragmentShader: "qrc:/shaders/glassrim.frag.qsb"
}
