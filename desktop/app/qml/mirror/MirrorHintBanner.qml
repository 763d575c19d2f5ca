import QtQuick
import app.vellumtide
import "../controls"

// How to get control of the phone, while the whole screen shows without it.
Rectangle {
    id: hintBanner
    objectName: "mirrorHintBanner"

    required property var host
    property bool pictureShown: false
    // "Hide" was used; a press without control opens the banner again.
    property alias closed: hintClose.closed
    // Draws the eye when a press needed control.
    function pulse() { hintPulse.restart() }

    visible: host.showing && pictureShown && !host.canControl && !host.appWindow && !hintClose.closed
    // Too narrow for the text beside the buttons (a small window): the text on top, the buttons below it.
    readonly property bool stacked: width < 320
    height: stacked ? hint.implicitHeight + 20 + notifyPhoneBtn.height + 4 : Math.max(hint.implicitHeight + 20, 48)
    radius: Theme.radiusMd
    color: "#b8000000"
    SequentialAnimation {
        id: hintPulse
        NumberAnimation { target: hintBanner; property: "scale"; from: 1.0; to: Theme.reduceMotion ? 1.0 : 1.03; duration: 110; easing.type: Easing.OutQuad }
        NumberAnimation { target: hintBanner; property: "scale"; from: Theme.reduceMotion ? 1.0 : 1.03; to: 1.0; duration: 140; easing.type: Easing.InOutQuad }
    }
    Txt {
        id: hint
        anchors.left: parent.left
        anchors.right: hintBanner.stacked ? parent.right : notifyPhoneBtn.left
        anchors.leftMargin: 10
        anchors.rightMargin: 10
        anchors.verticalCenter: hintBanner.stacked ? undefined : parent.verticalCenter
        anchors.top: hintBanner.stacked ? parent.top : undefined
        anchors.topMargin: 10
        role: "bodySmall"
        color: "white"
        wrapMode: Text.WordWrap
        text: qsTr("To control the phone, turn on Control from your PC in Vellumtide's settings on the phone.")
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
    Button {
        id: notifyPhoneBtn
        objectName: "mirrorNotifyPhone"
        anchors.right: hintClose.left
        anchors.rightMargin: 4
        anchors.verticalCenter: hintClose.verticalCenter
        variant: "tonal"
        size: "sm"
        text: qsTr("Notify phone")
        onClicked: Mirror.requestControl(host.mirrorKey)
    }
    IconButton {
        id: hintClose
        property bool closed: false
        objectName: "mirrorHintClose"
        anchors.right: parent.right
        anchors.rightMargin: 4
        anchors.verticalCenter: hintBanner.stacked ? undefined : parent.verticalCenter
        anchors.bottom: hintBanner.stacked ? parent.bottom : undefined
        anchors.bottomMargin: 4
        iconPath: Icons.close
        iconColor: "white"
        label: qsTr("Hide")
        onClicked: closed = true
    }
}
