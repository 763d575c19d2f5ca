import QtQuick
import app.vellumtide

// The details column's two camera tiles: the phone's camera takes a photo (or scans a document) for this PC, and
// the phone streams as this PC's webcam. The photo is asked of the application's current phone, which is the one
// whose home shows.
Row {
    id: row

    required property Item host

    objectName: "sideCameraGrid"
    spacing: 10
    readonly property real tileWidth: (width - spacing) / 2
    readonly property bool streamsHere: (Webcam.phase === "streaming" || Webcam.phase === "asking")
                                        && Webcam.activeDevice === host.deviceId

    ActionTile {
        objectName: "continuityCameraTile"
        width: row.tileWidth
        accented: true
        deviceOnline: row.host.online
        queueableWhenOffline: true
        title: qsTr("Continuity Camera")
        iconPath: Icons.camera
        feature: row.host.feature("camera.continuity")
        active: Prompts.continuityCameraBusy
        subtitle: Prompts.continuityCameraBusy ? Prompts.continuityCameraStatus : ""
        sideIcon: Prompts.continuityCameraBusy ? Icons.close : Icons.scan
        sideLabel: Prompts.continuityCameraBusy ? qsTr("Cancel") : qsTr("Scan document")
        onClicked: Prompts.startContinuityCamera("photo")
        onSideClicked: {
            if (Prompts.continuityCameraBusy)
                Prompts.cancelContinuityCamera()
            else
                Prompts.startContinuityCamera("scan")
        }
    }
    ActionTile {
        objectName: "webcamTile"
        width: row.tileWidth
        deviceOnline: row.host.online
        playableWhenAddonMissing: true
        title: qsTr("Phone as webcam")
        iconPath: Icons.video
        feature: row.host.feature("camera.webcam")
        active: row.streamsHere
        subtitle: row.streamsHere ? (Webcam.statusText !== "" ? Webcam.statusText : qsTr("Streaming")) : ""
        onClicked: {
            if (row.streamsHere)
                Webcam.stop()
            else
                Webcam.start(row.host.deviceId)
        }
    }
}
