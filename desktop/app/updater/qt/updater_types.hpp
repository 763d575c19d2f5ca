#pragma once
// The updates object as the app's QML module names it: a singleton each engine makes once.

#include "updater/update_controller.hpp"

#include <QtQml/qqml.h>

namespace vellumtide::desktop::qt {

struct UpdateControllerType {
    Q_GADGET
    QML_FOREIGN(vellumtide::desktop::updater::UpdateController)
    QML_NAMED_ELEMENT(Updates)
    QML_SINGLETON

public:
    static updater::UpdateController* create(QQmlEngine* qml, QJSEngine* js) {
        return updater::UpdateController::create(qml, js);
    }
};

}  // namespace vellumtide::desktop::qt
