#pragma once
// The wake-on-LAN object as the app's QML module names it: a singleton each engine makes once.

#include "network/wake_controller.hpp"

#include <QtQml/qqml.h>

namespace vellumtide::desktop::qt {

struct WakeControllerType {
    Q_GADGET
    QML_FOREIGN(vellumtide::desktop::network::WakeController)
    QML_NAMED_ELEMENT(Wake)
    QML_SINGLETON

public:
    static network::WakeController* create(QQmlEngine* qml, QJSEngine* js) {
        return network::WakeController::create(qml, js);
    }
};

}  // namespace vellumtide::desktop::qt
