import QtQuick
import app.vellumtide

// A notification's picture at a size to look at, with its caption.
Sheet {
    id: imagePreview
    objectName: "notificationImagePreview"
    cardWidth: 640
    property string url
    property string caption
    function openFor(url, caption) {
        imagePreview.url = url
        imagePreview.caption = caption
        open()
    }
    Column {
        width: parent.width
        spacing: 12
        Txt {
            width: parent.width
            role: "title"
            text: imagePreview.caption
        }
        RoundedImage {
            width: parent.width
            height: status === Image.Ready
                    ? Math.min(480, width * implicitImageHeight / Math.max(1, implicitImageWidth)) : 0
            fillMode: Image.PreserveAspectFit
            source: imagePreview.opened ? imagePreview.url : ""
            sourceSize: Qt.size(1280, 960)
        }
        Button {
            anchors.right: parent.right
            text: qsTr("Done")
            onClicked: imagePreview.close()
        }
    }
}
