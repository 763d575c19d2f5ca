import QtQuick
import QtTest
import app.vellumtide
import app.vellumtide.testing

// The command palette overlay as the main window loads it: the engine's ranked rows as they come, the keys
// (wrap, Enter runs the selected row's id, Escape closes), pointer and badge, the selection kept in range,
// the card's layout arithmetic and the open-time readout. Rows the tests make up carry "nav:" ids, so running
// one shows in the controller's current page.
Item {
    id: root

    width: 1120
    height: 740

    Loader {
        id: loader
        anchors.fill: parent
        active: Commands.commandPaletteOpen
        source: active ? "qrc:/qt/qml/app/vellumtide/qml/components/CommandPalette.qml" : ""
    }

    TestCase {
        name: "CommandPalette"
        when: windowShown

        function rows(n, extra) {
            const list = []
            for (let i = 0; i < n; ++i)
                list.push(Object.assign({ id: "nav:row" + i, title: "Row " + i, subtitle: "", category: "Navigation",
                                          icon: "home", badge: "", shortcut: "" }, extra || {}))
            return JSON.stringify(list)
        }

        function part(name) {
            return findChild(loader.item, name)
        }

        function row(i) {
            return findChild(loader.item, "paletteRow" + i)
        }

        // Opens through the controller (the engine's rows), then shows `json` instead when given.
        function open(json) {
            Commands.openCommandPalette()
            if (json !== undefined)
                Fixture.setCommandPaletteResults(Commands, json)
            tryVerify(() => loader.status === Loader.Ready && loader.item !== null)
            tryVerify(() => part("paletteSearch").activeFocus)
            return loader.item
        }

        // Moves the pointer and waits until the overlay saw it there.
        function moveTo(item, x, y) {
            const p = item.mapToItem(loader.item, x, y)
            mouseMove(item, x, y)
            tryVerify(() => loader.item.pointerSeen.x === p.x && loader.item.pointerSeen.y === p.y)
        }

        function type(text) {
            for (const c of text)
                keyClick(c)
        }

        function engineRows() {
            return Commands.commandPaletteResults
        }

        function init() {
            Fixture.setReduceMotion(Appearance, true)
            Fixture.setCommandPaletteOpenMs(Commands, 0)
            Commands.closeCommandPalette()
            AppController.currentPage = "home"
            tryVerify(() => loader.item === null)
            // The pointer rests off the card, so no row it covers selects itself.
            mouseMove(root, 4, root.height - 4)
        }

        function cleanup() {
            Commands.closeCommandPalette()
        }

        function test_rows_are_the_engines_ranking_as_the_text_narrows() {
            const palette = open()
            const list = part("paletteList")
            const all = engineRows().length
            for (const query of ["", "s", "se", "settings"]) {
                if (query !== "")
                    keyClick(query[query.length - 1])
                const ranked = engineRows()
                verify(ranked.length > 0, query)
                compare(palette.count, ranked.length, query)
                compare(list.count, ranked.length, query)
                for (let i = 0; i < Math.min(ranked.length, 6); ++i) {
                    tryVerify(() => row(i) !== null)
                    compare(row(i).title, ranked[i].title, query + " row " + i)
                }
            }
            compare(row(0).title, "Go to Settings")
            verify(engineRows().length < all, "typing narrows the rows")

            type("zzqqxxjj")
            compare(palette.count, 0)
            verify(!list.visible)
        }

        function test_up_and_down_wrap_data() {
            return [
                { tag: "Down moves one row", count: 5, start: 0, keys: [Qt.Key_Down], expected: 1 },
                { tag: "Down on the last row wraps to the first", count: 5, start: 4, keys: [Qt.Key_Down], expected: 0 },
                { tag: "Up on the first row wraps to the last", count: 5, start: 0, keys: [Qt.Key_Up], expected: 4 },
                { tag: "Up, Up, Down", count: 5, start: 2, keys: [Qt.Key_Up, Qt.Key_Up, Qt.Key_Down], expected: 1 },
                { tag: "one row stays on itself", count: 1, start: 0, keys: [Qt.Key_Down, Qt.Key_Up], expected: 0 },
                { tag: "Up with no rows", count: 0, start: 0, keys: [Qt.Key_Up], expected: 0 },
                { tag: "Down with no rows", count: 0, start: 0, keys: [Qt.Key_Down], expected: 0 },
            ]
        }

        function test_up_and_down_wrap(data) {
            const palette = open(rows(data.count))
            palette.selectedIndex = data.start
            for (const k of data.keys)
                keyClick(k)
            compare(palette.selectedIndex, data.expected)
            verify(Commands.commandPaletteOpen)
            compare(part("paletteSearch").text, "")
        }

        function test_enter_runs_the_selected_id_data() {
            return [
                { tag: "the first row", count: 5, downs: 0, key: Qt.Key_Return, page: "row0" },
                { tag: "the third row", count: 5, downs: 2, key: Qt.Key_Return, page: "row2" },
                { tag: "past the last row, the first", count: 3, downs: 3, key: Qt.Key_Return, page: "row0" },
                { tag: "keypad Enter", count: 4, downs: 1, key: Qt.Key_Enter, page: "row1" },
            ]
        }

        function test_enter_runs_the_selected_id(data) {
            open(rows(data.count))
            for (let i = 0; i < data.downs; ++i)
                keyClick(Qt.Key_Down)
            keyClick(data.key)
            compare(AppController.currentPage, data.page)
            verify(!Commands.commandPaletteOpen)
            tryVerify(() => loader.item === null)
        }

        function test_enter_without_a_runnable_row_keeps_the_palette_open_data() {
            return [
                { tag: "no rows", json: "[]" },
                { tag: "a row without an id", json: JSON.stringify([{ title: "Nothing", id: "" }]) },
                { tag: "results that are not JSON", json: "[{" },
            ]
        }

        function test_enter_without_a_runnable_row_keeps_the_palette_open(data) {
            open(data.json)
            keyClick(Qt.Key_Return)
            verify(Commands.commandPaletteOpen)
            compare(AppController.currentPage, "home")
            verify(loader.item !== null)
        }

        function test_escape_closes_at_once_data() {
            return [
                { tag: "empty field", text: "", badge: false },
                { tag: "with text in the field", text: "set", badge: false },
                { tag: "focus on the badge (the window's shortcut)", text: "set", badge: true },
            ]
        }

        function test_escape_closes_at_once(data) {
            open()
            type(data.text)
            if (data.badge) {
                keyClick(Qt.Key_Tab)
                tryVerify(() => part("paletteEscBadge").activeFocus)
            }
            keyClick(Qt.Key_Escape)
            verify(!Commands.commandPaletteOpen)
            compare(AppController.currentPage, "home")
            tryVerify(() => loader.item === null)
        }

        function test_typing_returns_the_selection_to_the_first_row() {
            const palette = open(rows(5))
            keyClick(Qt.Key_Down)
            keyClick(Qt.Key_Down)
            compare(palette.selectedIndex, 2)
            keyClick("g")
            compare(palette.selectedIndex, 0)
        }

        function test_new_results_keep_the_selection_in_range_data() {
            return [
                { tag: "fewer rows", before: 6, selected: 4, after: 3, expected: 2 },
                { tag: "no rows", before: 6, selected: 4, after: 0, expected: 0 },
                { tag: "still in range", before: 6, selected: 1, after: 3, expected: 1 },
            ]
        }

        function test_new_results_keep_the_selection_in_range(data) {
            const palette = open(rows(data.before))
            palette.selectedIndex = data.selected
            Fixture.setCommandPaletteResults(Commands, rows(data.after))
            compare(palette.selectedIndex, data.expected)
        }

        function test_pointer_selects_and_runs_rows() {
            const palette = open(rows(5))
            tryVerify(() => row(3) !== null)
            moveTo(root, 5, 5)
            moveTo(row(3), 30, 20)
            tryCompare(palette, "selectedIndex", 3)
            // The keyboard moves the selection away: the row under the pointer shows the hover fill.
            keyClick(Qt.Key_Down)
            compare(palette.selectedIndex, 4)
            compare(row(3).color, Theme.surfaceContainerHighest)
            compare(row(4).color, Theme.secondaryContainer)
            mouseClick(row(1), 40, 26)
            compare(AppController.currentPage, "row1")
            verify(!Commands.commandPaletteOpen)
        }

        function test_a_pointer_at_rest_over_the_rows_takes_no_selection() {
            // The pointer waits where the third row will be drawn.
            const restY = Math.round(740 * 0.12) + 55 + 6 + 2 * 54 + 26
            mouseMove(root, 560, restY)
            const overlay = open(rows(5))
            tryVerify(() => row(2) !== null)
            compare(overlay.selectedIndex, 0)
            // Every keystroke rebuilds the rows under it; the first row stays selected and Enter runs it.
            keyClick("g")
            Fixture.setCommandPaletteResults(Commands, rows(5))
            tryVerify(() => row(2) !== null)
            compare(overlay.selectedIndex, 0)
            // Moved, even by one pixel, the pointer selects the row under it.
            moveTo(root, 561, restY)
            tryCompare(overlay, "selectedIndex", 2)
            keyClick(Qt.Key_Return)
            compare(AppController.currentPage, "row2")
        }

        function test_taps_on_the_scrim_close_only_outside_the_card_data() {
            return [
                { tag: "search bar", dx: 40, dy: 20, closes: false },
                { tag: "footer", dx: 40, dy: -10, fromBottom: true, closes: false },
                { tag: "card's top-left corner", dx: 0, dy: 0, closes: false },
                { tag: "1 px left of the card", dx: -1, dy: 20, closes: true },
                { tag: "1 px below the card", dx: 40, dy: 1, fromBottom: true, closes: true },
                { tag: "far away", dx: -200, dy: 500, closes: true },
            ]
        }

        function test_taps_on_the_scrim_close_only_outside_the_card(data) {
            open(rows(3))
            const card = part("paletteCard")
            const p = card.mapToItem(root, data.dx, data.fromBottom ? card.height + data.dy : data.dy)
            mouseClick(root, p.x, p.y)
            compare(!Commands.commandPaletteOpen, data.closes)
        }

        function test_the_badge_clears_then_closes() {
            const palette = open()
            const first = JSON.stringify(Commands.commandPaletteResults)
            const badge = part("paletteEscBadge")
            Fixture.setCommandPaletteResults(Commands, rows(5))
            type("go")
            keyClick(Qt.Key_Down)
            compare(badge.Accessible.name, "Clear search")
            mouseClick(badge)
            verify(Commands.commandPaletteOpen)
            compare(part("paletteSearch").text, "")
            compare(JSON.stringify(Commands.commandPaletteResults), first)
            compare(palette.selectedIndex, 0)
            verify(part("paletteSearch").activeFocus)
            compare(badge.Accessible.name, "Close command palette")
            mouseClick(badge)
            verify(!Commands.commandPaletteOpen)
        }

        function test_the_badge_answers_keys_when_focused() {
            open()
            type("x")
            keyClick(Qt.Key_Tab)
            const badge = part("paletteEscBadge")
            tryVerify(() => badge.activeFocus)
            keyClick(Qt.Key_Space)
            compare(part("paletteSearch").text, "")
            verify(part("paletteSearch").activeFocus)
            keyClick(Qt.Key_Tab)
            tryVerify(() => badge.activeFocus)
            keyClick(Qt.Key_Return)
            verify(!Commands.commandPaletteOpen)
        }

        function test_results_area_and_card_heights_data() {
            return [
                { tag: "no rows", count: 0, area: 72, card: 160 },
                { tag: "one row", count: 1, area: 64, card: 152 },
                { tag: "six rows show whole", count: 6, area: 334, card: 422 },
                { tag: "seven rows scroll", count: 7, area: 360, card: 448 },
                { tag: "the most rows", count: 24, area: 360, card: 448 },
            ]
        }

        function test_results_area_and_card_heights(data) {
            open(rows(data.count))
            tryCompare(part("paletteResults"), "height", data.area)
            tryCompare(part("paletteCard"), "height", data.card)
            compare(part("paletteCard").width, 580)
            compare(part("paletteCard").y, Math.round(740 * 0.12))
        }

        function test_moving_onto_the_seventh_row_scrolls_it_whole() {
            open(rows(7))
            const list = part("paletteList")
            compare(list.contentY, 0)
            for (let i = 0; i < 6; ++i)
                keyClick(Qt.Key_Down)
            // 7 rows of 52 with 2 between make 376 px in a 348 px view: the last row's bottom at the view's.
            tryCompare(list, "contentY", 376 - 348)
            keyClick(Qt.Key_Down)
            tryCompare(list, "contentY", 0)
        }

        function test_rows_draw_their_pill_and_icon_data() {
            return [
                { tag: "badge", row: { badge: "Pixel", category: "Actions", icon: "home" }, pill: "Pixel", icon: "home" },
                { tag: "category without a badge", row: { badge: "", category: "Actions", icon: "search" }, pill: "Actions", icon: "search" },
                { tag: "no pill", row: { badge: "", category: "", icon: "" }, pill: "", icon: "terminal" },
                { tag: "unknown icon", row: { badge: "", category: "Calls", icon: "rocket" }, pill: "Calls", icon: "terminal" },
            ]
        }

        function test_rows_draw_their_pill_and_icon(data) {
            open(rows(1, data.row))
            tryVerify(() => row(0) !== null)
            compare(row(0).badgeText, data.pill)
            compare(row(0).iconPath, Icons[data.icon])
        }

        // The key the footer names.
        function hotkey() {
            // This build registers system-wide keys: the settings' default one is named.
            return "Ctrl+Alt+Space"
        }

        function test_readout_data() {
            return [
                { tag: "not measured", ms: 0 },
                { tag: "below 10 ms", ms: 7.4 },
                { tag: "large", ms: 1234.4 },
            ]
        }

        // The footer names the key that works here, whatever the stored system-wide key, and no timing.
        function test_readout(data) {
            const stored = HotkeyPreferences.commandPaletteHotkey
            HotkeyPreferences.commandPaletteHotkey = "Ctrl+Alt+Space"
            open(rows(2))
            Fixture.setCommandPaletteOpenMs(Commands, data.ms)
            compare(part("paletteReadout").text, hotkey())
            HotkeyPreferences.commandPaletteHotkey = stored
        }

        function test_opening_is_measured_once_shown() {
            open()
            tryVerify(() => Commands.commandPaletteOpenMs > 0)
            compare(part("paletteReadout").text, hotkey())
        }
    }
}
