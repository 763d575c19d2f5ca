import QtQuick
import QtTest
import app.vellumtide
import app.vellumtide.pairingtest

// The pairing panel over the real `Pairing` object and a PC node on a clock the test moves.
Item {
    id: root

    width: 620
    height: 760
    visible: true

    Rectangle {
        anchors.fill: parent
        color: Theme.surface
    }

    Component {
        id: panelComponent
        PairingPanel {
            x: 40
            y: 20
            width: 480
        }
    }

    TestCase {
        name: "PairingPanel"
        when: windowShown

        property var panel: null

        function open(props) {
            panel = createTemporaryObject(panelComponent, root, props)
            verify(panel !== null)
            return panel
        }
        function child(name) {
            const found = findChild(panel, name)
            verify(found !== null, name)
            return found
        }
        function hostACode() {
            open({ running: true })
            awaitHosting()
        }
        // Hosting waits up to five seconds of the PC node's clock for a usable address, which a node on
        // loopback only never has: the clock moves on while the code is awaited. Half a second a look: in
        // longer steps a replaced code's "starting" can pass between two looks of the panel unseen.
        function awaitHosting(more) {
            tryVerify(() => {
                if (Pairing.state === "hosting" && (more === undefined || more()))
                    return true
                PairingWorld.advance(0.5)
                return false
            }, 30000, "a code on show; the state is " + Pairing.state)
        }

        function cleanup() {
            if (panel) {
                panel.destroy()
                panel = null
            }
            Pairing.cancel()
            PairingWorld.refresh()
            tryCompare(Pairing, "state", "idle")
        }

        function reachText() {
            return Pairing.unreachable
                   ? "A phone can't reach this PC: it has no address on a home or office network"
                   : "Works on this network"
        }

        function test_a_code_is_shown_and_replaced_when_it_expires() {
            hostACode()
            verify(PairingWorld.hosting(), "the PC node accepts the code")
            const qr = child("pairingQr")
            tryVerify(() => qr.visible)
            compare(qr.path, Pairing.qrPath)
            // Which ending the hint has follows the addresses of the machine the test runs on (the namespace
            // lab's pairing tests choose them); here only the countdown and the ending the code's own say.
            verify(new RegExp("^Code refreshes in [45]:[0-5][0-9] · " + reachText() + "$").test(child("pairingHint").text),
                   child("pairingHint").text)
            verify(PairingWorld.save(panel, "pairing-panel-hosting"))

            const firstPath = Pairing.qrPath
            const firstExpiry = Pairing.expiresAt
            const seen = []
            const follow = () => seen.push(Pairing.state)
            Pairing.stateChanged.connect(follow)
            PairingWorld.advance(300)
            awaitHosting(() => Pairing.qrPath !== firstPath)
            Pairing.stateChanged.disconnect(follow)
            verify(Pairing.expiresAt > firstExpiry)
            compare(seen.indexOf("failed"), -1, "the failure never shows: " + seen)
            // The panel follows the pairing's state as it is when it looks: a replacement quick enough to start
            // and host between two looks shows no "starting" at all, which is as good.
            verify(seen.every(state => state === "starting" || state === "hosting"),
                   "only the new code's start shows: " + seen)
            compare(qr.path, Pairing.qrPath, "the panel draws the new code")
            verify(PairingWorld.hosting())
        }

        function test_leaving_pairing_mode_cancels_only_a_code_on_show() {
            hostACode()
            panel.running = false
            tryCompare(Pairing, "state", "idle")
            verify(!PairingWorld.hosting(), "the code on show no longer pairs")

            panel.running = true
            awaitHosting()
            PairingWorld.fail("rejected")
            tryCompare(Pairing, "state", "failed")
            panel.running = false
            wait(0)
            compare(Pairing.state, "failed", "an outcome is left on show")
        }

        // [failure kind, text]
        function test_failure_texts_data() {
            return [
                { tag: "rejected", kind: "rejected",
                  text: "Pairing was cancelled or the codes didn't match, so nothing was paired. Try again." },
                { tag: "declined", kind: "declined", text: "Pairing was declined on one of the devices." },
                { tag: "unreachable", kind: "unreachable",
                  text: "Couldn't reach the phone. Make sure both devices are on the same network." },
                { tag: "expired", kind: "expired", text: "The code expired." },
                { tag: "other", kind: "other", text: "Something went wrong. Try again." },
                { tag: "unknown", kind: "gremlins", text: "Something went wrong. Try again." }
            ]
        }
        function test_failure_texts(row) {
            open({ running: false })
            compare(panel.failureText(row.kind), row.text)
        }

        // A failure the core reports while a code is on show: the outcome with its text, and Try again.
        function test_a_reported_failure_shows_the_outcome_and_try_again_hosts_again() {
            hostACode()
            PairingWorld.fail("unreachable")
            tryCompare(Pairing, "state", "failed")
            compare(Pairing.failure, "unreachable")
            verify(child("pairingOutcome").visible)
            verify(!child("pairingQrBlock").visible)
            compare(child("pairingHeader").text, "Pairing didn't work")
            compare(child("pairingOutcomeText").text,
                    "Couldn't reach the phone. Make sure both devices are on the same network.")
            verify(PairingWorld.save(panel, "pairing-panel-failed"))
            mouseClick(child("pairingTryAgain"))
            awaitHosting()
            verify(child("pairingQrBlock").visible)
        }

        // [seconds left, the hint's time]
        function test_countdown_data() {
            return [
                { tag: "299", seconds: 299, shown: "4:59" },
                { tag: "125", seconds: 125, shown: "2:05" },
                { tag: "7", seconds: 7, shown: "0:07" },
                { tag: "0", seconds: 0, shown: "0:00" }
            ]
        }
        function test_countdown(row) {
            open({ running: false })
            panel.secondsLeft = row.seconds
            compare(panel.countdown, row.shown)
        }

        function test_a_past_expiry_reads_zero() {
            hostACode()
            PairingWorld.stage(Pairing, { expiresAt: Date.now() - 5000 })
            tryCompare(panel, "secondsLeft", 0)
            compare(child("pairingHint").text, "Code refreshes in 0:00 · " + reachText())
        }

        function test_the_code_check_names_the_phone_or_says_your_phone() {
            open({ running: false })
            PairingWorld.stage(Pairing, { code: "428193", peerName: "", state: "comparing" })
            compare(child("pairingHeader").text, "Check the code")
            compare(child("pairingCodeSentence").text,
                    "Make sure your phone shows the same code. This keeps anyone else from pairing in between.")
            compare(child("pairingCode").code, "428193")
            verify(child("pairingMatch").visible)
            PairingWorld.stage(Pairing, { peerName: "Pixel 8" })
            verify(child("pairingCodeSentence").text.startsWith("Make sure Pixel 8 shows"))
            verify(PairingWorld.save(panel, "pairing-panel-comparing"))
            PairingWorld.stage(Pairing, { state: "confirmed" })
            verify(!child("pairingMatch").visible, "no answer buttons once answered")
            compare(child("pairingWorking").text, "Waiting for Pixel 8…")
            verify(PairingWorld.save(panel, "pairing-panel-confirmed"))
            PairingWorld.stage(Pairing, { state: "connecting" })
            compare(child("pairingWorking").text, "Connecting to Pixel 8…")
            compare(child("pairingHeader").text, "Scan with your phone")
        }

        function test_paired_hides_cancel_and_finishes_only_while_running() {
            open({ running: false })
            PairingWorld.stage(Pairing, { peerName: "Pixel 8", state: "paired" })
            verify(!child("pairingClose").visible)
            compare(child("pairingOutcomeText").text, "Pixel 8 is paired with this PC.")
            verify(PairingWorld.save(panel, "pairing-panel-paired"))
            const finished = createTemporaryObject(spyComponent, panel, { target: panel, signalName: "finished" })
            // The panel finishes only by its own timer: checked not to be on its way rather than sat out.
            const finishing = findChild(panel, "finishTimer")
            verify(finishing !== null && !finishing.running, "nothing is on its way to finish the panel")
            wait(0)
            compare(finished.count, 0, "not running: the success stays")
        }

        function test_compact_has_no_header_while_a_code_shows() {
            open({ running: true, compact: true, cancellable: false })
            awaitHosting()
            verify(!child("pairingHeader").visible)
            verify(child("pairingCompactBlock").visible)
            verify(!child("pairingQrBlock").visible)
            verify(!child("pairingClose").visible)
            panel.width = 560
            verify(PairingWorld.save(panel, "pairing-panel-compact"))
        }

        function test_the_nearby_list_takes_the_place_of_the_code() {
            hostACode()
            mouseClick(child("pairingNearbyButton"))
            verify(panel.showNearby)
            verify(child("pairingNearbyBlock").visible)
            verify(!child("pairingQrBlock").visible)
            compare(child("pairingHeader").text, "Pair nearby")
            verify(PairingWorld.save(panel, "pairing-panel-nearby-empty"))
            mouseClick(child("pairingShowQr"))
            verify(!panel.showNearby)
            verify(child("pairingQrBlock").visible)
        }

        function test_a_phone_heard_nearby_is_listed_and_its_pair_button_names_it() {
            hostACode()
            mouseClick(child("pairingNearbyButton"))
            PairingWorld.addNearby("Pixel Nearby")
            tryVerify(() => findChild(panel, "nearbyRow") !== null)
            const pair = child("nearbyPair")
            verify(pair.visible)
            compare(pair.Accessible.name, "Pair with Pixel Nearby")
            verify(PairingWorld.save(panel, "pairing-panel-nearby-listed"))
        }

        Component {
            id: spyComponent
            SignalSpy {}
        }
    }
}
