#pragma once
// The Connection Doctor's object as the app's QML module names it: a singleton each engine makes once.

#include "doctor/doctor_controller.hpp"

#include <QtQml/qqml.h>

namespace vellumtide::desktop::qt {

struct DoctorControllerType {
    Q_GADGET
    QML_FOREIGN(vellumtide::desktop::doctor::DoctorController)
    QML_NAMED_ELEMENT(Doctor)
    QML_SINGLETON

public:
    static doctor::DoctorController* create(QQmlEngine* qml, QJSEngine* js) {
        return doctor::DoctorController::create(qml, js);
    }
};

}  // namespace vellumtide::desktop::qt
