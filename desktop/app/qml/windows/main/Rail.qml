import QtQuick
import app.vellumtide

// The main window's navigation rail: the mark, an entry per page and the pair button. The first-run screens
// cover it: its entries are made once they give way.
Rectangle {
    id: rail

    // The main window: its page, whether the first-run screens show, and its pairing sheet.
    required property var window

    objectName: "rail"
    property string hoveredNav: ""
    // Below 628 px of height the gap under the mark and then the entries' spacing give way, so the
    // entries never run into the pair button at the minimum size.
    readonly property real squeeze: Math.max(0, 628 - height)
    readonly property real topGap: 31 - Math.min(19, squeeze)
    readonly property real entrySpacing: Math.max(0, 6 - Math.max(0, squeeze - 19) / 7)
    readonly property var entries: [
        { id: "home", icon: Icons.home, label: qsTr("Home") },
        { id: "messages", icon: Icons.messages, label: qsTr("Messages") },
        { id: "calls", icon: Icons.call, label: qsTr("Calls") },
        { id: "photos", icon: Icons.photo, label: qsTr("Photos") },
        { id: "apps", icon: Icons.apps, label: qsTr("Apps") },
        { id: "deck", icon: Icons.deck, label: qsTr("Deck") },
        { id: "guide", icon: Icons.book, label: qsTr("Guide") },
        { id: "settings", icon: Icons.settings, label: qsTr("Settings") }
    ]

    width: Theme.railWidth
    color: "transparent"
    visible: !window.welcome

    Loader {
        anchors.fill: parent
        active: !rail.window.welcome
        sourceComponent: Item {
            Rectangle {
                id: mark

                width: 38
                height: 38
                radius: Theme.radiusSm
                anchors.horizontalCenter: parent.horizontalCenter
                y: (Theme.topBarHeight - height) / 2
                color: Theme.inkstone ? Theme.surfaceContent : Theme.primary

                Icon {
                    anchors.centerIn: parent
                    path: Icons.mark
                    stroke: 2.4
                    color: Theme.inkstone ? Theme.surface : Theme.primaryContent
                }
            }

            Column {
                id: navColumn

                anchors.horizontalCenter: parent.horizontalCenter
                y: mark.y + mark.height + rail.topGap
                spacing: rail.entrySpacing

                Repeater {
                    model: rail.entries
                    NavItem {
                        required property var modelData
                        objectName: "nav_" + modelData.id
                        iconPath: modelData.icon
                        text: modelData.label
                        selected: rail.window.page === modelData.id
                                  || (modelData.id === "home" && rail.window.page === "timeline")
                        activeHover: rail.hoveredNav === modelData.id
                        onHoveredChanged: {
                            if (hovered)
                                rail.hoveredNav = modelData.id
                            else if (rail.hoveredNav === modelData.id)
                                rail.hoveredNav = ""
                        }
                        onClicked: rail.window.page = modelData.id
                    }
                }
            }

            IconButton {
                objectName: "pairButton"
                anchors.horizontalCenter: parent.horizontalCenter
                anchors.bottom: parent.bottom
                anchors.bottomMargin: 18
                iconPath: Icons.plus
                label: qsTr("Pair a new device")
                tonal: true
                onClicked: rail.window.openPairing()
            }
        }
    }
}
