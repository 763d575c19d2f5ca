.pragma library

// Path text for the phone picture of the home page: outlines for Qt Quick Shapes' PathSvg built from the
// phone's own screen measurements. Every number is written with two decimals.

function num(v) {
    return Number(v).toFixed(2)
}

// The closed outline of the rectangle at (x, y), w x h, with four corner radii (top-left, top-right,
// bottom-right, bottom-left), clockwise from the top edge; a radius of 0 is a sharp corner. "" for no area.
function roundedRectSvg(x, y, w, h, tl, tr, br, bl) {
    if (!(w > 0) || !(h > 0))
        return ""
    const maxR = Math.min(w, h) * 0.48
    const clamp = r => Math.min(Math.max(Number(r) || 0, 0), maxR)
    const rTl = clamp(tl), rTr = clamp(tr), rBr = clamp(br), rBl = clamp(bl)
    const t = ["M", num(x + rTl), num(y), "L", num(x + w - rTr), num(y)]
    if (rTr > 0)
        t.push("A", num(rTr), num(rTr), "0 0 1", num(x + w), num(y + rTr))
    t.push("L", num(x + w), num(y + h - rBr))
    if (rBr > 0)
        t.push("A", num(rBr), num(rBr), "0 0 1", num(x + w - rBr), num(y + h))
    t.push("L", num(x + rBl), num(y + h))
    if (rBl > 0)
        t.push("A", num(rBl), num(rBl), "0 0 1", num(x), num(y + h - rBl))
    t.push("L", num(x), num(y + rTl))
    if (rTl > 0)
        t.push("A", num(rTl), num(rTl), "0 0 1", num(x + rTl), num(y))
    t.push("Z")
    return t.join(" ")
}

// How many numbers each command takes, and which of them are x (0), y (1), a radius in x (2) or y (3), or
// copied as written (4).
const commandArgs = {
    M: [0, 1], L: [0, 1], T: [0, 1],
    H: [0], V: [1],
    Q: [0, 1, 0, 1], S: [0, 1, 0, 1],
    C: [0, 1, 0, 1, 0, 1],
    A: [2, 3, 4, 4, 4, 0, 1],
    Z: []
}

// The path `d`, in coordinates normalised to 0..1, scaled by w and h and moved by (ox, oy). Relative commands
// are placed as absolute ones; a command short of numbers ends the walk, keeping what came before it.
function scaleSvgPath(d, w, h, ox, oy) {
    if (typeof d !== "string" || d === "" || !(w > 0) || !(h > 0))
        return ""
    const tokens = d.match(/[A-Za-z]|[+-]?(?:\d+(?:\.\d*)?|\.\d+)/g) || []
    const out = []
    let command = ""
    let i = 0
    let wroteAny = false
    while (i < tokens.length) {
        const token = tokens[i]
        const isLetter = /^[A-Za-z]$/.test(token)
        if (isLetter) {
            const upper = token.toUpperCase()
            i += 1
            if (commandArgs[upper] === undefined) {
                command = ""
                continue
            }
            command = upper
            out.push(upper)
            wroteAny = true
            if (upper === "Z") {
                command = ""
                continue
            }
        } else if (command === "") {
            i += 1
            continue
        }
        const kinds = commandArgs[command]
        if (i + kinds.length > tokens.length)
            break
        let complete = true
        for (let k = 0; k < kinds.length; ++k) {
            if (/^[A-Za-z]$/.test(tokens[i + k])) {
                complete = false
                break
            }
        }
        if (!complete) {
            // Fewer numbers than the command needs before the next letter: skip to that letter.
            while (i < tokens.length && !/^[A-Za-z]$/.test(tokens[i]))
                i += 1
            continue
        }
        for (let k = 0; k < kinds.length; ++k) {
            const v = parseFloat(tokens[i + k])
            switch (kinds[k]) {
            case 0: out.push(num(ox + v * w)); break
            case 1: out.push(num(oy + v * h)); break
            case 2: out.push(num(v * w)); break
            case 3: out.push(num(v * h)); break
            default: out.push(tokens[i + k])
            }
        }
        i += kinds.length
    }
    if (!wroteAny || out.length === 0)
        return ""
    return out.join(" ")
}

// One rounded outline per cutout rectangle (normalised as above), joined by single spaces. A cutout touching
// the top edge is a notch with square top corners; any other is a punch hole or pill.
function cutoutsToSvgPath(cutouts, w, h, ox, oy) {
    if (!cutouts || !(cutouts.length > 0) || !(w > 0) || !(h > 0))
        return ""
    const parts = []
    for (let i = 0; i < cutouts.length; ++i) {
        const c = cutouts[i]
        if (!c)
            continue
        const rx = ox + c.x * w, ry = oy + c.y * h, rw = c.w * w, rh = c.h * h
        if (!(rw > 0.5) || !(rh > 0.5))
            continue
        let path
        if (c.y <= 0.006) {
            const r = Math.min(0.35 * rw, 0.55 * rh)
            path = roundedRectSvg(rx, ry, rw, rh, 0, 0, r, r)
        } else {
            const r = 0.5 * Math.min(rw, rh)
            path = roundedRectSvg(rx, ry, rw, rh, r, r, r, r)
        }
        if (path !== "")
            parts.push(path)
    }
    return parts.join(" ")
}

// The time to a full battery from minutes; "" when unknown.
function formatChargeEta(minutes) {
    const m = Math.floor(Number(minutes))
    if (!(m > 0))
        return ""
    if (m < 60)
        return qsTr("~%1 min to full").arg(m)
    const hours = Math.floor(m / 60)
    const rest = m % 60
    return rest > 0 ? qsTr("~%1h %2m to full").arg(hours).arg(rest) : qsTr("~%1h to full").arg(hours)
}

// Whole minutes rounded, then hours, then the date in the locale's short form; "just now" for the future too.
function relativeTime(unixSeconds, nowMs) {
    if (!unixSeconds)
        return qsTr("never")
    const now = nowMs === undefined ? Date.now() : nowMs
    const minutes = Math.floor((now / 1000 - unixSeconds) / 60 + 0.5)
    if (minutes < 1)
        return qsTr("just now")
    if (minutes < 60)
        return qsTr("%n min ago", "", minutes)
    const hours = Math.floor(minutes / 60 + 0.5)
    if (hours < 24)
        return qsTr("%n h ago", "", hours)
    // 1 is the locale's short format (Locale.ShortFormat, a name a library script cannot see).
    return Qt.formatDate(new Date(unixSeconds * 1000), Qt.locale().dateFormat(1))
}
