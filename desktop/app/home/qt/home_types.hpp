#pragma once
// The home page's object as the app's QML module names it: a singleton each engine makes once.

#include "home/home_controller.hpp"

#include <QtQml/qqml.h>

namespace vellumtide::desktop::qt {

struct HomeControllerType {
    Q_GADGET
    QML_FOREIGN(vellumtide::desktop::home::HomeController)
    QML_NAMED_ELEMENT(Home)
    QML_SINGLETON

public:
    static home::HomeController* create(QQmlEngine* qml, QJSEngine* js) { return home::HomeController::create(qml, js); }
};

}  // namespace vellumtide::desktop::qt
