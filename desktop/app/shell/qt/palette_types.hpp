#pragma once
// The command palette's object as the shell's QML module names it (`Commands`, since Qt Quick has a `Palette` type
// of its own): a singleton each engine makes once.

#include "shell/palette_controller.hpp"

#include <QtQml/qqml.h>

namespace vellumtide::desktop::shell {

struct PaletteControllerType {
    Q_GADGET
    QML_FOREIGN(vellumtide::desktop::shell::PaletteController)
    QML_NAMED_ELEMENT(Commands)
    QML_SINGLETON

public:
    static shell::PaletteController* create(QQmlEngine* qml, QJSEngine* js) {
        return shell::PaletteController::create(qml, js);
    }
};

}  // namespace vellumtide::desktop::shell
