import QtQuick
import app.vellumtide

// The layers the main window paints behind all content: its surface (see-through once the system backdrop is
// in place), the Hive comb and the Glass ambient layer, each made only for its theme.
Item {
    id: layers

    // The main window.
    required property var window

    anchors.fill: parent

    Rectangle {
        id: background
        anchors.fill: parent
        color: layers.window.micaVisible && !Theme.amoled
               ? Theme.alpha(layers.window.windowSurface, Theme.glass ? (Theme.dark ? 0.38 : 0.46) : (Theme.dark ? 0.76 : 0.84))
               : layers.window.windowSurface
        Behavior on color { ColorAnimation { duration: Theme.fadeNormal } }
    }

    // Only the hive theme draws the comb: the other themes never make it, and it goes once it has faded out.
    Loader {
        id: hiveComb
        anchors.fill: parent
        // Set by hand, not bound: a binding on the comb's own fading would loop.
        active: false
        Component.onCompleted: active = Theme.hive
        sourceComponent: HiveBackdrop {
            objectName: "hiveComb"
            // Made with the window it is simply there; made by a switch to the theme it fades in.
            opacity: layers.window.visible ? 0 : 1
            visible: opacity > 0
            ownClock: false
            time: Theme.combTime
            animate: Theme.combMotion
            cell: Theme.comb.cell
            frameMs: Theme.comb.frameMs
            breathSeconds: Theme.comb.breathSeconds
            pulseSeconds: Theme.comb.pulseSeconds
            lineColor: Theme.combLine
            glowColor: Theme.combGlow
            origin: Qt.point(Theme.railWidth / 2, Theme.topBarHeight / 2)
            reach: 2.4
            pulseReach: 1.05
            Behavior on opacity {
                enabled: Theme.moves(targetProperty.object)
                NumberAnimation { duration: 420; easing.type: Easing.OutCubic }
            }
            Component.onCompleted: opacity = Qt.binding(() => Theme.hive ? 1 : 0)
            onOpacityChanged: {
                if (opacity === 0 && !Theme.hive)
                    Qt.callLater(() => { if (!Theme.hive) hiveComb.active = false })
            }
        }
        Connections {
            target: Theme
            function onHiveChanged() {
                if (Theme.hive)
                    hiveComb.active = true
            }
        }
    }

    // Only the glass theme draws the ambient layer (and loads the effects it needs): made with the theme, gone
    // once it has faded out. Loaded by its address, so the other themes never load the effects module.
    Loader {
        id: glassAmbient

        objectName: "glassAmbientLoader"
        anchors.fill: parent
        function make() {
            setSource("qrc:/qt/qml/app/vellumtide/qml/components/GlassAmbient.qml", { fadeIn: layers.window.visible })
        }
        Component.onCompleted: {
            if (Theme.ambientBlurActive)
                make()
        }
        onLoaded: item.live = Qt.binding(() => layers.window.visible && layers.window.visibility !== Window.Minimized)
        Connections {
            target: Theme
            function onAmbientBlurActiveChanged() {
                if (Theme.ambientBlurActive && !glassAmbient.item)
                    glassAmbient.make()
            }
        }
        Connections {
            target: glassAmbient.item
            ignoreUnknownSignals: true
            function onFaded() {
                Qt.callLater(() => { if (!Theme.ambientBlurActive) glassAmbient.source = "" })
            }
        }
    }
}
