import QtQuick
import app.vellumtide

// The media card's header: the equaliser, where the player plays (or, with both, the switch between the
// phone and this PC), the app's name, then the card's own buttons.
Item {
    required property Item host
    width: parent.width
    height: 24

    Row {
        id: leftGroup
        anchors.left: parent.left
        anchors.right: rightGroup.left
        anchors.rightMargin: 6
        anchors.verticalCenter: parent.verticalCenter
        spacing: 6

        Item {
            id: equaliser
            width: 3 * 2.5 + 2 * 2
            height: 12
            anchors.verticalCenter: parent.verticalCenter
            Repeater {
                model: [7.5, 11.5, 9.5]
                Rectangle {
                    required property int index
                    required property real modelData
                    x: index * 4.5
                    width: 2.5
                    radius: 1.25
                    anchors.bottom: parent.bottom
                    height: host.playing ? modelData : 3.5
                    color: host.playing ? Theme.primary : Theme.surfaceContentVariant
                    Behavior on height {
                        enabled: Theme.moves(targetProperty.object)
                        NumberAnimation { duration: 180; easing.type: Easing.OutCubic }
                    }
                    Behavior on color { ColorAnimation { duration: 200 } }
                }
            }
        }

        Rectangle {
            id: sourcePill
            height: 21
            radius: height / 2
            anchors.verticalCenter: parent.verticalCenter
            color: Theme.alpha(Theme.surfaceContent, Theme.dark ? 0.12 : 0.08)
            border.width: host.hasMultipleSources ? 1 : 0
            border.color: Theme.alpha(Theme.primary, 0.28)
            width: host.hasMultipleSources ? segments.implicitWidth + 6 : badge.implicitWidth + 10

            Row {
                id: badge
                visible: !host.hasMultipleSources
                anchors.centerIn: parent
                spacing: 4
                Icon {
                    anchors.verticalCenter: parent.verticalCenter
                    path: host.isLocalPc ? Icons.desktop : Icons.phone
                    width: 11
                    height: width
                    color: Theme.primary
                }
                Txt {
                    anchors.verticalCenter: parent.verticalCenter
                    role: "caption"
                    size: 10
                    weight: 600
                    text: host.isLocalPc ? qsTr("This PC") : qsTr("Phone")
                }
            }
            Row {
                id: segments
                visible: host.hasMultipleSources
                anchors.centerIn: parent
                spacing: 2
                Repeater {
                    model: [{ source: "phone", text: qsTr("Phone"), icon: Icons.phone },
                            { source: "local", text: qsTr("PC"), icon: Icons.desktop }]
                    Rectangle {
                        id: segment
                        required property var modelData
                        readonly property bool current: (modelData.source === "local") === host.isLocalPc
                        height: 17
                        radius: 8.5
                        width: segmentRow.implicitWidth + 10
                        color: current ? Theme.primary : "transparent"
                        Behavior on color { ColorAnimation { duration: 150 } }
                        Accessible.role: Accessible.PageTab
                        Accessible.name: modelData.text
                        Accessible.onPressAction: host.switchSource(modelData.source)
                        Row {
                            id: segmentRow
                            anchors.centerIn: parent
                            spacing: 3.5
                            Icon {
                                anchors.verticalCenter: parent.verticalCenter
                                path: segment.modelData.icon
                                width: 10
                                height: width
                                color: segment.current ? Theme.primaryContent : Theme.surfaceContentVariant
                            }
                            Txt {
                                anchors.verticalCenter: parent.verticalCenter
                                role: "caption"
                                size: 10
                                weight: 600
                                color: segment.current ? Theme.primaryContent : Theme.surfaceContentVariant
                                text: segment.modelData.text
                            }
                        }
                        MouseArea {
                            anchors.fill: parent
                            cursorShape: Qt.PointingHandCursor
                            onClicked: host.switchSource(segment.modelData.source)
                        }
                    }
                }
            }
        }

        Txt {
            anchors.verticalCenter: parent.verticalCenter
            role: "caption"
            weight: 600
            color: host.playing ? Theme.primary : Theme.surfaceContentVariant
            width: Math.max(36, leftGroup.width - equaliser.width - sourcePill.width - 16)
            elide: Text.ElideRight
            text: host.app !== "" ? host.app : qsTr("Now playing")
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }

    Row {
        id: rightGroup
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        spacing: 2
        IconButton {
            readonly property string phone: host.media && typeof host.media.playOnPhoneName === "string" ? host.media.playOnPhoneName : ""
            visible: host.isLocalPc && phone !== ""
            width: 24
            height: 24
            iconSize: 13
            iconPath: Icons.phone
            label: qsTr("Play on %1").arg(phone)
            onClicked: host.send("play_on_phone")
        }
        IconButton {
            visible: !Theme.inkstone
            width: 24
            height: 24
            iconSize: 13
            iconPath: Icons.colorSwatch
            tonal: Theme.isArtworkSeed
            label: Theme.isArtworkSeed ? qsTr("Artwork color sync is on (click to turn off)")
                                       : qsTr("Sync app colors & blur to playing artwork")
            onClicked: Preferences.seed = Theme.isArtworkSeed ? "wallpaper" : "artwork"
        }
        IconButton {
            width: 24
            height: 24
            iconSize: 13
            iconPath: host.expanded ? Icons.chevronUp : Icons.chevronDown
            label: host.expanded ? qsTr("Compact player") : qsTr("More controls")
            onClicked: host.expanded = !host.expanded
        }
    }
}
