#pragma once
// The system appearance's object as the app's QML module names it: a singleton each engine makes once.

#include "appearance/appearance_controller.hpp"

#include <QtQml/qqml.h>

namespace vellumtide::desktop::qt {

struct AppearanceControllerType {
    Q_GADGET
    QML_FOREIGN(vellumtide::desktop::appearance::AppearanceController)
    QML_NAMED_ELEMENT(Appearance)
    QML_SINGLETON

public:
    static appearance::AppearanceController* create(QQmlEngine* qml, QJSEngine* js) {
        return appearance::AppearanceController::create(qml, js);
    }
};

}  // namespace vellumtide::desktop::qt
