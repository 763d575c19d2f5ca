import QtQuick
import app.vellumtide

// While this phone is the PC's webcam: its status, a live preview and the quick choices (camera, resolution,
// mirror image). The preview runs only while the card shows in a shown window.
Card {
    id: webcamHomeCard
    required property Item host
    objectName: "webcamHomeCard"
    width: parent.width
    readonly property bool isThisPhone: (Webcam.phase === "streaming" || Webcam.phase === "asking")
                                        && Webcam.activeDevice === host.deviceId
    readonly property bool previewWanted: isThisPhone && visible && host.visible && Window.window !== null
                                          && Window.window.visible
                                          && Window.window.visibility !== Window.Minimized
    visible: isThisPhone
    onPreviewWantedChanged: Webcam.setPreviewVisible("home", previewWanted)
    Component.onCompleted: Webcam.setPreviewVisible("home", previewWanted)
    Component.onDestruction: Webcam.setPreviewVisible("home", false)

    // Made while this phone is the webcam only.
    Loader {
        width: parent.width
        active: webcamHomeCard.isThisPhone
        sourceComponent: Column {
            width: parent.width
            spacing: 10
            Item {
                width: parent.width
                height: Math.max(webcamHeader.height, webcamStop.height)
                Row {
                    id: webcamHeader
                    spacing: 8
                    anchors.left: parent.left
                    anchors.right: webcamStop.left
                    anchors.rightMargin: 12
                    anchors.verticalCenter: parent.verticalCenter
                    Icon { path: Icons.video; color: Theme.primary; anchors.verticalCenter: parent.verticalCenter }
                    Column {
                        width: parent.width - 32
                        spacing: 1
                        Txt { role: "label"; width: parent.width; elide: Text.ElideRight; text: qsTr("Webcam") }
                        Txt {
                            objectName: "webcamHomeStatus"
                            role: "caption"
                            muted: true
                            width: parent.width
                            elide: Text.ElideRight
                            text: Webcam.statusText !== "" ? Webcam.statusText : qsTr("Streaming from %1").arg(host.name)
                            Accessible.role: Accessible.StaticText
                            Accessible.name: text
                        }
                    }
                }
                Button {
                    id: webcamStop
                    objectName: "webcamHomeStop"
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    size: "sm"
                    variant: "tonal"
                    iconPath: Icons.close
                    text: qsTr("Stop")
                    onClicked: Webcam.stop()
                }
            }
            Rectangle {
                width: parent.width
                height: Math.round(width * 9 / 16)
                radius: Theme.radiusMd
                color: "#121318"
                border.width: 1
                border.color: Theme.outlineVariant
                clip: true
                VideoView {
                    objectName: "webcamHomePreview"
                    anchors.fill: parent
                    anchors.margins: 1
                    stream: Webcam.previewStream
                }
            }
            Flow {
                width: parent.width
                spacing: 6
                Segmented {
                    options: [{ value: "back", label: qsTr("Back") }, { value: "front", label: qsTr("Front") }]
                    value: Webcam.camera
                    onPicked: v => Webcam.camera = v
                }
                Segmented {
                    options: {
                        const list = [{ value: "720", label: qsTr("720p") }, { value: "1080", label: qsTr("1080p") }]
                        if (Webcam.uhd)
                            list.push({ value: "2160", label: qsTr("4K") })
                        return list
                    }
                    value: String(Webcam.height)
                    onPicked: v => Webcam.setResolution(Number(v))
                }
                Button {
                    size: "sm"
                    variant: Webcam.mirror ? "tonal" : "outline"
                    iconPath: Icons.mirror
                    text: qsTr("Mirror")
                    onClicked: Webcam.setMirrorImage(!Webcam.mirror)
                }
            }
        }
    }
}
