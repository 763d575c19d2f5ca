import QtQuick
import app.vellumtide

// One call of the recent calls: a day line over the first call of each day, the caller's photo or initial,
// the name (or number), direction, length and time, and Text and Call buttons. Picking it puts the number in
// the dialler. The row's times and hue come written from `PhoneCall`.
Item {
    id: row
    required property Item host
    property var entry
    property var previous: null
    readonly property bool newDay: previous === null || previous.dayNumber !== entry.dayNumber
    readonly property bool missed: entry.direction === "missed"
    readonly property string displayName: entry.name ? entry.name : entry.number
    readonly property bool named: !!entry.name && !/^[\d+(#*]/.test(entry.name)
    readonly property string durText: entry.durationText
    readonly property string dirLabel: entry.direction === "missed" ? qsTr("Missed")
        : entry.direction === "outgoing" ? qsTr("Outgoing")
        : entry.direction === "rejected" ? qsTr("Declined") : qsTr("Incoming")
    function selectCall() { host.fillDialler(entry.number) }
    height: separator.height + 68
    activeFocusOnTab: true
    Accessible.role: Accessible.ListItem
    Accessible.name: displayName + ", " + dirLabel + ", " + entry.time
    Accessible.onPressAction: selectCall()
    Keys.onPressed: (event) => {
        if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter || event.key === Qt.Key_Space) {
            row.selectCall()
            event.accepted = true
        }
    }
    Item {
        id: separator
        width: parent.width
        height: row.newDay ? dayText.implicitHeight + 18 : 0
        visible: row.newDay
        Txt {
            id: dayText
            x: 20
            y: 10
            role: "label"
            muted: true
            text: row.entry.day
        }
    }
    Item {
        id: body
        y: separator.height
        width: parent.width
        height: 68
        Rectangle {
            anchors.fill: parent
            anchors.leftMargin: 8
            anchors.rightMargin: 8
            radius: Theme.radiusLg
            color: hover.containsMouse ? Qt.rgba(Theme.surfaceContent.r, Theme.surfaceContent.g, Theme.surfaceContent.b, 0.06) : "transparent"
            border.width: Theme.focusVisible(row) ? 2 : 0
            border.color: Theme.primary
        }
        MouseArea {
            id: hover
            anchors.fill: parent
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            onClicked: {
                // The keyboard follows the pointer, so Home and End work on the list clicked.
                row.forceActiveFocus()
                row.selectCall()
            }
        }
        Item {
            id: face
            x: 20
            anchors.verticalCenter: parent.verticalCenter
            width: 40
            height: 40
            RoundedImage {
                objectName: "callPhoto"
                anchors.fill: parent
                radius: width / 2
                source: row.entry.photo || ""
                sourceSize: Qt.size(80, 80)
                visible: (row.entry.photo || "") !== "" && status === Image.Ready
            }
            Avatar {
                anchors.fill: parent
                visible: (row.entry.photo || "") === ""
                name: row.named ? row.displayName : ""
                iconPath: row.named ? "" : Icons.person
                hue: row.named ? row.entry.hue : -1
                emphasized: row.missed
            }
        }
        Column {
            anchors.left: face.right
            anchors.leftMargin: 12
            anchors.right: actions.left
            anchors.rightMargin: 8
            anchors.verticalCenter: parent.verticalCenter
            spacing: 2
            Txt {
                width: parent.width
                elide: Text.ElideRight
                weight: row.missed ? 650 : 500
                color: row.missed ? Theme.error : Theme.surfaceContent
                text: row.displayName
            }
            Row {
                width: parent.width
                spacing: 5
                Icon {
                    id: directionIcon
                    width: 13
                    height: 13
                    stroke: 2
                    anchors.verticalCenter: parent.verticalCenter
                    path: row.missed ? Icons.callMissed : (row.entry.direction === "outgoing" ? Icons.callOutgoing : Icons.callIncoming)
                    color: row.missed ? Theme.error : Theme.surfaceContentVariant
                }
                // Within the column, which ends before the row's buttons.
                Txt {
                    id: details
                    width: parent.width - directionIcon.width - parent.spacing
                    Accessible.role: Accessible.StaticText
                    Accessible.name: details.text
                    role: "bodySmall"
                    elide: Text.ElideRight
                    color: row.missed ? Theme.error : Theme.surfaceContentVariant
                    text: [row.dirLabel, row.durText, row.entry.time].filter(s => s !== "").join(" · ")
                }
            }
        }
        Row {
            id: actions
            anchors.right: parent.right
            anchors.rightMargin: 14
            anchors.verticalCenter: parent.verticalCenter
            spacing: 2
            IconButton {
                width: 34
                height: 34
                iconPath: Icons.messages
                label: qsTr("Text %1").arg(row.displayName)
                onClicked: row.host.startText(row.entry.number, row.entry.name || "")
            }
            IconButton {
                width: 34
                height: 34
                iconPath: Icons.call
                label: qsTr("Call %1").arg(row.displayName)
                tonal: hover.containsMouse
                enabled: PhoneCall.canDial && !PhoneCall.dialing && row.entry.number !== ""
                onClicked: {
                    row.host.fillDialler(row.entry.number)
                    row.host.placeCall(row.entry.number)
                }
            }
        }
    }
}
