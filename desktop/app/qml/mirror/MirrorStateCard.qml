import QtQuick
import app.vellumtide
import "../controls"

// What the window waits for, or why it stopped: over the whole window, above everything else.
Rectangle {
    id: stateCard

    required property var host
    property bool pictureShown: false

    readonly property bool ended: host.phase === "ended"
    readonly property bool appIcon: ended && host.appWindow && host.info && (host.info.icon || "") !== ""

    objectName: "mirrorStateCard"
    visible: !host.showing || !pictureShown
    color: Theme.surface
    // Clicks and the wheel stop here rather than reaching the picture below.
    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.AllButtons
        onWheel: w => w.accepted = true
    }
    Column {
        id: cardColumn
        anchors.centerIn: parent
        width: Math.min(host.width - 48, 320)
        spacing: 14
        Spinner {
            anchors.horizontalCenter: parent.horizontalCenter
            width: 28
            height: 28
            visible: !stateCard.ended
        }
        RoundedImage {
            objectName: "mirrorStateAppIcon"
            anchors.horizontalCenter: parent.horizontalCenter
            width: 40
            height: 40
            radius: 10
            visible: stateCard.appIcon
            source: stateCard.appIcon ? host.info.icon : ""
            Accessible.role: Accessible.Graphic
            Accessible.name: host.info ? host.info.title : ""
        }
        Icon {
            objectName: "mirrorStateIcon"
            anchors.horizontalCenter: parent.horizontalCenter
            width: 32
            height: 32
            visible: stateCard.ended && !stateCard.appIcon
            path: Icons.mirror
            color: Theme.surfaceContentVariant
            Accessible.role: Accessible.Graphic
            Accessible.name: qsTr("Screen mirroring")
        }
        Txt {
            objectName: "mirrorStateTitle"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            role: "title"
            text: stateCard.ended ? (host.appWindow ? qsTr("%1 closed").arg(host.info.title) : qsTr("Mirroring stopped"))
                  : host.phase === "asking" ? (host.appWindow ? qsTr("Opening %1").arg(host.info.title) : qsTr("Allow it on your phone"))
                  : qsTr("Starting…")
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        Txt {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            role: "body"
            muted: true
            visible: text !== ""
            text: stateCard.ended ? (host.info && (host.info.reason || "") !== "" ? host.info.reason
                                      : host.appWindow ? qsTr("The app closed on %1.").arg(host.deviceName)
                                      : qsTr("The phone stopped sharing its screen."))
                  : host.phase === "asking" && !host.appWindow ? qsTr("Tap the notification on %1, then choose to share the entire screen.").arg(host.deviceName)
                  : ""
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        Button {
            objectName: "mirrorTryAgain"
            anchors.horizontalCenter: parent.horizontalCenter
            variant: "tonal"
            visible: stateCard.ended
            text: host.appWindow ? qsTr("Open again") : qsTr("Try again")
            onClicked: Mirror.reopen(host.mirrorKey)
        }
    }
}
