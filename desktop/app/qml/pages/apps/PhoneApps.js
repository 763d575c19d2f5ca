.pragma library

// The search of a phone's app list, shared by the apps page and the apps sheet.

// The typed text as it is matched: trimmed, then lower-cased by the locale's rules.
function query(text) {
    return text.trim().toLocaleLowerCase()
}

// The apps that match, in their order: a label containing the query in any case, or a package name that
// contains it as typed in lower case (package names are not folded).
function shown(apps, q) {
    if (q === "")
        return apps
    return apps.filter(app => app.label.toLocaleLowerCase().indexOf(q) >= 0 || app.pkg.indexOf(q) >= 0)
}

// A list from `Mirror` only when it is the list of `device`, as an array (a list property reaches QML as a
// sequence, which is no Array).
function forDevice(list, listDevice, device) {
    if (device === "" || listDevice !== device || !list || typeof list.length !== "number")
        return []
    return Array.prototype.slice.call(list)
}
