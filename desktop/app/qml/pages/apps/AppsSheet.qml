import QtQuick
import app.vellumtide
import "PhoneApps.js" as PhoneApps

// "Open an app from <phone>": the home page's quick way to open one of a phone's apps in a window of its own.
// Typing searches at once and Enter opens the first match; the apps last opened here come first. The lists
// and their state live in `Mirror`; the sheet keeps only its phone and the search text.
Sheet {
    id: sheet

    property string deviceId
    property string phoneName

    readonly property var apps: PhoneApps.forDevice(Mirror.apps, Mirror.appsDevice, deviceId)
    readonly property var recent: PhoneApps.forDevice(Mirror.recentApps, Mirror.appsDevice, deviceId)
    readonly property string query: PhoneApps.query(search.text)
    readonly property var shown: PhoneApps.shown(apps, query)
    readonly property string loadState: Mirror.appsDevice === deviceId && deviceId !== "" ? Mirror.appsState : ""
    readonly property bool recentShown: loadState === "ready" && query === "" && recent.length > 0

    function openFor(device, name) {
        deviceId = device
        phoneName = name
        search.text = ""
        Mirror.loadApps(device)
        open()
        search.focusInput()
    }
    function launch(app) {
        Mirror.startApp(deviceId, app.pkg, app.label)
        close()
    }

    objectName: "appsSheet"
    cardWidth: 640

    Column {
        id: column
        width: parent.width
        spacing: 14

        Item {
            width: parent.width
            height: Math.max(title.height, refresh.height)
            Txt {
                id: title
                anchors.left: parent.left
                anchors.right: refresh.left
                anchors.rightMargin: 8
                anchors.verticalCenter: parent.verticalCenter
                role: "headline"
                elide: Text.ElideRight
                text: qsTr("Open an app from %1").arg(sheet.phoneName)
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
            IconButton {
                id: refresh
                objectName: "appsSheetRefresh"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                iconPath: Icons.refresh
                label: qsTr("Refresh")
                enabled: sheet.loadState !== "loading"
                onClicked: Mirror.loadApps(sheet.deviceId)
            }
        }

        AppSearchField {
            id: search
            width: parent.width
            onAccepted: {
                if (sheet.shown.length > 0)
                    sheet.launch(sheet.shown[0])
            }
        }

        Item {
            objectName: "appsSheetStatus"
            visible: sheet.loadState !== "ready" || sheet.shown.length === 0
            width: parent.width
            height: status.height + 48
            Column {
                id: status
                y: 24
                width: parent.width
                spacing: 10
                Spinner {
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: 24
                    height: 24
                    visible: sheet.loadState === "loading" || sheet.loadState === ""
                }
                Txt {
                    width: parent.width
                    role: "body"
                    muted: true
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.WordWrap
                    text: sheet.loadState === "failed" ? Mirror.appsError
                        : sheet.loadState === "ready" ? (sheet.query !== "" ? qsTr("No apps match.") : qsTr("No apps to open."))
                        : qsTr("Getting the phone's apps…")
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
            }
        }

        Column {
            visible: sheet.recentShown
            width: parent.width
            spacing: 8
            Txt {
                role: "label"
                muted: true
                text: qsTr("Recent")
            }
            Row {
                id: recentRow
                objectName: "appsSheetRecent"
                width: parent.width
                spacing: 4
                readonly property real cellWidth: Math.min(96, Math.floor((width - 20) / Math.max(1, sheet.recent.length)))
                Repeater {
                    model: sheet.recent
                    PhoneAppCell {
                        required property var modelData
                        width: recentRow.cellWidth
                        height: 82
                        app: modelData
                        inset: 2
                        columnInset: 8
                        gap: 6
                        iconSide: 38
                        labelLines: 1
                        onLaunched: sheet.launch(modelData)
                    }
                }
            }
            Divider {
                width: parent.width
            }
            Txt {
                role: "label"
                muted: true
                text: qsTr("All apps")
            }
        }

        GridView {
            id: grid
            objectName: "appsSheetGrid"
            visible: sheet.loadState === "ready" && sheet.shown.length > 0
            width: parent.width
            readonly property int columns: Math.max(1, Math.floor(width / 112))
            readonly property real cap: sheet.recentShown ? Math.max(160, Math.min(300, sheet.height - 340))
                                                          : Math.max(200, Math.min(420, sheet.height - 210))
            height: visible ? Math.min(Math.ceil(count / columns) * cellHeight, cap) : 0
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            cellWidth: Math.floor(width / columns)
            cellHeight: 104
            model: sheet.shown
            delegate: PhoneAppCell {
                required property var modelData
                width: grid.cellWidth
                height: grid.cellHeight
                app: modelData
                columnInset: 12
                gap: 8
                iconSide: 44
                onLaunched: sheet.launch(modelData)
            }
        }
    }
}
