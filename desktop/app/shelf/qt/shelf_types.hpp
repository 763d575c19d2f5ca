#pragma once
// The shelf's object as the app's QML module names it: a singleton each engine makes once.

#include "shelf/shelf_controller.hpp"

#include <QtQml/qqml.h>

namespace vellumtide::desktop::qt {

struct ShelfControllerType {
    Q_GADGET
    QML_FOREIGN(vellumtide::desktop::shelf::ShelfController)
    QML_NAMED_ELEMENT(Shelf)
    QML_SINGLETON

public:
    static shelf::ShelfController* create(QQmlEngine* qml, QJSEngine* js) {
        return shelf::ShelfController::create(qml, js);
    }
};

}  // namespace vellumtide::desktop::qt
