#pragma once
// The island's switches as the app's QML module names them: a singleton each engine makes once.

#include "island/island_preferences.hpp"

#include <QtQml/qqml.h>

namespace vellumtide::desktop::qt {

struct IslandPreferencesType {
    Q_GADGET
    QML_FOREIGN(vellumtide::desktop::island::IslandPreferences)
    QML_NAMED_ELEMENT(IslandPreferences)
    QML_SINGLETON

public:
    static island::IslandPreferences* create(QQmlEngine* qml, QJSEngine* js) {
        return island::IslandPreferences::create(qml, js);
    }
};

}  // namespace vellumtide::desktop::qt
