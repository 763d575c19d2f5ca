#pragma once
// The LocalSend object as the app's QML module names it: a singleton each engine makes once.

#include "localsend/localsend_controller.hpp"

#include <QtQml/qqml.h>

namespace vellumtide::desktop::qt {

struct LocalSendControllerType {
    Q_GADGET
    QML_FOREIGN(vellumtide::desktop::localsend::LocalSendController)
    QML_NAMED_ELEMENT(LocalSend)
    QML_SINGLETON

public:
    static localsend::LocalSendController* create(QQmlEngine* qml, QJSEngine* js) {
        return localsend::LocalSendController::create(qml, js);
    }
};

}  // namespace vellumtide::desktop::qt
