import QtQuick
import app.vellumtide
import "apps/PhoneApps.js" as PhoneApps

// A phone's apps, each opening in a window of its own. The list the phone gave last shows at once while it is
// asked again; until it answers the first time a spinner stands in; a failure says why with a way to try
// again. The search filters as it is typed and Enter opens the first match; an app whose window is open here
// is marked. A phone that cannot open apps in windows gets a page saying why instead.
Item {
    id: page

    // The phone whose data the page shows, handed over by the main window.
    property string deviceId
    property string deviceName
    property bool active: false

    readonly property var feature: AppController.capsRevision >= 0 && deviceId !== ""
                                   ? Devices.featureState(deviceId, "mirroring.app_windows") : ({})
    readonly property bool available: Mirror.available && feature !== null
                                      && (feature.state === "available" || feature.state === "partial")
    readonly property var apps: PhoneApps.forDevice(Mirror.apps, Mirror.appsDevice, deviceId)
    readonly property var recent: PhoneApps.forDevice(Mirror.recentApps, Mirror.appsDevice, deviceId)
    readonly property string loadState: Mirror.appsDevice === deviceId && deviceId !== "" ? Mirror.appsState : ""
    readonly property string query: PhoneApps.query(search.text)
    readonly property var shown: PhoneApps.shown(apps, query)

    // Packages of this phone whose app windows are asking or showing.
    readonly property var openPkgs: {
        const open = {}
        for (const row of Mirror.windows)
            if (row && row.deviceId === deviceId && row.app === true && row.pkg !== "" && row.phase !== "ended")
                open[row.pkg] = true
        return open
    }

    function launch(app) {
        Mirror.startApp(deviceId, app.pkg, app.label)
    }
    // A list already loaded or loading for this phone is not asked for again: Refresh and Try again do that.
    function loadIfNeeded() {
        if (!active || !available || deviceId === "")
            return
        if (Mirror.appsDevice !== deviceId || Mirror.appsState === "" || Mirror.appsState === "failed")
            Mirror.loadApps(deviceId)
    }
    function reasonText() {
        if (deviceId === "")
            return qsTr("Pair your phone to open its apps in windows on this PC.")
        const reason = feature && typeof feature.reason === "string" ? feature.reason : ""
        if (reason === "notOnThisDevice")
            return qsTr("Opening apps in windows isn't supported on this phone.")
        if (reason.startsWith("android:"))
            return qsTr("Opening apps in windows needs Android %1 or newer on the phone.").arg(reason.slice(8))
        if (reason !== "")
            return reason
        return qsTr("Set up Wireless debugging in Vellumtide on the phone to open its apps here.")
    }

    onDeviceIdChanged: {
        search.text = ""
        loadIfNeeded()
    }
    onActiveChanged: {
        loadIfNeeded()
        if (active)
            search.focusInput()
    }
    onAvailableChanged: loadIfNeeded()
    Component.onCompleted: loadIfNeeded()

    Column {
        objectName: "appsUnavailable"
        visible: !page.available
        anchors.centerIn: parent
        width: Math.min(page.width - 2 * Theme.contentPadding, 420)
        spacing: 12
        Icon {
            anchors.horizontalCenter: parent.horizontalCenter
            width: 40
            height: 40
            path: Icons.apps
            stroke: 1.5
            color: Theme.surfaceContentVariant
        }
        Txt {
            width: parent.width
            role: "title"
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            text: page.deviceId === "" ? qsTr("Phone apps") : qsTr("Open %1's apps here").arg(page.deviceName)
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        Txt {
            objectName: "appsUnavailableReason"
            width: parent.width
            role: "body"
            muted: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            text: page.reasonText()
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        LockChip {
            id: lock
            anchors.horizontalCenter: parent.horizontalCenter
            feature: page.feature
            visible: page.deviceId !== "" && label !== ""
        }
    }

    Item {
        visible: page.available
        anchors.fill: parent
        anchors.leftMargin: Theme.contentPadding
        anchors.rightMargin: Theme.contentPadding
        anchors.topMargin: 8

        Row {
            id: toolbar
            width: parent.width
            height: 40
            spacing: 8
            AppSearchField {
                id: search
                width: parent.width - refresh.width - parent.spacing
                placeholder: qsTr("Search %1's apps").arg(page.deviceName)
                clearOnEscape: true
                onAccepted: {
                    if (page.shown.length > 0)
                        page.launch(page.shown[0])
                }
            }
            IconButton {
                id: refresh
                objectName: "appsRefresh"
                anchors.verticalCenter: parent.verticalCenter
                iconPath: Icons.refresh
                label: qsTr("Refresh")
                enabled: page.loadState !== "loading"
                onClicked: Mirror.loadApps(page.deviceId)
            }
        }

        Column {
            objectName: "appsStatus"
            visible: page.loadState !== "ready" || page.shown.length === 0
            anchors.top: toolbar.bottom
            anchors.topMargin: 48
            width: parent.width
            spacing: 12
            Spinner {
                objectName: "appsSpinner"
                anchors.horizontalCenter: parent.horizontalCenter
                width: 24
                height: 24
                visible: page.loadState === "loading" || page.loadState === ""
            }
            Txt {
                objectName: "appsMessage"
                width: parent.width
                role: "body"
                muted: true
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
                text: page.loadState === "failed" ? Mirror.appsError
                    : page.loadState === "ready" ? (page.query !== "" ? qsTr("No apps match.") : qsTr("No apps to open."))
                    : qsTr("Getting the phone's apps…")
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            Button {
                anchors.horizontalCenter: parent.horizontalCenter
                visible: page.loadState === "failed"
                variant: "tonal"
                size: "sm"
                text: qsTr("Try again")
                onClicked: Mirror.loadApps(page.deviceId)
            }
        }

        GridView {
            id: grid
            objectName: "appsGrid"
            visible: page.loadState === "ready" && page.shown.length > 0
            anchors.top: toolbar.bottom
            anchors.topMargin: 12
            anchors.bottom: parent.bottom
            width: parent.width
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            reuseItems: true
            cacheBuffer: 400
            cellWidth: Math.floor(width / Math.max(1, Math.floor(width / 120)))
            cellHeight: 116
            model: page.shown

            header: Column {
                readonly property bool shown: page.query === "" && page.recent.length > 0
                width: grid.width
                height: shown ? implicitHeight + 8 : 0
                visible: shown
                spacing: 8
                Txt {
                    role: "label"
                    muted: true
                    text: qsTr("Recent")
                }
                Row {
                    objectName: "appsRecentRow"
                    width: parent.width
                    height: grid.cellHeight
                    clip: true
                    Repeater {
                        model: page.recent
                        PhoneAppCell {
                            required property var modelData
                            objectName: "recentApp"
                            width: grid.cellWidth
                            height: grid.cellHeight
                            app: modelData
                            isOpen: page.openPkgs[modelData.pkg] === true
                            onLaunched: page.launch(modelData)
                        }
                    }
                }
                Divider {
                    width: parent.width
                }
                Item {
                    width: parent.width
                    height: allLabel.height + 4
                    Txt {
                        id: allLabel
                        y: 4
                        role: "label"
                        muted: true
                        text: qsTr("All apps")
                    }
                }
            }

            delegate: PhoneAppCell {
                required property var modelData
                width: grid.cellWidth
                height: grid.cellHeight
                app: modelData
                isOpen: page.openPkgs[modelData.pkg] === true
                onLaunched: page.launch(modelData)
            }
        }
    }
}
