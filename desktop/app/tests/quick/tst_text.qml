import QtQuick
import QtTest
import app.vellumtide
import app.vellumtide.testing

// The themed text's derivation: size, line, weight, family, tracking and case by role and theme.
Item {
    width: 400
    height: 200

    Txt {
        id: txt
        text: "Paired phones"
    }

    TestCase {
        name: "Txt"
        when: windowShown

        function init() {
            Preferences.theme = "bloom"
            txt.role = "body"
            txt.muted = false
            txt.size = Qt.binding(() => Math.round(txt.inkstoneLabel ? Theme.labelStyle.size : txt.spec.size))
            txt.weight = Qt.binding(() => txt.inkstoneLabel ? Theme.labelStyle.weight
                                                            : (Theme.inkstone && txt.isDisplay ? 400 : txt.spec.weight))
        }

        function test_roles_data() {
            return [
                { tag: "body", theme: "bloom", role: "body", px: 14, line: 21, weight: 400, family: "Figtree", spacing: 0, upper: false },
                { tag: "bodySmall rounds half up", theme: "bloom", role: "bodySmall", px: 13, line: 19, weight: 400, family: "Figtree", spacing: 0, upper: false },
                { tag: "label", theme: "bloom", role: "label", px: 13, line: 17, weight: 600, family: "Figtree", spacing: 0, upper: false },
                { tag: "inkstone caption", theme: "inkstone", role: "caption", px: 11, line: 14, weight: 400, family: "Space Mono", spacing: 0.12 * 11, upper: true },
                { tag: "caption elsewhere", theme: "hive", role: "caption", px: 11, line: 14, weight: 500, family: "Figtree", spacing: 0, upper: false },
                { tag: "inkstone headline", theme: "inkstone", role: "headline", px: 22, line: 26, weight: 400, family: "Instrument Serif", spacing: -0.015 * 22, upper: false },
                { tag: "displayLarge", theme: "bloom", role: "displayLarge", px: 44, line: 46, weight: 650, family: "Figtree", spacing: -0.025 * 44, upper: false },
                { tag: "inkstone displayLarge", theme: "inkstone", role: "displayLarge", px: 44, line: 46, weight: 400, family: "Instrument Serif", spacing: -0.025 * 44, upper: false },
                { tag: "headline", theme: "glass", role: "headline", px: 22, line: 26, weight: 650, family: "Figtree", spacing: -0.015 * 22, upper: false },
                { tag: "code", theme: "bloom", role: "code", px: 13, line: 17, weight: 700, family: "Space Mono", spacing: 0.14 * 13, upper: false },
                { tag: "unknown role is body", theme: "bloom", role: "subtitle", px: 14, line: 21, weight: 400, family: "Figtree", spacing: 0, upper: false }
            ]
        }

        function test_roles(row) {
            Preferences.theme = row.theme
            txt.role = row.role
            compare(txt.font.pixelSize, row.px)
            compare(txt.lineHeight, row.line)
            compare(txt.lineHeightMode, Text.FixedHeight)
            compare(txt.weight, row.weight)
            // The interface face has no weight axis in Qt 6.4: its heavier roles ask for bold.
            compare(txt.font.weight, row.family === "Figtree" && row.weight >= 600 ? Font.Bold : row.weight)
            compare(txt.font.family, row.family)
            fuzzyCompare(txt.font.letterSpacing, row.spacing, 0.02)
            compare(txt.font.capitalization === Font.AllUppercase, row.upper)
        }

        function test_size_override_carries_line_and_tracking() {
            txt.role = "code"
            txt.size = 26
            compare(txt.font.pixelSize, 26)
            compare(txt.lineHeight, Math.round(26 * 1.3))
            fuzzyCompare(txt.font.letterSpacing, 0.14 * 26, 0.02)
            txt.size = -3
            compare(txt.font.pixelSize, 1)
        }

        function test_muted_changes_colour_only() {
            txt.muted = true
            compare(txt.color, Theme.surfaceContentVariant)
            compare(txt.font.pixelSize, 14)
            compare(txt.textFormat, Text.PlainText)
            compare(txt.elide, Text.ElideRight)
        }
    }
}
