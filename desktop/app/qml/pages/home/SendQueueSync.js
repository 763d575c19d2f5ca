.pragma library

// The send queue as the home page's list model holds it, and the edits that turn the model's rows into the new
// ones without replacing rows that stay: their delegates (and what they are animating) live on.

function text(v) { return v ? String(v) : "" }
function number(v) { const n = Number(v); return v && isFinite(n) ? n : 0 }

// The queue's items as model rows, in their order; items being sent with a live transfer are left out, since
// that transfer has its own row under Transfers. Anything but a list (text included) is no queue.
function rowsFrom(queue) {
    const items = queue
    if (!items || typeof items === "string" || typeof items.length !== "number")
        return []
    const rows = []
    const seen = {}
    for (let i = 0; i < items.length; ++i) {
        const e = items[i]
        if (!e || (e.status === "sending" && e.live === true) || seen[text(e.id)] === true)
            continue
        seen[text(e.id)] = true
        rows.push({
            queueId: text(e.id), kind: text(e.kind), icon: text(e.icon), title: text(e.title),
            status: e.status ? String(e.status) : "waiting", reason: text(e.reason),
            deviceName: text(e.deviceName), totalBytes: number(e.totalBytes), progress: number(e.progress)
        })
    }
    return rows
}

// The edits, in order, that turn rows with the ids `oldIds` into `rows`: removals from the last row to the
// first, then for each new row an insert or a move to its place and an overwrite of its values.
function steps(oldIds, rows) {
    const out = []
    const ids = oldIds.slice()
    const wanted = {}
    for (const r of rows)
        wanted[r.queueId] = true
    for (let i = ids.length - 1; i >= 0; --i) {
        if (wanted[ids[i]] !== true) {
            out.push({ op: "remove", at: i })
            ids.splice(i, 1)
        }
    }
    for (let i = 0; i < rows.length; ++i) {
        const at = ids.indexOf(rows[i].queueId, i)
        if (at < 0) {
            out.push({ op: "insert", at: i })
            ids.splice(i, 0, rows[i].queueId)
        } else if (at !== i) {
            out.push({ op: "move", from: at, to: i })
            ids.splice(at, 1)
            ids.splice(i, 0, rows[i].queueId)
        }
        out.push({ op: "set", at: i })
    }
    // Rows left beyond the new ones repeat an id already placed.
    for (let i = ids.length - 1; i >= rows.length; --i)
        out.push({ op: "remove", at: i })
    return out
}

// Brings `model` (a ListModel) to `rows` in place; the number of rows waiting or being sent.
function apply(model, rows) {
    const ids = []
    for (let i = 0; i < model.count; ++i)
        ids.push(model.get(i).queueId)
    for (const s of steps(ids, rows)) {
        if (s.op === "remove")
            model.remove(s.at, 1)
        else if (s.op === "insert")
            model.insert(s.at, rows[s.at])
        else if (s.op === "move")
            model.move(s.from, s.to, 1)
        else
            model.set(s.at, rows[s.at])
    }
    return rows.filter(r => r.status === "waiting" || r.status === "sending").length
}
