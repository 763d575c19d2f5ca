import QtQuick
import app.vellumtide

// The Connection Doctor: what stands between the phone and this PC, worst first, each with its fix when one
// can be made from here. Results of the last run stay on screen, dimmed, while a new run or a fix is under way.
Sheet {
    id: sheet
    objectName: "doctorSheet"

    readonly property var checks: Doctor.doctorChecks
    readonly property bool allWell: checks.length > 0 && checks.every(c => c.outcome === "ok")
    readonly property bool connectionWell: checks.length > 0
        && checks.every(c => c.outcome === "ok" || String(c.id).indexOf("linux-") === 0)

    function fixLabel(fix) {
        if (fix === "firewall")
            return qsTr("Allow")
        if (fix === "network-settings")
            return qsTr("Open settings")
        if (fix === "reconnect")
            return qsTr("Reconnect")
        return ""
    }

    cardWidth: 520

    Column {
        width: parent.width
        spacing: 16

        Item {
            width: parent.width
            height: Math.max(headline.height, busy.height)
            Txt {
                id: headline
                anchors.left: parent.left
                anchors.verticalCenter: parent.verticalCenter
                role: "headline"
                text: qsTr("Connection Doctor")
            }
            Spinner {
                id: busy
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                visible: Doctor.doctorBusy
            }
        }
        Txt {
            objectName: "doctorSummary"
            width: parent.width
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            role: "body"
            muted: true
            wrapMode: Text.WordWrap
            text: {
                if (Doctor.doctorBusy && sheet.checks.length === 0)
                    return qsTr("Checking network and firewall…")
                if (sheet.allWell)
                    return qsTr("Everything looks right.")
                if (sheet.connectionWell)
                    return qsTr("Your phone can reach this PC. A few features need a step from you:")
                return qsTr("Issues blocking your phone from reaching this PC:")
            }
        }

        Flickable {
            width: parent.width
            height: Math.min(list.height, 360)
            contentHeight: list.height
            contentWidth: width
            boundsBehavior: Flickable.StopAtBounds
            clip: true

            Column {
                id: list
                width: parent.width
                spacing: 2
                opacity: Doctor.doctorBusy ? 0.55 : 1
                Behavior on opacity {
                    enabled: Theme.moves(targetProperty.object)
                    NumberAnimation { duration: Theme.fadeNormal }
                }

                Repeater {
                    model: sheet.checks
                    Item {
                        id: checkRow
                        required property var modelData
                        readonly property string fix: modelData.fix ? String(modelData.fix) : ""
                        readonly property string rule: modelData.rule ? String(modelData.rule) : ""
                        readonly property color tone: modelData.outcome === "ok" ? Theme.secondaryContainerContent
                                                      : modelData.outcome === "warn" ? Theme.warning : Theme.error
                        width: list.width
                        height: Math.max(badge.height, texts.height, buttons.visible ? buttons.height : 0) + 20

                        Rectangle {
                            id: badge
                            x: 8
                            anchors.verticalCenter: parent.verticalCenter
                            width: 28
                            height: 28
                            radius: 14
                            color: checkRow.modelData.outcome === "ok" ? Theme.secondaryContainer
                                   : checkRow.modelData.outcome === "warn" ? Theme.alpha(Theme.warning, 0.18)
                                   : Theme.alpha(Theme.error, 0.16)
                            Icon {
                                anchors.centerIn: parent
                                width: 16
                                height: 16
                                path: checkRow.modelData.outcome === "ok" ? Icons.check : Icons.warning
                                color: checkRow.tone
                            }
                        }
                        Column {
                            id: texts
                            anchors.left: badge.right
                            anchors.leftMargin: 14
                            anchors.right: buttons.visible ? buttons.left : parent.right
                            anchors.rightMargin: buttons.visible ? 12 : 8
                            anchors.verticalCenter: parent.verticalCenter
                            spacing: 3
                            Txt {
                                width: parent.width
                                role: "title"
                                size: 14
                                wrapMode: Text.WordWrap
                                text: checkRow.modelData.title
                                Accessible.role: Accessible.StaticText
                                Accessible.name: text
                            }
                            Txt {
                                width: parent.width
                                visible: text !== ""
                                role: "bodySmall"
                                muted: true
                                wrapMode: Text.WordWrap
                                text: checkRow.modelData.detail || ""
                                Accessible.role: Accessible.StaticText
                                Accessible.name: text
                            }
                        }
                        Row {
                            id: buttons
                            anchors.right: parent.right
                            anchors.rightMargin: 6
                            anchors.verticalCenter: parent.verticalCenter
                            spacing: 6
                            visible: checkRow.fix !== "" || checkRow.rule !== ""
                            Button {
                                visible: checkRow.rule !== ""
                                variant: "tonal"
                                size: "sm"
                                text: qsTr("Copy rule")
                                onClicked: Doctor.copyRule(checkRow.rule)
                            }
                            Button {
                                visible: checkRow.fix === "firewall"
                                enabled: !Doctor.doctorBusy
                                variant: "tonal"
                                size: "sm"
                                text: qsTr("Firewall settings")
                                onClicked: Doctor.doctorFix("firewall-settings")
                            }
                            Button {
                                visible: sheet.fixLabel(checkRow.fix) !== ""
                                enabled: !Doctor.doctorBusy
                                variant: checkRow.modelData.outcome === "fail" ? "fill" : "tonal"
                                size: "sm"
                                text: sheet.fixLabel(checkRow.fix)
                                onClicked: Doctor.doctorFix(checkRow.fix)
                            }
                        }
                    }
                }
            }
        }

        Row {
            anchors.right: parent.right
            spacing: 10
            Button {
                objectName: "doctorAgain"
                variant: "text"
                enabled: !Doctor.doctorBusy
                text: qsTr("Check again")
                onClicked: Doctor.runDoctor()
            }
            Button {
                objectName: "doctorClose"
                text: qsTr("Done")
                onClicked: sheet.close()
            }
        }
    }
}
