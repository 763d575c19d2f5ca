pragma Singleton
import QtQuick

// The open sheets of every window, in the order they opened. Only the last one of a window owns the
// window-wide Escape shortcut: two enabled shortcuts with one sequence make Qt fire neither.
QtObject {
    property var sheets: []
    property int revision: 0

    function push(sheet) {
        const list = sheets.filter(s => s !== sheet)
        list.push(sheet)
        sheets = list
        ++revision
    }

    function remove(sheet) {
        const list = sheets.filter(s => s !== sheet)
        if (list.length === sheets.length)
            return
        sheets = list
        ++revision
    }

    // The sheet that opened last among those of `window` that are still open; null when none is.
    function top(window) {
        for (let i = sheets.length - 1; i >= 0; --i) {
            const s = sheets[i]
            if (s && s.opened && s.Window.window === window)
                return s
        }
        return null
    }
}
