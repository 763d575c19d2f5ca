import QtQml
import app.vellumtide

// The application root. The program lives in the tray: it opens no window of its own until the shell's
// windows exist. Until then the root only ends the program when the controller asks it to quit.
QtObject {
    id: root

    readonly property Connections controller: Connections {
        target: AppController
        function onQuitRequested() {
            Qt.quit()
        }
    }
}
