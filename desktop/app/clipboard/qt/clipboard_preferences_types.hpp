#pragma once
// The clipboard's switches as the app's QML module names them: a singleton each engine makes once.

#include "clipboard/clipboard_preferences.hpp"

#include <QtQml/qqml.h>

namespace vellumtide::desktop::qt {

struct ClipboardPreferencesType {
    Q_GADGET
    QML_FOREIGN(vellumtide::desktop::clipboard::ClipboardPreferences)
    QML_NAMED_ELEMENT(ClipboardPreferences)
    QML_SINGLETON

public:
    static clipboard::ClipboardPreferences* create(QQmlEngine* qml, QJSEngine* js) {
        return clipboard::ClipboardPreferences::create(qml, js);
    }
};

}  // namespace vellumtide::desktop::qt
