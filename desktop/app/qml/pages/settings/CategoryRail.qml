import QtQuick
import app.vellumtide

// The settings categories as a rail beside the content, shown in a wide window.
Flickable {
    id: categoryRail

    property Item page

    objectName: "categoryRail"
    visible: page.wideLayout
    x: Theme.contentPadding
    y: Theme.contentPadding
    width: 232
    height: page.height - 2 * Theme.contentPadding
    clip: true
    boundsBehavior: Flickable.StopAtBounds
    contentHeight: railCol.height
    interactive: contentHeight > height

    Column {
        id: railCol

        property string hoveredCategoryId: ""

        width: categoryRail.width
        spacing: 4

        Repeater {
            model: page.categories

            delegate: Rectangle {
                id: navItem

                required property var modelData
                // Why the entry has the focus: its ring shows for the keyboard's, not for a click's.
                property int focusReason: Qt.TabFocusReason
                readonly property bool selected: modelData.id === page.currentSection
                readonly property bool hovered: railCol.hoveredCategoryId === modelData.id && navMouse.containsMouse
                readonly property bool showBadge: modelData.id === "devices" && DeviceList.count > 0
                readonly property color fg: selected ? (Theme.inkstone ? Theme.surface : Theme.secondaryContainerContent)
                                                     : Theme.surfaceContent

                objectName: "navItem_" + modelData.id
                width: railCol.width
                height: 42
                radius: Theme.radiusMd
                activeFocusOnTab: true
                color: selected ? (Theme.inkstone ? Theme.surfaceContent : Theme.secondaryContainer)
                                : (hovered ? Theme.alpha(Theme.surfaceContent, Theme.dark ? 0.06 : 0.04) : "transparent")
                border.width: Theme.focusVisible(navItem) ? 2 : (selected && Theme.inkstone ? 1 : 0)
                border.color: Theme.focusVisible(navItem) ? Theme.primary : Theme.outlineVariant

                onActiveFocusChanged: if (!activeFocus) focusReason = Qt.TabFocusReason
                Accessible.role: Accessible.PageTab
                Accessible.name: modelData.title
                Accessible.selected: selected
                Accessible.onPressAction: page.currentSection = modelData.id

                Keys.onPressed: event => {
                    if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter || event.key === Qt.Key_Space) {
                        event.accepted = true
                        page.currentSection = navItem.modelData.id
                    }
                }

                Row {
                    anchors.left: parent.left
                    anchors.leftMargin: 12
                    anchors.right: navItem.showBadge ? navBadge.left : parent.right
                    anchors.rightMargin: 8
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 12

                    Icon {
                        width: 18
                        height: 18
                        path: navItem.modelData.icon
                        color: navItem.fg
                        anchors.verticalCenter: parent.verticalCenter
                    }
                    Txt {
                        width: parent.width - 30
                        role: "label"
                        size: 13
                        color: navItem.fg
                        elide: Text.ElideRight
                        text: navItem.modelData.title
                        anchors.verticalCenter: parent.verticalCenter
                    }
                }

                Rectangle {
                    id: navBadge

                    objectName: "navBadge"
                    visible: navItem.showBadge
                    anchors.right: parent.right
                    anchors.rightMargin: 10
                    anchors.verticalCenter: parent.verticalCenter
                    height: 20
                    width: Math.max(20, badgeText.implicitWidth + 10)
                    radius: 10
                    color: navItem.selected ? Theme.alpha(navItem.fg, 0.16) : Theme.surfaceContainerHighest

                    Txt {
                        id: badgeText
                        anchors.centerIn: parent
                        role: "caption"
                        color: navItem.selected ? navItem.fg : Theme.surfaceContentVariant
                        text: String(DeviceList.count)
                    }
                }

                MouseArea {
                    id: navMouse
                    anchors.fill: parent
                    hoverEnabled: true
                    cursorShape: Qt.PointingHandCursor
                    onEntered: railCol.hoveredCategoryId = navItem.modelData.id
                    onExited: {
                        if (railCol.hoveredCategoryId === navItem.modelData.id)
                            railCol.hoveredCategoryId = ""
                    }
                    onClicked: {
                        // The keyboard goes on from the entry clicked.
                        navItem.focusReason = Qt.MouseFocusReason
                        navItem.forceActiveFocus(Qt.MouseFocusReason)
                        page.currentSection = navItem.modelData.id
                    }
                }
            }
        }
    }
}
