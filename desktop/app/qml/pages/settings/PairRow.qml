import QtQuick
import app.vellumtide

// Two setting rows on one line of a card when there is room (a hairline between them), stacked with a
// divider when there is not. Either row can be left out; a lone row takes the whole width.
Item {
    id: pair

    property real splitWidth: 460
    property Item leftRow: null
    property Item rightRow: null
    property bool showLeft: true
    property bool showRight: true
    readonly property bool both: leftRow !== null && rightRow !== null && showLeft && showRight
    readonly property bool splitCols: both && width >= splitWidth
    readonly property real colWidth: splitCols ? Math.floor((width - 37) / 2) : width
    readonly property real leftHeight: leftRow !== null && showLeft ? leftRow.implicitHeight : 0
    readonly property real rightHeight: rightRow !== null && showRight ? rightRow.implicitHeight : 0

    implicitHeight: {
        if (!both)
            return leftHeight + rightHeight
        return splitCols ? Math.max(leftHeight, rightHeight) : leftHeight + 1 + rightHeight
    }
    height: implicitHeight

    // Both rows become children here, the left one first, so the keyboard reaches them in reading order.
    function adopt() {
        if (leftRow && rightRow && leftRow.parent === pair && rightRow.parent === pair)
            return
        if (leftRow)
            leftRow.parent = null
        if (rightRow)
            rightRow.parent = null
        if (leftRow)
            leftRow.parent = pair
        if (rightRow)
            rightRow.parent = pair
    }

    Component.onCompleted: adopt()

    Binding { target: pair.leftRow; when: pair.leftRow !== null; property: "visible"; value: pair.showLeft }
    Binding { target: pair.leftRow; when: pair.leftRow !== null; property: "x"; value: 0 }
    Binding { target: pair.leftRow; when: pair.leftRow !== null; property: "width"; value: pair.both ? pair.colWidth : pair.width }
    Binding { target: pair.leftRow; when: pair.leftRow !== null; property: "height"; value: pair.leftHeight }
    Binding {
        target: pair.leftRow
        when: pair.leftRow !== null
        property: "y"
        value: pair.splitCols ? Math.round((pair.height - pair.leftHeight) / 2) : 0
    }
    Binding { target: pair.rightRow; when: pair.rightRow !== null; property: "visible"; value: pair.showRight }
    Binding {
        target: pair.rightRow
        when: pair.rightRow !== null
        property: "x"
        value: pair.splitCols ? pair.width - pair.colWidth : 0
    }
    Binding { target: pair.rightRow; when: pair.rightRow !== null; property: "width"; value: pair.both ? pair.colWidth : pair.width }
    Binding { target: pair.rightRow; when: pair.rightRow !== null; property: "height"; value: pair.rightHeight }
    Binding {
        target: pair.rightRow
        when: pair.rightRow !== null
        property: "y"
        value: pair.splitCols ? Math.round((pair.height - pair.rightHeight) / 2)
                              : (pair.showLeft && pair.leftRow !== null ? pair.leftHeight + 1 : 0)
    }

    Divider {
        objectName: "pairDivider"
        visible: pair.both && !pair.splitCols
        y: pair.leftHeight
        width: pair.width
    }

    Rectangle {
        objectName: "pairRule"
        visible: pair.splitCols
        x: Math.floor(pair.width / 2)
        y: 8
        width: 1
        height: Math.max(24, pair.height - 16)
        color: Theme.outlineVariant
    }
}
