import QtQuick
import app.vellumtide

// The handbook reader over the features guide: the document the controller holds open, with the six chapter
// tabs. It follows the controller's open flag by handlers rather than a binding, because a dismissed sheet
// writes its own `opened` and would drop a binding; a dismissal by the user closes the document too.
Sheet {
    id: reader

    // The features guide page: its chapters, the key it opened last and its `openDoc`.
    property var page: null

    cardWidth: 640

    Connections {
        target: Guide
        function onGuideDocOpenChanged() {
            if (Guide.guideDocOpen)
                reader.open()
            else
                reader.close()
        }
    }
    Component.onCompleted: {
        if (Guide.guideDocOpen)
            open()
    }
    onOpenedChanged: {
        if (opened) {
            console.info("handbook shown:", Guide.guideDocTitle)
            return
        }
        console.info("handbook closed")
        if (Guide.guideDocOpen)
            Guide.closeGuideDoc()
    }

    Column {
        id: column

        width: parent.width
        spacing: 14

        Row {
            id: header

            width: parent.width
            spacing: 12

            Rectangle {
                width: 36
                height: 36
                radius: Theme.radiusMd
                color: Theme.secondaryContainer
                Icon {
                    anchors.centerIn: parent
                    width: 18
                    height: 18
                    path: Icons.book
                    color: Theme.secondaryContainerContent
                }
            }
            Txt {
                objectName: "handbookTitle"
                anchors.verticalCenter: parent.verticalCenter
                width: header.width - 36 - closeButton.width - 2 * header.spacing
                role: "headline"
                wrapMode: Text.WordWrap
                text: Guide.guideDocTitle
            }
            IconButton {
                id: closeButton

                objectName: "handbookClose"
                anchors.verticalCenter: parent.verticalCenter
                iconPath: Icons.close
                label: qsTr("Close guide")
                onClicked: Guide.closeGuideDoc()
            }
        }

        Flow {
            width: parent.width
            spacing: 8

            Repeater {
                model: reader.page ? reader.page.guideChapters : []
                delegate: Rectangle {
                    id: tab

                    required property var modelData
                    readonly property bool current: reader.page !== null && reader.page.activeDocKey === modelData.key
                    objectName: "chapterTab_" + modelData.key
                    width: tabLabel.implicitWidth + 20
                    height: 28
                    radius: 14
                    color: current ? Theme.alpha(Theme.primary, 0.16) : Theme.surfaceContainerLow
                    border.width: 1
                    border.color: current ? Theme.primary : Theme.outlineVariant
                    activeFocusOnTab: true
                    Accessible.role: Accessible.Button
                    Accessible.name: qsTr("Read %1").arg(modelData.label) + " chapter"
                    Accessible.onPressAction: reader.page.openDoc(modelData.key)
                    Keys.onPressed: event => {
                        if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter || event.key === Qt.Key_Space) {
                            event.accepted = true
                            reader.page.openDoc(tab.modelData.key)
                        }
                    }

                    Rectangle {
                        anchors.fill: parent
                        anchors.margins: -2
                        radius: parent.radius + 2
                        color: "transparent"
                        border.width: 2
                        border.color: Theme.primary
                        visible: Theme.focusVisible(tab)
                    }
                    Txt {
                        id: tabLabel

                        anchors.centerIn: parent
                        role: "caption"
                        weight: tab.current ? 600 : 500
                        color: tab.current ? Theme.primary : Theme.surfaceContentVariant
                        text: tab.modelData.label
                    }
                    MouseArea {
                        anchors.fill: parent
                        cursorShape: Qt.PointingHandCursor
                        onClicked: reader.page.openDoc(tab.modelData.key)
                    }
                }
            }
        }

        Divider {
            width: parent.width
        }

        Flickable {
            id: bodyArea

            objectName: "handbookBody"
            width: parent.width
            height: Math.min(bodyText.height + 16, 380)
            contentWidth: width
            contentHeight: bodyText.height + 16
            clip: true
            boundsBehavior: Flickable.StopAtBounds

            Connections {
                target: Guide
                function onGuideDocBodyChanged() { bodyArea.contentY = 0 }
            }

            Txt {
                id: bodyText

                objectName: "handbookText"
                width: bodyArea.width
                role: "body"
                muted: true
                wrapMode: Text.WordWrap
                textFormat: Text.PlainText
                text: Guide.guideDocBody
            }
        }

        Item {
            width: parent.width
            height: closeFooter.height

            Button {
                id: closeFooter

                objectName: "handbookDone"
                anchors.right: parent.right
                variant: "tonal"
                size: "sm"
                text: qsTr("Close")
                onClicked: Guide.closeGuideDoc()
            }
        }
    }
}
