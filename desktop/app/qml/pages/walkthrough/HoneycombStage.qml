import QtQuick
import app.vellumtide

// The walkthrough's stage: on the left seven cells that fill in as the steps are passed, on the right a small
// honeycomb picture of the current step lit from live state. Painted on request only: the page asks for a
// repaint whenever a value the picture reads changes, so nothing redraws while it stands still.
Rectangle {
    id: stage

    // The walkthrough page whose state is drawn.
    property var page: null

    function requestPaint() {
        honeycombCanvas.requestPaint()
    }

    implicitWidth: 640
    height: 148
    radius: Theme.radiusLg
    color: Theme.surfaceContainerLow
    border.width: 1
    border.color: Theme.outlineVariant

    Canvas {
        id: honeycombCanvas

        objectName: "honeycombCanvas"
        anchors.fill: parent
        onWidthChanged: requestPaint()
        onHeightChanged: requestPaint()

        // Canvas styles as CSS colour text, alpha included, whatever form the theme's colours take.
        function css(c) {
            return "rgba(" + Math.round(c.r * 255) + "," + Math.round(c.g * 255) + "," + Math.round(c.b * 255) + ","
                    + c.a + ")"
        }
        function hexPath(ctx, x, y, r) {
            ctx.beginPath()
            for (let i = 0; i < 6; ++i) {
                const a = Math.PI / 3 * i - Math.PI / 6
                const px = x + r * Math.cos(a)
                const py = y + r * Math.sin(a)
                if (i === 0)
                    ctx.moveTo(px, py)
                else
                    ctx.lineTo(px, py)
            }
            ctx.closePath()
        }
        function hex(ctx, x, y, r, fill, stroke, width) {
            hexPath(ctx, x, y, r)
            if (fill) {
                ctx.fillStyle = fill
                ctx.fill()
            }
            if (stroke) {
                ctx.strokeStyle = stroke
                ctx.lineWidth = width !== undefined ? width : 1.5
                ctx.stroke()
            }
        }
        function roundRect(ctx, x, y, w, h, r) {
            ctx.beginPath()
            ctx.moveTo(x + r, y)
            ctx.lineTo(x + w - r, y)
            ctx.arcTo(x + w, y, x + w, y + r, r)
            ctx.lineTo(x + w, y + h - r)
            ctx.arcTo(x + w, y + h, x + w - r, y + h, r)
            ctx.lineTo(x + r, y + h)
            ctx.arcTo(x, y + h, x, y + h - r, r)
            ctx.lineTo(x, y + r)
            ctx.arcTo(x, y, x + r, y, r)
            ctx.closePath()
        }
        function phone(ctx, x, y, color) {
            ctx.lineWidth = 1.8
            ctx.strokeStyle = color
            roundRect(ctx, x - 9, y - 15, 18, 30, 3)
            ctx.stroke()
            dot(ctx, x, y + 10, 1.4, color)
        }
        function pc(ctx, x, y, color) {
            ctx.lineWidth = 1.8
            ctx.strokeStyle = color
            roundRect(ctx, x - 16, y - 13, 32, 21, 3)
            ctx.stroke()
            line(ctx, x - 7, y + 13, x + 7, y + 13, color, 1.8)
            line(ctx, x, y + 8, x, y + 13, color, 1.8)
        }
        function check(ctx, x, y, s, color) {
            ctx.save()
            ctx.lineWidth = 2.2
            ctx.lineCap = "round"
            ctx.lineJoin = "round"
            ctx.strokeStyle = color
            ctx.beginPath()
            ctx.moveTo(x - 6 * s, y + 0.5 * s)
            ctx.lineTo(x - 1.5 * s, y + 5 * s)
            ctx.lineTo(x + 6.5 * s, y - 4.5 * s)
            ctx.stroke()
            ctx.restore()
        }
        function dot(ctx, x, y, r, color) {
            ctx.beginPath()
            ctx.arc(x, y, r, 0, 2 * Math.PI)
            ctx.fillStyle = color
            ctx.fill()
        }
        function line(ctx, x1, y1, x2, y2, color, width) {
            ctx.beginPath()
            ctx.moveTo(x1, y1)
            ctx.lineTo(x2, y2)
            ctx.strokeStyle = color
            ctx.lineWidth = width
            ctx.stroke()
        }

        onPaint: {
            const ctx = getContext("2d")
            ctx.reset()
            const p = stage.page
            if (!p)
                return
            const w = width
            const h = height
            const cy = h / 2
            const clusterX = 0.24 * w
            const cx = 0.62 * w
            const primary = css(Theme.primary)
            const soft = css(Theme.alpha(Theme.primary, 0.18))
            const glow = css(Theme.alpha(Theme.primary, 0.32))
            const cell = css(Theme.surfaceContainerHigh)
            const edge = css(Theme.outlineVariant)
            const muted = css(Theme.surfaceContentVariant)
            const onPrimary = css(Theme.primaryContent)
            const step = p.step

            // Progress cluster: six cells on a ring from the top clockwise, the last one in the middle.
            for (let s = 0; s < 7; ++s) {
                const a = Math.PI / 3 * s - Math.PI / 2
                const x = s < 6 ? clusterX + 29 * Math.cos(a) : clusterX
                const y = s < 6 ? cy + 29 * Math.sin(a) : cy
                if (s < step) {
                    hex(ctx, x, y, 14, soft, primary, 1.4)
                    check(ctx, x, y, 0.55, primary)
                } else if (s === step) {
                    hex(ctx, x, y, 15.5, primary, primary, 2.0)
                    dot(ctx, x, y, 2.6, onPrimary)
                } else {
                    hex(ctx, x, y, 14, cell, edge, 1.4)
                }
            }

            line(ctx, 0.40 * w, cy - 38, 0.40 * w, cy + 38, css(Theme.alpha(Theme.outlineVariant, 0.45)), 1.0)

            // The motif of the current step.
            if (step === 0) {
                line(ctx, cx - 64, cy, cx + 64, cy, glow, 2.0)
                hex(ctx, cx - 88, cy, 32, soft, primary, 2.0)
                phone(ctx, cx - 88, cy, primary)
                hex(ctx, cx, cy, 18, cell, primary, 1.8)
                hex(ctx, cx, cy, 7, primary, primary, 1.0)
                hex(ctx, cx + 88, cy, 32, soft, primary, 2.0)
                pc(ctx, cx + 88, cy, primary)
            } else if (step === 1) {
                ctx.beginPath()
                ctx.moveTo(cx - 54, cy + 6)
                ctx.lineTo(cx, cy - 10)
                ctx.lineTo(cx + 54, cy + 6)
                ctx.strokeStyle = glow
                ctx.lineWidth = 2.0
                ctx.stroke()
                hex(ctx, cx - 54, cy + 6, 26, cell, primary, 1.6)
                hex(ctx, cx + 54, cy + 6, 26, cell, primary, 1.6)
                hex(ctx, cx, cy - 10, 31, soft, primary, 2.2)
                ctx.strokeStyle = primary
                ctx.lineWidth = 1.8
                ctx.beginPath()
                ctx.arc(cx, cy - 14, 6, Math.PI, 2 * Math.PI)
                ctx.stroke()
                roundRect(ctx, cx - 8, cy - 14, 16, 13, 2.5)
                ctx.stroke()
                check(ctx, cx - 54, cy + 6, 0.85, primary)
                check(ctx, cx + 54, cy + 6, 0.85, primary)
            } else if (step === 2) {
                line(ctx, cx - 52, cy, cx + 52, cy, glow, 2.0)
                hex(ctx, cx - 68, cy, 28, cell, primary, 1.8)
                ctx.save()
                ctx.lineCap = "round"
                line(ctx, cx - 68, cy - 9, cx - 68, cy + 7, primary, 2.0)
                ctx.beginPath()
                ctx.moveTo(cx - 74, cy + 1)
                ctx.lineTo(cx - 68, cy + 7)
                ctx.lineTo(cx - 62, cy + 1)
                ctx.stroke()
                ctx.restore()
                hex(ctx, cx + 68, cy, 32, soft, primary, 2.2)
                phone(ctx, cx + 68, cy, primary)
            } else if (step === 3) {
                const d = 76 - 42 * p.pairJoinProgress
                line(ctx, cx - d, cy, cx + d, cy, glow, 2.2)
                hex(ctx, cx - d, cy, 32, soft, primary, 2.0)
                phone(ctx, cx - d, cy, primary)
                hex(ctx, cx + d, cy, 32, soft, primary, 2.0)
                pc(ctx, cx + d, cy, primary)
                if (p.hasPairedDevice) {
                    hex(ctx, cx, cy, 15, primary, primary, 1.5)
                    check(ctx, cx, cy, 0.85, onPrimary)
                }
            } else if (step === 4) {
                const on = [[-102, -16], [-72, -16], [-42, -16], [-87, 13], [-57, 13], [-27, 13], [-117, 13]]
                for (let i = 0; i < on.length; ++i)
                    hex(ctx, cx + on[i][0], cy + on[i][1], 14, soft, primary, 1.6)
                const optIn = [[46, -13, "pc_mirror"], [80, -13, "remote_input"], [63, 15, "storage"]]
                for (let i = 0; i < optIn.length; ++i) {
                    const lit = p.hasPairedDevice && p.isDeviceToggleOn(optIn[i][2])
                    const x = cx + optIn[i][0]
                    const y = cy + optIn[i][1]
                    hex(ctx, x, y, 15, lit ? soft : cell, lit ? primary : edge, 1.6)
                    dot(ctx, x, y, 2.5, lit ? primary : muted)
                }
            } else if (step === 5) {
                line(ctx, cx - 72, cy, cx + 72, cy, edge, 1.8)
                const passing = [Appearance.toastsEnabled === true, Preferences.startWithWindows === true,
                                 p.doctorAllPassed]
                for (let i = 0; i < 3; ++i) {
                    const x = cx + (i - 1) * 72
                    if (passing[i])
                        hex(ctx, x, cy, 27, soft, primary, 2.0)
                    else
                        hex(ctx, x, cy, 27, cell, edge, 1.5)
                    check(ctx, x, cy, 0.95, passing[i] ? primary : muted)
                }
            } else {
                line(ctx, cx - 76, cy, cx + 76, cy, primary, 2.2)
                hex(ctx, cx - 76, cy, 30, soft, primary, 2.0)
                phone(ctx, cx - 76, cy, primary)
                hex(ctx, cx, cy, 24, primary, primary, 2.0)
                check(ctx, cx, cy, 1.05, onPrimary)
                hex(ctx, cx + 76, cy, 30, soft, primary, 2.0)
                pc(ctx, cx + 76, cy, primary)
            }
        }
    }
}
