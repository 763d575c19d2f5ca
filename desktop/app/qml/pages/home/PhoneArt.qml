import QtQuick
import app.vellumtide
import "PhoneShape.js" as PhoneShape

// A small picture of the phone's front drawn from its own measurements (screen aspect, corner radii, camera
// cutouts), in its own colours unless the theme fixes them; on its screen a miniature status bar, a battery
// ring with the charge, a pill with the time to full or "Low", and a gesture bar. Without a shape it takes a
// common phone's (or tablet's) proportions.
Item {
    id: art

    property var screenData: null
    property string kind: ""
    property string deviceId: ""
    property string accent: ""
    property bool online: false
    property int battery: -1
    property bool charging: false
    property int batteryFullIn: -1
    property int cellBars: -1
    property string cellType: ""
    property int wifiBars: -1
    property bool canAnimateHero: false
    property bool wide: false

    readonly property real aspect: {
        const a = screenData ? Number(screenData.aspect) : NaN
        if (a >= 0.25 && a <= 2.5)
            return a
        return kind === "tablet" ? 0.70 : 0.47
    }
    readonly property real bezel: 3.5
    readonly property real innerW: Math.max(10, width - 2 * bezel)
    readonly property real innerH: Math.max(20, height - 2 * bezel)
    readonly property real defaultCorner: width * 0.14
    readonly property var corners: screenData && screenData.corners ? screenData.corners : null
    readonly property real rTl: corners ? Math.max(3, corners.tl * width) : defaultCorner
    readonly property real rTr: corners ? Math.max(3, corners.tr * width) : defaultCorner
    readonly property real rBr: corners ? Math.max(3, corners.br * width) : defaultCorner
    readonly property real rBl: corners ? Math.max(3, corners.bl * width) : defaultCorner

    readonly property var phonePalette: Theme.phonePalette(deviceId)
    readonly property color seedColor: {
        if (Theme.hive)
            return Theme.primary
        if (phonePalette && phonePalette.primary)
            return phonePalette.primary
        if (accent !== "")
            return accent
        return Theme.primary
    }
    readonly property string cutoutSvg: {
        if (!screenData)
            return ""
        if (typeof screenData.cutout_path === "string" && screenData.cutout_path !== "")
            return PhoneShape.scaleSvgPath(screenData.cutout_path, innerW, innerH, bezel, bezel)
        if (screenData.cutouts && screenData.cutouts.length > 0)
            return PhoneShape.cutoutsToSvgPath(screenData.cutouts, innerW, innerH, bezel, bezel)
        return ""
    }

    readonly property color frameFill: Theme.hive ? (Theme.dark ? "#0E0E10" : "#2A2420")
                                     : Theme.inkstone ? (Theme.dark ? "#1B1D21" : "#282B30")
                                     : Qt.darker(seedColor, Theme.dark ? 2.8 : 2.3)
    readonly property color frameStroke: Theme.inkstone ? Theme.outline : Theme.alpha(Theme.heroContent, 0.42)
    readonly property color screenTop: Theme.hive ? (Theme.dark ? "#3A2709" : "#FFE2BC")
                                     : Theme.inkstone ? (Theme.dark ? "#262930" : "#E4E7EC")
                                     : (Theme.dark ? Qt.darker(seedColor, 1.85) : Qt.lighter(seedColor, 1.35))
    readonly property color screenBottom: Theme.hive ? (Theme.dark ? "#141210" : "#F1C27F")
                                        : Theme.inkstone ? (Theme.dark ? "#17191D" : "#CFD4DC")
                                        : Qt.darker(seedColor, Theme.dark ? 2.55 : 1.25)
    readonly property color screenInk: Theme.hive ? (Theme.dark ? "#FFDDB3" : "#2C1600")
                                     : Theme.inkstone ? (Theme.dark ? "#FFFFFF" : "#1E2025")
                                     : "#FFFFFF"
    readonly property bool inkstoneLight: Theme.inkstone && !Theme.dark

    readonly property color ringColor: charging ? "#4ADE80" : (battery <= 20 ? Theme.error : screenInk)
    readonly property string statusText: {
        if (charging) {
            const eta = PhoneShape.formatChargeEta(batteryFullIn)
            return eta !== "" ? eta : qsTr("Charging")
        }
        return battery >= 0 && battery <= 20 ? qsTr("Low") : ""
    }

    height: wide ? 156 : 142
    width: Math.round(height * aspect)
    opacity: online ? 1.0 : 0.56
    Behavior on opacity {
        enabled: art.canAnimateHero
        NumberAnimation { duration: Theme.fadeNormal; easing.type: Easing.OutCubic }
    }

    Accessible.role: Accessible.Graphic
    Accessible.name: battery >= 0 ? qsTr("Phone, battery %1%").arg(battery) : qsTr("Phone")

    // Glow behind the phone while it is online.
    Rectangle {
        objectName: "phoneGlow"
        anchors.centerIn: parent
        width: parent.width + 18
        height: parent.height + 18
        radius: Math.max(art.rTl, art.rTr) + 9
        color: Theme.inkstone ? Theme.primary : art.seedColor
        opacity: art.online ? (Theme.dark ? 0.24 : 0.18) : 0
        Behavior on opacity {
            enabled: art.canAnimateHero
            NumberAnimation { duration: Theme.fadeNormal; easing.type: Easing.OutCubic }
        }
    }

    // Body and screen, painted antialiased into one picture whenever their size or colours change: Qt 6.4 has
    // no curve renderer, and a multisampled layer for them held a render target and a renderer with pipelines of
    // its own.
    Canvas {
        objectName: "phoneBody"
        anchors.fill: parent
        antialiasing: true
        renderTarget: Canvas.Image
        renderStrategy: Canvas.Immediate

        readonly property var look: [art.width, art.height, art.rTl, art.rTr, art.rBr, art.rBl, art.frameFill,
                                     art.frameStroke, art.screenTop, art.screenBottom, art.cutoutSvg, Theme.dark]
        onLookChanged: requestPaint()

        onPaint: {
            const ctx = getContext("2d")
            ctx.reset()
            ctx.path = PhoneShape.roundedRectSvg(0.75, 0.75, art.width - 1.5, art.height - 1.5,
                                                 art.rTl, art.rTr, art.rBr, art.rBl)
            ctx.fillStyle = art.frameFill
            ctx.fill()
            ctx.lineWidth = 1.5
            ctx.strokeStyle = art.frameStroke
            ctx.stroke()

            const screen = ctx.createLinearGradient(art.bezel, art.bezel, art.width - art.bezel, art.height - art.bezel)
            screen.addColorStop(0, art.screenTop)
            screen.addColorStop(1, art.screenBottom)
            ctx.path = PhoneShape.roundedRectSvg(art.bezel, art.bezel, art.innerW, art.innerH,
                                                 Math.max(2, art.rTl - art.bezel), Math.max(2, art.rTr - art.bezel),
                                                 Math.max(2, art.rBr - art.bezel), Math.max(2, art.rBl - art.bezel))
            ctx.fillStyle = screen
            ctx.fill()

            if (art.cutoutSvg === "")
                return
            ctx.path = art.cutoutSvg
            ctx.fillStyle = art.frameFill
            ctx.fill()
            ctx.lineWidth = 0.8
            ctx.strokeStyle = Qt.rgba(1, 1, 1, Theme.dark ? 0.16 : 0.22)
            ctx.stroke()
        }
    }

    HiveBackdrop {
        visible: Theme.hive
        x: art.bezel
        y: art.bezel
        width: art.innerW
        height: art.innerH
        corner: Math.max(2, Math.min(art.rTl, art.rTr) - art.bezel)
        ownClock: false
        time: Theme.combTime
        growIn: false
        animate: Theme.combMotion
        cell: 7
        strength: art.online ? 1 : 0.6
        frameMs: Theme.comb.frameMs
        breathSeconds: Theme.comb.breathSeconds
        pulseSeconds: Theme.comb.pulseSeconds
        lineColor: Theme.dark ? Qt.rgba(1.0, 0.73, 0.37, 0.26) : Qt.rgba(0.54, 0.32, 0.0, 0.16)
        glowColor: Theme.combGlow
        origin: Qt.point(art.width / 2 - art.bezel, art.height * 0.42 - art.bezel)
    }

    // The punch hole drawn when the phone sent no cutout that makes an outline.
    Rectangle {
        objectName: "fallbackPunchHole"
        visible: art.cutoutSvg === ""
        width: 5
        height: 5
        radius: 2.5
        x: (art.width - width) / 2
        y: art.bezel + 4 - height / 2
        color: Qt.rgba(0, 0, 0, 0.72)
        border.width: 0.5
        border.color: Qt.rgba(1, 1, 1, 0.16)
    }

    // Miniature status bar, while the phone is online.
    Item {
        objectName: "miniStatusBar"
        visible: art.online
        x: art.bezel + 5
        y: art.bezel + 3.5
        width: art.innerW - 10
        height: 9

        Row {
            objectName: "miniCell"
            visible: art.cellBars >= 0
            anchors.left: parent.left
            anchors.verticalCenter: parent.verticalCenter
            spacing: 1.5
            Row {
                anchors.bottom: parent.bottom
                height: 6.5
                spacing: 1.1
                Repeater {
                    model: 4
                    Rectangle {
                        required property int index
                        anchors.bottom: parent.bottom
                        width: 1.5
                        height: 2.3 + 1.4 * index
                        radius: 0.75
                        color: index < Math.min(Math.max(art.cellBars, 0), 4) ? art.screenInk : Theme.alpha(art.screenInk, 0.28)
                    }
                }
            }
            Text {
                objectName: "miniCellType"
                visible: art.cellType.length >= 1 && art.cellType.length <= 3
                anchors.bottom: parent.bottom
                text: art.cellType
                font.pixelSize: 6
                font.bold: true
                color: art.screenInk
                opacity: 0.90
            }
        }
        Icon {
            objectName: "miniWifi"
            visible: art.wifiBars >= 0
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            width: 8.5
            height: 8.5
            stroke: 1.45
            path: Icons.wifi
            color: art.screenInk
            opacity: 0.92
        }
    }

    // Battery ring with the charge, and the status pill under it.
    Column {
        objectName: "inPhoneBatteryWidget"
        visible: art.battery >= 0
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.verticalCenter: parent.verticalCenter
        anchors.verticalCenterOffset: 2
        spacing: 4

        Item {
            id: dial
            anchors.horizontalCenter: parent.horizontalCenter
            width: 46
            height: 46
            Rectangle {
                anchors.fill: parent
                anchors.margins: 2
                radius: width / 2
                color: Qt.rgba(0, 0, 0, art.inkstoneLight ? 0.10 : 0.28)
                border.width: 0.75
                border.color: Qt.rgba(1, 1, 1, 0.16)
            }
            // The track and the charge, painted as the body is.
            Canvas {
                objectName: "batteryRing"
                anchors.fill: parent
                antialiasing: true
                renderTarget: Canvas.Image
                renderStrategy: Canvas.Immediate

                readonly property real charge: Math.min(Math.max(art.battery, 0), 100) / 100
                readonly property var look: [charge, art.screenInk, art.ringColor]
                onLookChanged: requestPaint()

                onPaint: {
                    const ctx = getContext("2d")
                    ctx.reset()
                    ctx.lineWidth = 3.2
                    ctx.lineCap = "round"
                    ctx.strokeStyle = Theme.alpha(art.screenInk, 0.20)
                    ctx.beginPath()
                    ctx.arc(23, 23, 19.5, 0, 2 * Math.PI)
                    ctx.stroke()
                    if (charge <= 0)
                        return
                    ctx.strokeStyle = art.ringColor
                    ctx.beginPath()
                    ctx.arc(23, 23, 19.5, -Math.PI / 2, -Math.PI / 2 + 2 * Math.PI * charge)
                    ctx.stroke()
                }
            }
            Column {
                anchors.centerIn: parent
                Icon {
                    visible: art.charging
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: 8.5
                    height: 8.5
                    stroke: 1.9
                    path: Icons.bolt
                    color: "#4ADE80"
                }
                Text {
                    objectName: "batteryPercent"
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: art.battery + "%"
                    font.pixelSize: 11
                    font.bold: true
                    font.family: Theme.fontUi
                    color: art.screenInk
                }
            }
        }

        Rectangle {
            objectName: "statusMiniLabel"
            visible: art.statusText !== ""
            anchors.horizontalCenter: parent.horizontalCenter
            height: 13
            width: Math.min(art.innerW - 6, Math.max(34, pillText.implicitWidth + 10))
            radius: 6.5
            color: Qt.rgba(0, 0, 0, art.inkstoneLight ? 0.10 : 0.26)
            border.width: 0.6
            border.color: Qt.rgba(1, 1, 1, 0.14)
            Text {
                id: pillText
                anchors.centerIn: parent
                width: Math.min(implicitWidth, parent.width - 6)
                horizontalAlignment: Text.AlignHCenter
                elide: Text.ElideRight
                text: art.statusText
                font.pixelSize: 7  // 6.5 rounded: pixel sizes are whole
                font.weight: Font.DemiBold
                font.family: Theme.fontUi
                color: art.screenInk
                opacity: 0.90
            }
        }
    }

    // Gesture bar.
    Rectangle {
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: art.bezel + 4
        width: Math.round(art.innerW * 0.36)
        height: 2.5
        radius: 1.25
        color: Theme.alpha(art.screenInk, 0.38)
    }
}
