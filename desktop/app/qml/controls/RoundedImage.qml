import QtQuick
import app.vellumtide

// An image with rounded corners, loaded in the background and faded in once ready. Qt 6.4 has no
// multi-effect: the corners are cut by a mask shader of our own running as the image's own layer effect, so it
// is redrawn whenever the image is (the compatibility effects module would cost every page that shows an image
// its plugin and files to load).
Item {
    id: rounded

    property alias source: image.source
    property alias status: image.status
    property alias fillMode: image.fillMode
    property alias sourceSize: image.sourceSize
    readonly property alias implicitImageWidth: image.implicitWidth
    readonly property alias implicitImageHeight: image.implicitHeight
    property real radius: Theme.radiusMd

    Rectangle {
        id: mask
        anchors.fill: parent
        radius: rounded.radius
        visible: false
        layer.enabled: rounded.width > 0 && rounded.height > 0
        layer.smooth: true
    }

    Image {
        id: image
        objectName: "image"
        anchors.fill: parent
        asynchronous: true
        mipmap: true
        fillMode: Image.PreserveAspectCrop
        opacity: status === Image.Ready ? 1 : 0
        Behavior on opacity {
            enabled: Theme.moves(targetProperty.object)
            NumberAnimation { duration: Theme.fadeNormal }
        }
        layer.enabled: rounded.width > 0 && rounded.height > 0
        layer.smooth: true
        layer.effect: ShaderEffect {
            // The layer's texture arrives here; the mask is the rectangle's own layer.
            property var source
            readonly property Item maskSource: mask
            fragmentShader: "qrc:/shaders/roundmask.frag.qsb"
        }
    }
}
