import QtQuick
import app.vellumtide

// The settings categories as a row of pills above the content, shown in a narrow window.
Flickable {
    id: compactCategoryBar

    property Item page

    objectName: "compactCategoryBar"
    visible: !page.wideLayout
    x: Theme.contentPadding
    y: 12
    width: page.width - 2 * Theme.contentPadding
    height: 38
    clip: true
    boundsBehavior: Flickable.StopAtBounds
    flickableDirection: Flickable.HorizontalFlick
    contentWidth: pillRow.width
    contentHeight: height

    Row {
        id: pillRow
        height: compactCategoryBar.height
        spacing: 6

        Repeater {
            model: page.categories

            delegate: Rectangle {
                id: compactTab

                required property var modelData
                readonly property bool selected: modelData.id === page.currentSection
                readonly property color fg: selected ? (Theme.inkstone ? Theme.surface : Theme.secondaryContainerContent)
                                                     : Theme.surfaceContent

                objectName: "compactTab_" + modelData.id
                anchors.verticalCenter: parent.verticalCenter
                height: 34
                width: pillContent.width + 22
                radius: Theme.pill(height)
                color: selected ? (Theme.inkstone ? Theme.surfaceContent : Theme.secondaryContainer)
                                : Theme.surfaceContainerHigh
                border.width: Theme.inkstone ? 1 : 0
                border.color: Theme.outlineVariant

                Row {
                    id: pillContent
                    anchors.centerIn: parent
                    spacing: 6
                    Icon {
                        width: 15
                        height: 15
                        path: compactTab.modelData.icon
                        color: compactTab.fg
                        anchors.verticalCenter: parent.verticalCenter
                    }
                    Txt {
                        role: "label"
                        size: 12
                        color: compactTab.fg
                        text: compactTab.modelData.title
                        anchors.verticalCenter: parent.verticalCenter
                    }
                }

                TapHandler {
                    onTapped: page.currentSection = compactTab.modelData.id
                }
                HoverHandler {
                    cursorShape: Qt.PointingHandCursor
                }
            }
        }
    }
}
