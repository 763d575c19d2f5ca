import QtQuick
import app.vellumtide

// The walkthrough's step of what to share: the switches a paired phone starts with, or, before a phone is
// paired, a summary of what is on and what waits for the user's consent.
Column {
    id: shareStep

    // The walkthrough page (see StepCards).
    property var page: null

    objectName: "stepBody4"
    spacing: 14

    Column {
        objectName: "shareSummary"
        width: parent.width
        visible: shareStep.page !== null && !shareStep.page.hasPairedDevice
        spacing: 14

        Grid {
            id: summaryGrid

            readonly property int cellWidth: (width - (columns - 1) * columnSpacing) / columns
            width: parent.width
            columns: width >= 480 ? 2 : 1
            columnSpacing: 16
            rowSpacing: 16

            StepBox {
                width: summaryGrid.cellWidth
                Row {
                    spacing: 8
                    Rectangle {
                        anchors.verticalCenter: parent.verticalCenter
                        width: 8
                        height: 8
                        radius: 4
                        color: Theme.primary
                    }
                    Txt {
                        role: "title"
                        text: qsTr("On by default")
                    }
                }
                Repeater {
                    model: shareStep.page ? shareStep.page.defaultOnLabels : []
                    delegate: Row {
                        required property string modelData
                        spacing: 10
                        Icon {
                            anchors.verticalCenter: parent.verticalCenter
                            width: 14
                            height: 14
                            path: Icons.check
                            color: Theme.primary
                        }
                        Txt {
                            role: "body"
                            text: parent.modelData
                        }
                    }
                }
            }
            StepBox {
                width: summaryGrid.cellWidth
                Row {
                    spacing: 8
                    Rectangle {
                        anchors.verticalCenter: parent.verticalCenter
                        width: 8
                        height: 8
                        radius: 4
                        color: "transparent"
                        border.width: 1.5
                        border.color: Theme.surfaceContentVariant
                    }
                    Txt {
                        role: "title"
                        text: qsTr("Off until you turn them on")
                    }
                }
                Repeater {
                    model: shareStep.page ? shareStep.page.optInLabels : []
                    delegate: Row {
                        required property string modelData
                        spacing: 10
                        Icon {
                            anchors.verticalCenter: parent.verticalCenter
                            width: 14
                            height: 14
                            path: Icons.lock
                            color: Theme.surfaceContentVariant
                        }
                        Txt {
                            role: "body"
                            color: Theme.surfaceContentVariant
                            text: parent.modelData
                        }
                    }
                }
            }
        }
        Txt {
            width: parent.width
            role: "caption"
            color: Theme.surfaceContentVariant
            wrapMode: Text.WordWrap
            text: qsTr("Change these per phone on Home after pairing.")
        }
    }

    Column {
        objectName: "shareSwitches"
        width: parent.width
        visible: shareStep.page !== null && shareStep.page.hasPairedDevice
        spacing: 14

        Txt {
            width: parent.width
            role: "label"
            color: Theme.primary
            elide: Text.ElideRight
            text: qsTr("Sharing settings for %1")
                  .arg(shareStep.page && shareStep.page.activeDeviceName !== "" ? shareStep.page.activeDeviceName
                                                                       : qsTr("your phone"))
        }
        Grid {
            id: switchGrid

            readonly property int cellWidth: (width - (columns - 1) * columnSpacing) / columns
            width: parent.width
            columns: width >= 500 ? 2 : 1
            columnSpacing: 16
            rowSpacing: 16

            Repeater {
                model: [
                    { title: qsTr("On by default"), switches: [
                        { label: qsTr("Notifications"), key: "notifications" },
                        { label: qsTr("Clipboard"), key: "clipboard" },
                        { label: qsTr("Send files"), key: "files" },
                        { label: qsTr("Now playing"), key: "media" },
                        { label: qsTr("Messages"), key: "messages" },
                        { label: qsTr("Calls"), key: "calls" }
                    ] },
                    { title: qsTr("Off until you turn them on"), switches: [
                        { label: qsTr("Screen mirroring"), key: "pc_mirror" },
                        { label: qsTr("Remote input"), key: "remote_input" },
                        { label: qsTr("Share PC folders"), key: "storage" }
                    ] }
                ]
                delegate: StepBox {
                    id: switchBox

                    required property var modelData
                    width: switchGrid.cellWidth

                    Txt {
                        role: "title"
                        text: switchBox.modelData.title
                    }
                    Repeater {
                        model: switchBox.modelData.switches
                        delegate: Row {
                            id: switchRow

                            required property var modelData
                            width: switchBox.width - 28
                            spacing: 10

                            Txt {
                                anchors.verticalCenter: parent.verticalCenter
                                width: switchRow.width - toggle.width - switchRow.spacing
                                role: "body"
                                elide: Text.ElideRight
                                text: switchRow.modelData.label
                            }
                            Toggle {
                                id: toggle

                                objectName: "shareToggle_" + switchRow.modelData.key
                                label: switchRow.modelData.label
                                checked: shareStep.page !== null && shareStep.page.deviceTogglesMap !== undefined
                                         && shareStep.page.isDeviceToggleOn(switchRow.modelData.key)
                                onToggled: next => shareStep.page.setDeviceToggleValue(switchRow.modelData.key, next)
                            }
                        }
                    }
                }
            }
        }
    }
}
