import QtQuick
import Qt5Compat.GraphicalEffects
import app.vellumtide

// The glass theme's ambient layer behind the main window's content: a small colour mesh of the theme's
// roles, blurred, desaturated and scaled over the window, under a tint of the surface. The window makes it
// only while the theme asks for it, so the other themes never load the effects module.
Item {
    id: ambient

    // Made by a switch to the theme, it fades in; made with the window, it is simply there.
    property bool fadeIn: false
    // Whether the window shows: the mesh keeps no layer while it is hidden or minimised.
    property bool live: false

    // Faded out after the theme went; the window lets it go then.
    signal faded()

    clip: true
    opacity: fadeIn ? 0 : 1
    visible: opacity > 0
    Behavior on opacity {
        enabled: Theme.moves(targetProperty.object)
        NumberAnimation { duration: 420; easing.type: Easing.OutCubic }
    }
    Component.onCompleted: opacity = Qt.binding(() => Theme.ambientBlurActive ? 1 : 0)
    onOpacityChanged: {
        if (opacity === 0 && !Theme.ambientBlurActive)
            faded()
    }

    Item {
        id: glassColorMesh
        width: 256
        height: 256
        visible: false
        layer.enabled: Theme.glass && ambient.live
        layer.textureSize: Qt.size(256, 256)
        layer.smooth: true

        Repeater {
            model: [
                { size: 174, x: -31, y: -42, role: "primary", dark: 0.56, light: 0.44 },
                { size: 154, x: 123, y: 56, role: "primaryContainer", dark: 0.62, light: 0.52 },
                { size: 138, x: 31, y: 128, role: "secondaryContainer", dark: 0.54, light: 0.46 },
                { size: 108, x: 159, y: -15, role: "primaryLight", dark: 0.34, light: 0.28 }
            ]
            Rectangle {
                required property var modelData
                width: modelData.size
                height: modelData.size
                radius: modelData.size / 2
                x: modelData.x
                y: modelData.y
                opacity: Theme.dark ? modelData.dark : modelData.light
                color: modelData.role === "primaryLight" ? Qt.lighter(Theme.primary, 1.35) : Theme[modelData.role]
                Behavior on color { ColorAnimation { duration: 480 } }
            }
        }
    }

    // Qt 6.4 has no multi-effect: a fast blur of the fixed 256 x 256 mesh, desaturated, scaled over the
    // window, so a resize never reallocates window-sized blur buffers.
    FastBlur {
        width: 256
        height: 256
        visible: Theme.glass
        source: glassColorMesh
        radius: 48
        transparentBorder: false
        transform: Scale {
            xScale: ambient.width / 256
            yScale: ambient.height / 256
        }
        layer.enabled: Theme.glass
        layer.effect: Desaturate {
            desaturation: 1 - (Theme.dark ? 0.42 : 0.30)
        }
    }

    Rectangle {
        anchors.fill: parent
        color: Theme.alpha(Theme.surface, Theme.glass ? (Theme.amoled ? 0.62 : (Theme.dark ? 0.22 : 0.28))
                                                      : (Theme.dark ? 0.60 : 0.66))
        Behavior on color {
            enabled: Theme.moves(targetProperty.object)
            ColorAnimation { duration: 360; easing.type: Easing.OutCubic }
        }
    }
}
