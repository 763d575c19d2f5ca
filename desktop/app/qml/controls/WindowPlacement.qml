import QtQml

// Where a window that remembers its position may reappear: where it was, on any screen, while enough of its
// title bar stays reachable; otherwise at the nearest spot on the fallback screen.
QtObject {
    readonly property int margin: 80

    function spot(px, py, w, h, screens, fallback) {
        for (const s of (screens || [])) {
            if (px + w > s.virtualX + margin && px < s.virtualX + s.width - margin
                    && py >= s.virtualY && py < s.virtualY + s.height - margin)
                return { x: px, y: py }
        }
        return {
            x: Math.max(fallback.virtualX, Math.min(fallback.virtualX + fallback.width - w, px)),
            y: Math.max(fallback.virtualY, Math.min(fallback.virtualY + fallback.height - h, py))
        }
    }
}
