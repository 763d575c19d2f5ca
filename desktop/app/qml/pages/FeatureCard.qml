import QtQuick
import app.vellumtide

// A feature's card in the features guide: what it does, where it is, what it needs, its state and the ways to it.
Card {
    id: card

    required property var modelData
    // The guide page: its filter, its badges' states and its actions.
    required property Item guide
    readonly property var cardStatus: card.guide.statusForFeature(modelData)
    objectName: "featureCard_" + modelData.id
    width: ListView.view ? ListView.view.width : 0
    padding: 16

    Column {
        width: parent.width
        spacing: 10

        Row {
            id: topRow

            width: parent.width
            spacing: 14

            Rectangle {
                width: 38
                height: 38
                radius: Theme.radiusMd
                color: Theme.secondaryContainer
                Icon {
                    anchors.centerIn: parent
                    width: 18
                    height: 18
                    path: card.modelData.icon
                    color: Theme.secondaryContainerContent
                }
            }
            Column {
                width: topRow.width - 38 - actions.width - 2 * topRow.spacing
                spacing: 4

                Row {
                    width: parent.width
                    spacing: 8
                    Txt {
                        id: cardTitle

                        anchors.verticalCenter: parent.verticalCenter
                        width: Math.min(implicitWidth, parent.width - (badge.visible ? badge.width + 8 : 0))
                        role: "title"
                        elide: Text.ElideRight
                        text: card.modelData.name
                    }
                    Rectangle {
                        id: badge

                        objectName: "featureBadge"
                        readonly property string tone: card.cardStatus.tone
                        anchors.verticalCenter: parent.verticalCenter
                        visible: card.cardStatus.visible && card.cardStatus.label !== ""
                        width: badgeLabel.implicitWidth + 16
                        height: 22
                        radius: 11
                        border.width: 1
                        color: tone === "available" ? Theme.secondaryContainer
                               : tone === "warn" ? Theme.alpha(Theme.warning, 0.16) : Theme.surfaceContainerHigh
                        border.color: tone === "available" ? Theme.primary
                                      : tone === "warn" ? Theme.warning : Theme.outlineVariant
                        Txt {
                            id: badgeLabel

                            anchors.centerIn: parent
                            role: "caption"
                            weight: 600
                            color: badge.tone === "available" ? Theme.secondaryContainerContent
                                   : badge.tone === "warn" ? Theme.warning : Theme.surfaceContentVariant
                            text: card.cardStatus.label
                        }
                    }
                }
                Txt {
                    width: parent.width
                    role: "bodySmall"
                    muted: true
                    wrapMode: Text.WordWrap
                    text: card.modelData.summary
                }
            }
            Row {
                id: actions

                spacing: 4
                HoverLink {
                    objectName: "showMe"
                    height: 30
                    padding: 24
                    fillOpacity: 0.10
                    hoverOpacity: 0.18
                    label: qsTr("Show me")
                    accessibleName: qsTr("Show me %1").arg(card.modelData.name)
                    onActivated: card.guide.showMeRequested(card.modelData.targetId)
                }
                HoverLink {
                    objectName: "learnMore"
                    height: 30
                    padding: 12
                    fillOpacity: 0
                    hoverOpacity: 0
                    ink: hovered ? Theme.primary : Theme.surfaceContentVariant
                    label: qsTr("Learn more ›")
                    accessibleName: qsTr("Learn more about %1").arg(card.modelData.name)
                    onActivated: card.guide.openDoc(card.modelData.docKey)
                }
            }
        }
        Divider {
            width: parent.width
        }
        Row {
            width: parent.width
            spacing: 12
            Repeater {
                model: [[qsTr("Where:"), card.modelData.whereLabel],
                        [qsTr("Needs:"), card.modelData.needsLabel]]
                delegate: Row {
                    id: fact

                    required property var modelData
                    width: (card.width - 2 * card.padding - 12) / 2
                    spacing: 4
                    Txt {
                        id: factCaption

                        role: "caption"
                        weight: 600
                        muted: true
                        text: fact.modelData[0]
                    }
                    Txt {
                        width: fact.width - factCaption.width - fact.spacing
                        role: "caption"
                        muted: true
                        elide: Text.ElideRight
                        text: fact.modelData[1]
                    }
                }
            }
        }
    }
}
