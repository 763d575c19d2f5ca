#pragma once
// The desktop shell's object as the shell's QML module names it: a singleton each engine makes once.

#include "shell/shell_controller.hpp"

#include <QtQml/qqml.h>

namespace vellumtide::desktop::shell {

struct ShellControllerType {
    Q_GADGET
    QML_FOREIGN(vellumtide::desktop::shell::ShellController)
    QML_NAMED_ELEMENT(Shell)
    QML_SINGLETON

public:
    static shell::ShellController* create(QQmlEngine* qml, QJSEngine* js) {
        return shell::ShellController::create(qml, js);
    }
};

}  // namespace vellumtide::desktop::shell
