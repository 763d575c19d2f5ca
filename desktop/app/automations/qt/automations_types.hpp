#pragma once
// The automation rules as the app's QML module names them: a singleton each engine makes once.

#include "automations/automation_preferences.hpp"

#include <QtQml/qqml.h>

namespace vellumtide::desktop::qt {

struct AutomationPreferencesType {
    Q_GADGET
    QML_FOREIGN(vellumtide::desktop::automations::AutomationPreferences)
    QML_NAMED_ELEMENT(AutomationPreferences)
    QML_SINGLETON

public:
    static automations::AutomationPreferences* create(QQmlEngine* qml, QJSEngine* js) {
        return automations::AutomationPreferences::create(qml, js);
    }
};

}  // namespace vellumtide::desktop::qt
