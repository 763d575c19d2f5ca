#pragma once
// The walkthrough's marks as the app's QML module names them: a singleton each engine makes once.

#include "guide/walkthrough_preferences.hpp"

#include <QtQml/qqml.h>

namespace vellumtide::desktop::qt {

struct WalkthroughPreferencesType {
    Q_GADGET
    QML_FOREIGN(vellumtide::desktop::guide::WalkthroughPreferences)
    QML_NAMED_ELEMENT(WalkthroughPreferences)
    QML_SINGLETON

public:
    static guide::WalkthroughPreferences* create(QQmlEngine* qml, QJSEngine* js) {
        return guide::WalkthroughPreferences::create(qml, js);
    }
};

}  // namespace vellumtide::desktop::qt
