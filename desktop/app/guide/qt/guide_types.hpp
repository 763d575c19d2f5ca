#pragma once
// The features guide's object as the app's QML module names it: a singleton each engine makes once.

#include "guide/guide_controller.hpp"

#include <QtQml/qqml.h>

namespace vellumtide::desktop::qt {

struct GuideControllerType {
    Q_GADGET
    QML_FOREIGN(vellumtide::desktop::guide::GuideController)
    QML_NAMED_ELEMENT(Guide)
    QML_SINGLETON

public:
    static guide::GuideController* create(QQmlEngine* qml, QJSEngine* js) {
        return guide::GuideController::create(qml, js);
    }
};

}  // namespace vellumtide::desktop::qt
