#pragma once
// The clipboard history's object as the app's QML module names it: a singleton each engine makes once.

#include "clipboard/clipboard_controller.hpp"

#include <QtQml/qqml.h>

namespace vellumtide::desktop::qt {

struct ClipboardControllerType {
    Q_GADGET
    QML_FOREIGN(vellumtide::desktop::clipboard::ClipboardController)
    QML_NAMED_ELEMENT(Clipboard)
    QML_SINGLETON

public:
    static clipboard::ClipboardController* create(QQmlEngine* qml, QJSEngine* js) {
        return clipboard::ClipboardController::create(qml, js);
    }
};

}  // namespace vellumtide::desktop::qt
