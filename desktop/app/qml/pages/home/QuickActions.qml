import QtQuick
import app.vellumtide

// The four quick actions under the hero card: mirror the phone's screen, send files (a folder from the corner),
// send this PC's clipboard (its history from the corner) and find the phone. Each reads its feature from the
// phone's capabilities; sending stays usable while the phone is away (the send is queued).
Grid {
    id: grid

    required property Item host

    objectName: "quickActions"
    columns: width > 640 ? 4 : 2
    spacing: 12
    readonly property real tileWidth: (width - (columns - 1) * spacing) / columns
    // The phone's own screen is mirrored now (an app window of it is not).
    readonly property bool mirroring: {
        for (const row of Mirror.windows)
            if (row && row.device === host.deviceId && row.session === 0 && row.phase !== "ended")
                return true
        return false
    }
    readonly property var appWindows: host.feature("mirroring.app_windows")

    ActionTile {
        objectName: "mirrorTile"
        width: grid.tileWidth
        title: qsTr("Mirror screen")
        iconPath: Icons.mirror
        feature: grid.host.feature("mirroring.view")
        deviceOnline: grid.host.online
        active: grid.mirroring
        sideIcon: grid.appWindows !== null && grid.appWindows.state === "available" ? Icons.apps : ""
        sideLabel: qsTr("Open an app")
        onClicked: Mirror.start(grid.host.deviceId)
        onSideClicked: grid.host.appsRequested(grid.host.deviceId, grid.host.name)
    }
    ActionTile {
        objectName: "sendFilesTile"
        width: grid.tileWidth
        title: qsTr("Send files")
        iconPath: Icons.send
        feature: grid.host.feature("files.send")
        deviceOnline: grid.host.online
        queueableWhenOffline: true
        sideIcon: Icons.folder
        sideLabel: qsTr("Send a folder")
        onClicked: grid.host.sendFilesRequested()
        onSideClicked: grid.host.sendFolderRequested()
    }
    ActionTile {
        objectName: "sendClipboardTile"
        width: grid.tileWidth
        title: qsTr("Send clipboard")
        iconPath: Icons.clipboard
        feature: grid.host.feature("clipboard.pc_to_phone")
        deviceOnline: grid.host.online
        queueableWhenOffline: true
        sideIcon: ClipboardPreferences.clipboardHistory ? Icons.clipboardList : ""
        sideLabel: qsTr("Clipboard history")
        sideAlwaysAvailable: true
        onClicked: grid.host.homeActions.sendPcClipboard(grid.host.deviceId)
        onSideClicked: grid.host.clipboardHistoryRequested()
    }
    ActionTile {
        objectName: "findPhoneTile"
        width: grid.tileWidth
        title: grid.host.ringing ? qsTr("Stop ringing") : qsTr("Find phone")
        iconPath: Icons.ring
        feature: grid.host.feature("device.find_phone")
        deviceOnline: grid.host.online
        active: grid.host.ringing
        onClicked: grid.host.toggleRinging()
    }
}
