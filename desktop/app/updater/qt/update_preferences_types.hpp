#pragma once
// The update choices as the app's QML module names them: a singleton each engine makes once.

#include "updater/update_preferences.hpp"

#include <QtQml/qqml.h>

namespace vellumtide::desktop::qt {

struct UpdatePreferencesType {
    Q_GADGET
    QML_FOREIGN(vellumtide::desktop::updater::UpdatePreferences)
    QML_NAMED_ELEMENT(UpdatePreferences)
    QML_SINGLETON

public:
    static updater::UpdatePreferences* create(QQmlEngine* qml, QJSEngine* js) {
        return updater::UpdatePreferences::create(qml, js);
    }
};

}  // namespace vellumtide::desktop::qt
