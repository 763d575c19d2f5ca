#pragma once
// The deck editor's object as the app's QML module names it: a singleton each engine makes once, through the
// object's own factory.

#include "deck/deck_controller.hpp"

#include <QtQml/qqml.h>

class QJSEngine;
class QQmlEngine;

namespace vellumtide::desktop::qt {

struct DeckControllerType {
    Q_GADGET
    QML_FOREIGN(vellumtide::desktop::qt::DeckController)
    QML_NAMED_ELEMENT(DeckController)
    QML_SINGLETON

public:
    static DeckController* create(QQmlEngine* qml, QJSEngine* js) { return DeckController::create(qml, js); }
};

}  // namespace vellumtide::desktop::qt
