import QtQuick
import app.vellumtide

// A phone's apps, each opening in a window of its own. The list the phone gave last shows at once while it is
// asked again; until it answers the first time a spinner stands in; a failure says why with a way to try
// again. An app whose window is open is marked.
Item {
    id: page

    // The phone whose data the page shows, handed over by the main window.
    property string deviceId
    property string deviceName
    property bool active: false

    readonly property bool mine: Mirror.appsDevice === deviceId && deviceId !== ""
    readonly property string listState: mine ? Mirror.appsState : ""
    readonly property var apps: mine ? Mirror.apps : []

    // Packages of this phone whose windows are asking or showing.
    readonly property var openApps: {
        const open = {}
        for (const row of Mirror.windows)
            if (row && row.deviceId === deviceId && row.pkg !== "" && row.phase !== "ended")
                open[row.pkg] = true
        return open
    }

    function load() {
        if (active && deviceId !== "" && Mirror.available)
            Mirror.loadApps(deviceId)
    }
    onDeviceIdChanged: load()
    onActiveChanged: load()
    Component.onCompleted: load()

    PlaceholderPage {
        anchors.fill: parent
        visible: !Mirror.available
        iconPath: Icons.apps
        title: qsTr("Apps")
    }

    Column {
        id: header
        visible: Mirror.available
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.margins: 24
        spacing: 4
        Txt {
            role: "headline"
            text: qsTr("Apps")
        }
        Txt {
            width: parent.width
            role: "body"
            muted: true
            wrapMode: Text.WordWrap
            text: page.deviceName !== "" ? qsTr("Open an app from %1 in a window of its own.").arg(page.deviceName)
                                         : qsTr("Open a phone's app in a window of its own.")
        }
    }

    // Waiting for the first answer.
    Spinner {
        objectName: "appsSpinner"
        visible: Mirror.available && (page.listState === "loading" || page.listState === "")
        anchors.centerIn: parent
    }

    Column {
        objectName: "appsFailed"
        visible: Mirror.available && page.listState === "failed"
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 420)
        spacing: 12
        Txt {
            objectName: "appsError"
            width: parent.width
            role: "body"
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            text: Mirror.appsError
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        Button {
            anchors.horizontalCenter: parent.horizontalCenter
            text: qsTr("Try again")
            onClicked: Mirror.loadApps(page.deviceId)
        }
    }

    Txt {
        visible: Mirror.available && page.listState === "ready" && page.apps.length === 0
        anchors.centerIn: parent
        role: "body"
        muted: true
        text: qsTr("The phone has no apps to open here.")
    }

    GridView {
        id: grid
        objectName: "appsGrid"
        visible: Mirror.available && page.listState === "ready"
        anchors.top: header.bottom
        anchors.topMargin: 16
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        clip: true
        readonly property int columns: Math.max(1, Math.floor(width / 112))
        cellWidth: width / columns
        cellHeight: 108
        model: page.apps

        delegate: Item {
            id: cell
            required property var modelData
            readonly property bool open: page.openApps[modelData.pkg] === true
            width: grid.cellWidth
            height: grid.cellHeight

            activeFocusOnTab: true
            Accessible.role: Accessible.Button
            Accessible.name: modelData.label
            Accessible.description: open ? qsTr("Open in a window") : ""
            Accessible.onPressAction: Mirror.startApp(page.deviceId, modelData.pkg, modelData.label)
            Keys.onReturnPressed: Mirror.startApp(page.deviceId, modelData.pkg, modelData.label)
            Keys.onSpacePressed: Mirror.startApp(page.deviceId, modelData.pkg, modelData.label)

            Rectangle {
                anchors.fill: parent
                anchors.margins: 4
                radius: Theme.radiusMd
                color: mouse.containsMouse || cell.activeFocus ? Theme.surfaceContainerHigh : "transparent"
                border.width: cell.open ? 2 : 0
                border.color: Theme.primary
            }
            Column {
                anchors.centerIn: parent
                width: parent.width - 16
                spacing: 6
                Item {
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: 48
                    height: 48
                    Image {
                        id: icon
                        anchors.fill: parent
                        visible: cell.modelData.icon !== "" && status === Image.Ready
                        source: cell.modelData.icon
                        sourceSize.width: 96
                        sourceSize.height: 96
                        fillMode: Image.PreserveAspectFit
                        asynchronous: true
                    }
                    Avatar {
                        anchors.fill: parent
                        visible: !icon.visible
                        name: cell.modelData.label
                    }
                }
                Txt {
                    width: parent.width
                    role: "label"
                    horizontalAlignment: Text.AlignHCenter
                    elide: Text.ElideRight
                    maximumLineCount: 2
                    wrapMode: Text.Wrap
                    text: cell.modelData.label
                }
            }
            MouseArea {
                id: mouse
                anchors.fill: parent
                hoverEnabled: true
                cursorShape: Qt.PointingHandCursor
                onClicked: Mirror.startApp(page.deviceId, cell.modelData.pkg, cell.modelData.label)
            }
        }
    }
}
