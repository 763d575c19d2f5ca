import QtQuick
import app.vellumtide

// A picture of a message at a readable size, with a way to hand it to the system's own viewer. The URL of the
// last picture shown is kept (and the picture stays loaded) until another is opened.
Sheet {
    id: sheet

    property string imageUrl

    objectName: "msgImagePreviewSheet"
    cardWidth: 680

    // A picture still being fetched from the phone has no URL yet and opens nothing.
    function openFor(url) {
        imageUrl = url ? url : ""
        if (imageUrl !== "")
            open()
    }

    Column {
        id: column
        width: parent.width
        spacing: 14

        Item {
            width: parent.width
            height: Math.max(title.height, closeButton.height)
            Txt {
                id: title
                anchors.left: parent.left
                anchors.verticalCenter: parent.verticalCenter
                role: "headline"
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                text: qsTr("Image attachment")
            }
            IconButton {
                id: closeButton
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                iconPath: Icons.close
                label: qsTr("Close")
                onClicked: sheet.close()
            }
        }
        Rectangle {
            objectName: "previewBox"
            width: parent.width
            // The picture's own proportions at the full width, within 200 to 480; 320 while it loads or failed.
            height: Math.max(200, Math.min(480, picture.status === Image.Ready
                                           ? width * picture.implicitHeight / Math.max(1, picture.implicitWidth)
                                           : 320))
            radius: Theme.radiusMd
            color: Theme.surfaceContainerHighest
            clip: true
            Image {
                id: picture
                objectName: "previewImage"
                anchors.fill: parent
                anchors.margins: 8
                source: sheet.imageUrl
                fillMode: Image.PreserveAspectFit
                asynchronous: true
                smooth: true
                mipmap: true
            }
        }
        SheetActions {
            Button {
                objectName: "openExternallyBtn"
                variant: "tonal"
                iconPath: Icons.photo
                text: qsTr("Open externally")
                onClicked: Qt.openUrlExternally(sheet.imageUrl)
            }
            Button {
                variant: "fill"
                text: qsTr("Done")
                onClicked: sheet.close()
            }
        }
    }
}
