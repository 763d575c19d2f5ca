#pragma once
// The prompts' object as the app's QML module names it: a singleton each engine makes once.

#include "prompts/prompts_controller.hpp"

#include <QtQml/qqml.h>

namespace vellumtide::desktop::qt {

struct PromptsControllerType {
    Q_GADGET
    QML_FOREIGN(vellumtide::desktop::prompts::PromptsController)
    QML_NAMED_ELEMENT(Prompts)
    QML_SINGLETON

public:
    static prompts::PromptsController* create(QQmlEngine* qml, QJSEngine* js) {
        return prompts::PromptsController::create(qml, js);
    }
};

}  // namespace vellumtide::desktop::qt
