#pragma once
// The preferences as the shell's QML module names them: a singleton each engine makes once, through the object's
// own factory.

#include "shell/preferences.hpp"

#include <QtQml/qqml.h>

class QJSEngine;
class QQmlEngine;

namespace vellumtide::desktop::shell {

struct PreferencesType {
    Q_GADGET
    QML_FOREIGN(vellumtide::desktop::shell::Preferences)
    QML_NAMED_ELEMENT(Preferences)
    QML_SINGLETON

public:
    static Preferences* create(QQmlEngine* qml, QJSEngine* js) { return Preferences::create(qml, js); }
};

}  // namespace vellumtide::desktop::shell
