#pragma once
// The application controller as the shell's QML module names it: a singleton each engine makes once, through the
// controller's own factory.

#include "shell/app_controller.hpp"

#include <QtQml/qqml.h>

namespace vellumtide::desktop::shell {

struct AppControllerType {
    Q_GADGET
    QML_FOREIGN(vellumtide::desktop::shell::AppController)
    QML_NAMED_ELEMENT(AppController)
    QML_SINGLETON

public:
    static AppController* create(QQmlEngine* qml, QJSEngine* js) { return AppController::create(qml, js); }
};

}  // namespace vellumtide::desktop::shell
