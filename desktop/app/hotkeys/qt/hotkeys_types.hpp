#pragma once
// The system-wide shortcuts' texts as the app's QML module names them: a singleton each engine makes once.

#include "hotkeys/hotkey_preferences.hpp"

#include <QtQml/qqml.h>

namespace vellumtide::desktop::qt {

struct HotkeyPreferencesType {
    Q_GADGET
    QML_FOREIGN(vellumtide::desktop::hotkeys::HotkeyPreferences)
    QML_NAMED_ELEMENT(HotkeyPreferences)
    QML_SINGLETON

public:
    static hotkeys::HotkeyPreferences* create(QQmlEngine* qml, QJSEngine* js) {
        return hotkeys::HotkeyPreferences::create(qml, js);
    }
};

}  // namespace vellumtide::desktop::qt
