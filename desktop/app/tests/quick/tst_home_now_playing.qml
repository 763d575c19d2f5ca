import QtQuick
import QtTest
import app.vellumtide
import app.vellumtide.testing

// The now-playing card: its clock texts, the position it shows between reports, the ten-second jumps held to
// the track, and the volume row, which is this PC's output (level and mute apart) on this PC's card and the
// phone's media volume (0 counting as muted) on a phone's.
Item {
    width: 520
    height: 700

    QtObject {
        id: media
        property string playOnPhoneName: ""
        property var sent: []
        function command(device, player, action, value) { sent = sent.concat([device + " " + action + " " + value]) }
    }

    NowPlaying {
        id: card
        width: 480
        media: media
        deviceId: "dev"
        playerId: "player"
        app: "Music"
        title: "Song"
        artist: ""
        playing: false
        duration: 200000
        position: 0
        positionAt: 0
        art: ""
        canPlay: true
        canPause: true
        canNext: true
        canPrevious: true
        canSeek: true
    }

    TestCase {
        name: "NowPlaying"
        when: windowShown

        function init() {
            card.deviceId = "dev"
            card.playing = false
            card.duration = 200000
            card.position = 0
            card.positionAt = 0
            card.phoneVolume = 65
            card.expanded = true
            media.sent = []
        }

        function test_clock_data() {
            return [
                { tag: "0 s", s: 0, text: "0:00" }, { tag: "59 s", s: 59, text: "0:59" },
                { tag: "60 s", s: 60, text: "1:00" }, { tag: "3599 s", s: 3599, text: "59:59" },
                { tag: "3600 s", s: 3600, text: "1:00:00" }, { tag: "36000 s", s: 36000, text: "10:00:00" },
            ]
        }
        function test_clock(data) { compare(card.clockFromSec(data.s), data.text) }

        // Reported at 10 s, some time ago (or, with a clock behind, in the future).
        function test_position_between_reports_data() {
            return [
                { tag: "playing, 3 s ago", playing: true, ago: 3000, duration: 200000, seconds: 13 },
                { tag: "paused, 3 s ago", playing: false, ago: 3000, duration: 200000, seconds: 10 },
                { tag: "a sample from the future", playing: true, ago: -60000, duration: 200000, seconds: 10 },
                { tag: "past the end", playing: true, ago: 30000, duration: 12000, seconds: 12 },
            ]
        }
        function test_position_between_reports(data) {
            card.duration = data.duration
            card.position = 10000
            card.positionAt = Date.now() - data.ago
            card.playing = data.playing
            card.now = Date.now()
            compare(card.shownSeconds, data.seconds)
            verify(card.remainingSeconds >= 0)
        }

        function test_jumps_stay_inside_the_track_data() {
            return [
                { tag: "back from 0:04", at: 4000, by: -10000, to: 0 },
                { tag: "forward 5 s before the end", at: 195000, by: 10000, to: 200000 },
                { tag: "forward in the middle", at: 60000, by: 10000, to: 70000 },
            ]
        }
        function test_jumps_stay_inside_the_track(data) {
            card.position = data.at
            card.skipBy(data.by)
            compare(media.sent, ["dev seek " + data.to])
        }

        function test_volume_row_of_each_source_data() {
            return [
                { tag: "a phone at 35", device: "dev", phone: 35, pcLevel: 80, pcMuted: false, level: 35, muted: false },
                { tag: "a phone at 0", device: "dev", phone: 0, pcLevel: 80, pcMuted: false, level: 0, muted: true },
                { tag: "this PC", device: "local", phone: 0, pcLevel: 40, pcMuted: false, level: 40, muted: false },
                { tag: "this PC muted at 40", device: "local", phone: 65, pcLevel: 40, pcMuted: true, level: 40, muted: true },
            ]
        }
        function test_volume_row_of_each_source(data) {
            card.deviceId = data.device
            card.phoneVolume = data.phone
            Fixture.stage(DeckController, { volume: data.pcLevel, muted: data.pcMuted })
            compare(card.currentVolume, data.level)
            compare(card.currentMuted, data.muted)
            const mute = findChild(card, "muteButton")
            verify(mute)
            mouseClick(mute)
            // The card says the level it shows; what that does is the receiver's (toggle, 0 or 50).
            compare(media.sent, [data.device + " mute " + data.level])
        }
    }
}
