.pragma library

// What the island computes before anything is drawn: which activity it shows, its two texts, the rate text and
// where the window goes. Plain functions of their inputs, so the window binds to them and tests call them.

const dot = " \u00B7 "

// Halves go up (2.5 -> 3, -2.5 -> -2), as the texts and the placement round.
function roundHalfUp(value) {
    return Math.floor(value + 0.5)
}

function toNumber(value) {
    const n = Number(value)
    return isFinite(n) ? n : 0
}

// The progress of a transfer row limited to 0..1; anything missing or not a number is 0.
function clampProgress(value) {
    return Math.max(0, Math.min(1, toNumber(value)))
}

function percentText(progress) {
    return roundHalfUp(toNumber(progress) * 100) + "%"
}

// Empty for no rate; whole KB/s below 1 MiB/s; MB/s with one decimal in the locale's notation above.
function formatRate(bytesPerSec, locale) {
    const value = toNumber(bytesPerSec)
    if (value <= 0)
        return ""
    if (value < 1048576)
        return roundHalfUp(value / 1024) + " KB/s"
    const mb = value / 1048576
    return (locale ? mb.toLocaleString(locale, "f", 1) : mb.toFixed(1)) + " MB/s"
}

// The activity shown, first match wins. `s` holds the switches and the inputs of each activity:
// calls, transfers, media, notifications (the island's switches); callActive, activeTransfers,
// transferJustFinished, hasMediaCandidate, toastActive, notificationCount, waitingCount.
function mode(s) {
    if (s.calls && s.callActive)
        return "call"
    if (s.transfers && (s.activeTransfers > 0 || s.transferJustFinished))
        return "transfer"
    if (s.media && s.hasMediaCandidate)
        return "media"
    if (s.notifications && s.toastActive && s.notificationCount > 0)
        return "notification"
    if (s.transfers && s.waitingCount > 0)
        return "waiting"
    return "idle"
}

function waitingText(count) {
    return qsTr("%1 waiting").arg(count)
}

// The main text of the mode. `s` adds to the inputs of `mode`: caller, activeTransferTitle, transferFailed,
// mediaTitle.
function primaryLabel(m, s) {
    switch (m) {
    case "call":
        return s.caller ? s.caller : qsTr("Phone call")
    case "transfer":
        if (s.transferJustFinished && s.activeTransfers === 0)
            return s.transferFailed ? qsTr("Transfer failed") : qsTr("Transfer complete")
        return s.activeTransferTitle ? s.activeTransferTitle
                                     : qsTr("Transferring %1 file(s)\u2026").arg(s.activeTransfers)
    case "media":
        return s.mediaTitle
    case "notification":
        return qsTr("%1 phone notification(s)").arg(s.notificationCount)
    case "waiting":
        return waitingText(s.waitingCount)
    }
    return ""
}

// The secondary text of the mode. `s` adds: ringing, held, number, finishedTransferTitle,
// activeTransferProgress, rateText, mediaArtist, mediaApp, waitingDeviceName (empty when no phone is listed).
function secondaryLabel(m, s) {
    switch (m) {
    case "call":
        if (s.ringing)
            return qsTr("Incoming call")
        if (s.held)
            return qsTr("On hold")
        return s.number ? s.number : qsTr("Call in progress")
    case "transfer": {
        if (s.transferJustFinished && s.activeTransfers === 0)
            return s.finishedTransferTitle
        const parts = [percentText(s.activeTransferProgress)]
        if (s.rateText)
            parts.push(s.rateText)
        if (s.waitingCount > 0)
            parts.push(waitingText(s.waitingCount))
        return parts.join(dot)
    }
    case "media": {
        const who = s.mediaArtist ? s.mediaArtist : s.mediaApp
        const parts = who ? [who, qsTr("Phone")] : [qsTr("Phone")]
        if (s.waitingCount > 0)
            parts.push(waitingText(s.waitingCount))
        return parts.join(dot)
    }
    case "notification":
        return qsTr("Click to view in Vellumtide")
    case "waiting":
        return s.waitingDeviceName ? qsTr("Will send when %1 is back").arg(s.waitingDeviceName)
                                   : qsTr("Will send when connected")
    }
    return ""
}

// The work area's left edge, top edge and width in logical pixels: the map's physical values divided by the
// device pixel ratio, or the screen's corner and the desktop's available width when the map has none.
function area(workArea, dpr, virtualX, virtualY, availW) {
    const wa = workArea || {}
    const ratio = dpr > 0 ? dpr : 1
    return {
        x: wa.width ? wa.x / ratio : virtualX,
        y: wa.height ? wa.y / ratio : virtualY,
        width: wa.width ? wa.width / ratio : (availW > 0 ? availW : 1920)
    }
}

// The window's top-left corner: centred on the work area, 8 pixels below its top, whole pixels (toward zero).
function placement(a, windowWidth) {
    return {
        x: Math.trunc(a.x + roundHalfUp((a.width - windowWidth) / 2)),
        y: Math.trunc(a.y + 8)
    }
}
