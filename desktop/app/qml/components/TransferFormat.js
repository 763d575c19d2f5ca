.pragma library
// Texts of the transfer rows and the send queue: sizes in powers of 1024, the time left and the status line.

function sizeText(bytes) {
    let value = Number(bytes) || 0
    if (value < 1024)
        return qsTr("%1 B").arg(Math.round(value))
    const units = [qsTr("%1 KB"), qsTr("%1 MB"), qsTr("%1 GB"), qsTr("%1 TB")]
    let unit = 0
    value /= 1024
    while (value >= 1024 && unit < units.length - 1) {
        value /= 1024
        unit += 1
    }
    const number = value < 10 ? Number(value).toLocaleString(Qt.locale(), "f", 1) : String(Math.round(value))
    return units[unit].arg(number)
}

function timeLeft(status, total, done, rate) {
    if (status !== "running" || !(rate > 0) || !(total > done))
        return ""
    const seconds = (total - done) / rate
    if (seconds < 10)
        return qsTr("A few seconds left")
    if (seconds < 60)
        return qsTr("%1 s left").arg(Math.min(60, Math.max(10, Math.ceil(seconds / 5) * 5)))
    if (seconds < 3600)
        return qsTr("%1 min left").arg(Math.min(60, Math.max(1, Math.ceil(seconds / 60))))
    const hours = Math.floor(seconds / 3600)
    return qsTr("%1 h %2 min left").arg(hours).arg(Math.floor((seconds - hours * 3600) / 60))
}

function statusLine(status, incoming, deviceName, total, done, rate, reason) {
    const dot = " \u00B7 "
    switch (status) {
    case "requested":
        return qsTr("%1 wants to send this · %2").arg(deviceName !== "" ? deviceName : qsTr("Nearby device"))
                                                  .arg(sizeText(total))
    case "waiting":
        return incoming ? qsTr("Paused; continues when %1 is back").arg(deviceName)
                        : qsTr("Waiting for %1").arg(deviceName)
    case "running": {
        const sizes = rate > 0 ? qsTr("%1 of %2 · %3/s").arg(sizeText(done)).arg(sizeText(total)).arg(sizeText(rate))
                               : qsTr("%1 of %2").arg(sizeText(done)).arg(sizeText(total))
        const left = timeLeft(status, total, done, rate)
        return left !== "" ? sizes + dot + left : sizes
    }
    case "paused":
        return qsTr("Paused · %1 of %2").arg(sizeText(done)).arg(sizeText(total))
    case "done":
        return incoming ? qsTr("From %1 · %2").arg(deviceName).arg(sizeText(total))
                        : qsTr("Sent to %1 · %2").arg(deviceName).arg(sizeText(total))
    case "cancelled":
        return qsTr("Cancelled")
    }
    switch (reason) {
    case "denied": return qsTr("%1 doesn't accept files from this PC").arg(deviceName)
    case "unreachable": return qsTr("Couldn't reach %1").arg(deviceName)
    case "noSpace": return qsTr("Not enough space on %1").arg(deviceName)
    case "integrity": return qsTr("Integrity check failed · partial file kept to resume")
    }
    return qsTr("Didn't go through")
}

// The detail line of a queued send.
function queueLine(status, reason, name, totalBytes, progress) {
    const size = totalBytes > 0 ? sizeText(totalBytes) : ""
    const pct = Math.round(Math.min(Math.max(progress || 0, 0), 1) * 100)
    switch (status) {
    case "sending":
        return totalBytes > 0 ? qsTr("Sending to %1 · %2%").arg(name).arg(pct) : qsTr("Sending to %1…").arg(name)
    case "failed":
        return reason !== "" ? qsTr("Failed · %1").arg(reason) : qsTr("Failed")
    case "expired":
        return reason !== "" ? reason : qsTr("Expired")
    }
    return size !== "" ? qsTr("Waiting for %1 · %2").arg(name).arg(size) : qsTr("Waiting for %1").arg(name)
}
