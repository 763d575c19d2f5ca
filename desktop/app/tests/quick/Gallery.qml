import QtQuick
import app.vellumtide
import app.vellumtide.testing

// Every basic control on the window surface of the current style, for pictures of each style and mode.
Rectangle {
    id: gallery

    property string qrText: "vellumtide://pair?v=1&id=gallery"
    readonly property var qr: Fixture.qrPath(qrText)

    width: 1040
    height: 700
    color: Theme.surface

    HiveBackdrop {
        anchors.fill: parent
        visible: Theme.hive
        animate: false
        growIn: false
        lineColor: Theme.combLine
        glowColor: Theme.combGlow
        origin: Qt.point(40, 26)
        reach: 2.4
    }

    Column {
        x: 24
        y: 20
        spacing: 16

        Txt {
            role: "headline"
            text: "Vellumtide " + Preferences.theme + " " + (Theme.dark ? "dark" : "light")
        }

        Row {
            spacing: 12
            Button { text: "Send"; iconPath: Icons.send }
            Button { text: "Tonal"; variant: "tonal" }
            Button { text: "Outline"; variant: "outline" }
            Button { text: "Text"; variant: "text" }
            Button { text: "Busy"; busy: true }
            Button { text: "Small"; size: "sm"; iconPath: Icons.plus }
            Button { text: "Disabled"; enabled: false }
        }

        Row {
            spacing: 12
            IconButton { iconPath: Icons.settings; label: "Settings" }
            IconButton { iconPath: Icons.bell; label: "Ring"; tonal: true }
            IconButton { iconPath: Icons.copy; text: "Copy" }
            Chip { text: "Static" }
            Chip { text: "Selected"; selected: true; iconPath: Icons.check }
            Chip { text: "Interactive"; interactive: true; iconPath: Icons.star }
            StatusDot { objectName: "galleryDot"; online: true; anchors.verticalCenter: parent.verticalCenter }
            StatusDot { online: false; anchors.verticalCenter: parent.verticalCenter }
            Spinner { anchors.verticalCenter: parent.verticalCenter }
        }

        Row {
            spacing: 16
            Toggle { objectName: "galleryToggle"; checked: true; label: "On" }
            Toggle { checked: false; label: "Off" }
            Toggle { checked: true; enabled: false; label: "Disabled" }
            Segmented {
                options: [{ value: "light", label: "Light" }, { value: "dark", label: "Dark" }, { value: "system", label: "System" }]
                value: "dark"
            }
            ValueSlider { value: 60; anchors.verticalCenter: parent.verticalCenter }
        }

        Row {
            spacing: 16
            SwitchBar { width: 300; iconPath: Icons.speaker; title: "Phone as speaker"; caption: "Plays this PC's sound"; checked: true }
            SwitchBar { width: 300; iconPath: Icons.mic; title: "Phone microphone"; checked: false }
        }

        Row {
            spacing: 16
            Card {
                objectName: "galleryCard"
                width: 320
                Column {
                    spacing: 8
                    Txt { role: "title"; text: "Card title" }
                    Txt { role: "body"; muted: true; text: "Secondary text in a card." }
                    Divider { width: 280 }
                    Row {
                        spacing: 8
                        Avatar { name: "Ada" }
                        Avatar { name: "Bo"; emphasized: true }
                        Avatar { name: "Cy"; hue: 0.6 }
                        Avatar { iconPath: Icons.person }
                    }
                }
            }
            QrCode {
                objectName: "galleryQr"
                width: 164
                height: 164
                modules: gallery.qr.modules
                path: gallery.qr.path
            }
            Column {
                spacing: 10
                CodeDigits { code: "482913" }
                Row {
                    spacing: 6
                    Repeater {
                        model: ["home", "messages", "photo", "deck", "mirror", "island", "shelf", "glass", "mark", "wifi", "battery", "qr"]
                        Icon { required property string modelData; path: Icons[modelData]; width: 22; height: 22 }
                    }
                }
                Row {
                    spacing: 8
                    Txt { role: "label"; text: "Label" }
                    Txt { role: "caption"; text: "Caption" }
                    Txt { role: "code"; text: "code 42" }
                }
            }
        }
    }
}
