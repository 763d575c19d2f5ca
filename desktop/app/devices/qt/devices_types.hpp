#pragma once
// The device area's object as the app's QML module names it: a singleton each engine makes once.

#include "devices/devices_controller.hpp"

#include <QtQml/qqml.h>

namespace vellumtide::desktop::qt {

struct DevicesControllerType {
    Q_GADGET
    QML_FOREIGN(vellumtide::desktop::devices::DevicesController)
    QML_NAMED_ELEMENT(Devices)
    QML_SINGLETON

public:
    static devices::DevicesController* create(QQmlEngine* qml, QJSEngine* js) {
        return devices::DevicesController::create(qml, js);
    }
};

}  // namespace vellumtide::desktop::qt
