import QtQuick
import QtTest
import app.vellumtide
import app.vellumtide.testing
import "Frames.js" as Frames

// The two shader items, drawn by the scene graph from the shader bundles built with the module: the glass
// rim only in Glass, the comb's lines where its cells meet and nothing outside its rounded mask.
Rectangle {
    width: 400
    height: 300
    color: "#000000"

    Item {
        id: surface
        x: 20
        y: 20
        width: 160
        height: 100
        GlassRim {
            radius: 20
        }
    }

    HiveBackdrop {
        id: comb
        x: 200
        y: 20
        width: 120
        height: 120
        animate: false
        growIn: false
        lineColor: "#FFFFFF"
        glowColor: "#000000"
        origin: Qt.point(60, 60)
        reach: 2.4
    }

    TestCase {
        name: "Shaders"
        when: windowShown

        function init() {
            Preferences.theme = "bloom"
            Preferences.colorMode = "dark"
            comb.corner = 0
        }

        function brightest(image, x0, y0, w, h) {
            let best = 0
            for (let y = y0; y < y0 + h; ++y) {
                for (let x = x0; x < x0 + w; ++x)
                    best = Math.max(best, Qt.color(image.pixel(x, y)).r)
            }
            return best
        }

        function test_glass_rim_only_in_glass() {
            verify(Fixture.shadersDrawn(surface), "shader items need a hardware scene graph")
            Frames.drawn(this, surface)
            compare(brightest(grabImage(surface), 0, 0, 40, 40), 0, "no rim outside Glass")
            Preferences.theme = "glass"
            Frames.drawn(this, surface)
            const image = grabImage(surface)
            verify(brightest(image, 0, 0, 40, 40) > 0.3, "lit top-left corner")
            verify(brightest(image, 70, 0, 20, 3) > brightest(image, 70, 97, 20, 3), "lit from above")
            compare(brightest(image, 60, 40, 40, 20), 0, "nothing deep inside")
        }

        function test_comb_lines_and_mask() {
            verify(Fixture.shadersDrawn(comb))
            Frames.drawn(this, comb)
            verify(brightest(grabImage(comb), 40, 40, 40, 40) > 0.3, "cell lines near the origin")
            comb.corner = 60
            Frames.drawn(this, comb)
            const masked = grabImage(comb)
            compare(brightest(masked, 0, 0, 6, 6), 0, "cut outside the rounded mask")
            verify(brightest(masked, 40, 40, 40, 40) > 0.3)
        }
    }
}
