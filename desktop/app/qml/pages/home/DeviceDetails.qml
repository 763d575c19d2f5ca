import QtQuick
import app.vellumtide

// The lower cards of a device's home column: the webcam, what waits on the phone, what plays, the phone's
// controls, the camera tiles, typing on the phone and the timeline. Made by the home after its first picture.
Column {
    id: details

    // The device's home: its phone, its actions and the page's state.
    required property Item host

    spacing: 16

    WebcamHomeCard {
        host: details.host
    }

    // What waits on the phone, at the top of the column so it shows without scrolling.
    PhoneDigestCard {
        width: parent.width
        bridge: details.host.bridge
        homeActions: details.host.homeActions
        deviceId: details.host.deviceId
    }

    // What plays: the phone's player, or this PC's; with both, the card switches between them. Nothing
    // playing on either leaves the empty card.
    Column {
        id: mediaPanel
        width: parent.width
        readonly property int rev: MediaList.revision
        readonly property int phoneRow: (rev, MediaList.firstFor(details.host.deviceId))
        readonly property int localRow: (rev, MediaList.firstFor("local"))
        readonly property bool both: phoneRow >= 0 && localRow >= 0
        property string source: "phone"
        readonly property int shownRow: both ? (source === "local" ? localRow : phoneRow)
                                             : (phoneRow >= 0 ? phoneRow : localRow)

        Card {
            objectName: "mediaCard"
            width: parent.width
            visible: mediaPanel.shownRow < 0
            Column {
                width: parent.width
                spacing: 4
                Txt { role: "label"; muted: true; text: qsTr("Media player") }
                Txt {
                    objectName: "mediaEmpty"
                    text: qsTr("Nothing playing")
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
            }
        }
        Repeater {
            model: MediaList
            delegate: NowPlaying {
                required property int index
                visible: index === mediaPanel.shownRow
                width: mediaPanel.width
                hasMultipleSources: mediaPanel.both
                canAnimate: details.host.canAnimateHero
                phoneVolume: details.host.phoneVolume
                onSourceSelected: source => mediaPanel.source = source
            }
        }
    }
    PhoneControlsCard {
        width: parent.width
        bridge: details.host.bridge
        deviceActions: details.host.deviceActions
        deviceId: details.host.deviceId
        deviceName: details.host.name
        online: details.host.online
        featureOf: key => details.host.feature(key)
        pageActive: details.host.visible
    }
    CameraTiles {
        width: parent.width
        host: details.host
    }
    TypeOnPhoneCard {
        width: parent.width
        host: details.host
    }
    TimelineHomeCard {
        width: parent.width
        onTimelineRequested: details.host.timelineRequested()
    }
}
