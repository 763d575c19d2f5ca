#pragma once
// The main window's stored place as the shell's QML module names it: a singleton each engine makes once.

#include "shell/window_preferences.hpp"

#include <QtQml/qqml.h>

namespace vellumtide::desktop::shell {

struct WindowPreferencesType {
    Q_GADGET
    QML_FOREIGN(vellumtide::desktop::shell::WindowPreferences)
    QML_NAMED_ELEMENT(WindowPreferences)
    QML_SINGLETON

public:
    static shell::WindowPreferences* create(QQmlEngine* qml, QJSEngine* js) {
        return shell::WindowPreferences::create(qml, js);
    }
};

}  // namespace vellumtide::desktop::shell
