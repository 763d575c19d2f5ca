// Frames the QML tests wait for. Imported without `.pragma library`, so `Window` resolves as in the test file.

// Awaits a frame drawn from now on, as `test.waitForRendering(item, timeout)` does once a frame is due: that
// waits for the next frame, and a window with nothing left to change draws none, so it sat out its whole time
// limit whenever the last change had been drawn already. Asking the item's window for a frame ends the wait
// with it. Returns what waitForRendering returns.
function drawn(test, item, timeout) {
    item.Window.window.update()
    return test.waitForRendering(item, timeout)
}
