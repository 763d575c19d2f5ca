import QtQuick
import app.vellumtide

// The main window's page area: one page at a time, made when it is asked for and brought in with a short entry;
// only its top-left corner is rounded (the rectangle reaches past the clip on the other sides). A ringing
// call's card shows above any page but the two that show it in their own columns.
Item {
    id: pages

    // The main window: its page and navigation, whether the first-run screens show, its controller.
    required property var window
    readonly property alias loader: pageLoader

    objectName: "pages"
    clip: true

    // The page type the loader makes, set where the navigation asks for a page (not bound), so the time a page
    // takes from that moment to its first picture is counted from the ask, its building included.
    property string pageType: ""
    property double askedAt: 0
    property bool drawPending: false
    // The page types this window has made already: a page's first picture says whether it was its first open.
    property var madeTypes: ({})

    function followNavigation() {
        const type = pages.window.pageEntry.type
        if (type === pageType)
            return
        askedAt = Date.now()
        pageType = type
    }
    Connections {
        target: pages.window.navigation
        function onPageEntryChanged() {
            pages.followNavigation()
        }
    }
    // Whether a page shows: not while the core starts or the first-run screens show, nor before the window's
    // first picture is out. The window's frame is then on screen a page's making sooner, and the page follows in
    // the next picture: the time to the page is the same, and its first picture no longer waits for the window's
    // (which made every shader and glyph the window uses).
    readonly property bool canShow: !pages.window.welcome && pages.window.bridge.status === "ready"
                                    && pages.window.drawnSize !== ""
    onCanShowChanged: followCanShow()
    function followCanShow() {
        if (canShow === pageLoader.active)
            return
        if (canShow)
            askedAt = Date.now()
        pageLoader.active = canShow
    }
    Component.onCompleted: {
        followNavigation()
        followCanShow()
    }
    // A page's first picture after it was made, with the time since it was asked for: the figure a person waits.
    Connections {
        target: pages.window
        enabled: pages.drawPending
        function onFrameSwapped() {
            pages.drawPending = false
            const first = pages.madeTypes[pages.pageType] !== true
            pages.madeTypes[pages.pageType] = true
            console.info("page drawn:", pages.window.page, "first:", first, "ms:", Date.now() - pages.askedAt)
        }
    }

    Rectangle {
        width: parent.width + radius
        height: parent.height + radius
        radius: 18
        color: {
            if (Theme.hive)
                return Theme.alpha(Theme.surfaceContainerLow, Theme.dark ? 0.50 : 0.58)
            if (Theme.amoled)
                return "#07080C"
            if (Theme.glass)
                return Theme.alpha(Theme.surfaceContainerLow, Theme.dark ? 0.34 : 0.46)
            if (Theme.inkstone)
                return Theme.surfaceContainerLow
            return Theme.alpha(Theme.surfaceContainerLow, Theme.dark ? 0.56 : 0.68)
        }
        Behavior on color { ColorAnimation { duration: Theme.fadeNormal } }
    }

    Loader {
        id: pageLoader

        objectName: "pageLoader"
        property bool firstLoadDone: false
        property real offset: 0

        anchors.fill: parent
        // Set by `canShow`, not bound: a page asked for before the window could show one is counted from then.
        active: false
        source: pages.pageType !== "" ? "qrc:/qt/qml/app/vellumtide/qml/pages/" + pages.pageType + ".qml" : ""
        // The scale is applied only while it is not 1: a scale in the page's transform, even of 1, keeps the
        // scene graph from merging the page's rounded rectangles and texts into batches, which then take shader
        // programs of their own.
        transform: entryScale.xScale === 1 && entryScale.yScale === 1 ? [entryOffset] : [entryOffset, entryScale]

        Translate {
            id: entryOffset
            y: pageLoader.offset
        }
        Scale {
            id: entryScale
            origin.x: pageLoader.width / 2
            origin.y: pageLoader.height / 3
        }

        onLoaded: {
            console.info("page shown:", pages.window.page)
            pages.drawPending = true
            if (firstLoadDone)
                leftPageRelease.restart()
            pages.window.navigation.wirePage(item, false)
            entry.stop()
            if (!firstLoadDone || Theme.reduceMotion) {
                opacity = 1
                offset = 0
                entryScale.xScale = 1
                entryScale.yScale = 1
                firstLoadDone = true
                return
            }
            opacity = 0.35
            offset = 10
            entryScale.xScale = 0.985
            entryScale.yScale = 0.985
            Qt.callLater(entry.start)
        }

        ParallelAnimation {
            id: entry
            NumberAnimation { target: pageLoader; property: "opacity"; to: 1; duration: 180; easing.type: Easing.OutCubic }
            NumberAnimation { target: pageLoader; property: "offset"; to: 0; duration: 210; easing.type: Easing.OutCubic }
            NumberAnimation { target: entryScale; properties: "xScale,yScale"; to: 1; duration: 210; easing.type: Easing.OutCubic }
        }
    }

    // A page left behind its objects, pictures and freed heap: they go back once the window has stayed a moment
    // on the next page, not at each step of a quick walk through several. The scene graph's caches go too (the
    // geometry upload pools sized by the largest page, pipelines no item uses any more); the next frame makes
    // again only what the page shown needs.
    Timer {
        id: leftPageRelease
        interval: 1500
        onTriggered: {
            if (typeof pages.window.releaseResources === "function")
                pages.window.releaseResources()
            if (typeof pages.window.bridge.releaseLeftPages === "function")
                pages.window.bridge.releaseLeftPages()
        }
    }

    // A ringing call can be answered whatever page shows; the home and calls pages show its card in
    // their own columns. Made only while it rings.
    Loader {
        z: 50
        width: Math.min(380, pages.width - 2 * Theme.contentPadding)
        anchors.right: parent.right
        anchors.rightMargin: Theme.contentPadding
        anchors.top: parent.top
        anchors.topMargin: Theme.contentPadding
        active: pageLoader.active && PhoneCall.ringing && pages.window.page !== "home" && pages.window.page !== "calls"
        sourceComponent: CallCard {
            objectName: "ringingCallCard"
        }
    }
}
