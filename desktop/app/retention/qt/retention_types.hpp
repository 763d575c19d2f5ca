#pragma once
// The storage figures' object as the app's QML module names it: a singleton each engine makes once.

#include "retention/retention_controller.hpp"

#include <QtQml/qqml.h>

namespace vellumtide::desktop::qt {

struct RetentionControllerType {
    Q_GADGET
    QML_FOREIGN(vellumtide::desktop::retention::RetentionController)
    QML_NAMED_ELEMENT(Retention)
    QML_SINGLETON

public:
    static retention::RetentionController* create(QQmlEngine* qml, QJSEngine* js) {
        return retention::RetentionController::create(qml, js);
    }
};

}  // namespace vellumtide::desktop::qt
