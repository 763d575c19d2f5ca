#pragma once
// The pairing object as the app's QML module names it: a singleton each engine makes once, through the object's
// own factory.

#include "pairing/pairing.hpp"

#include <QtQml/qqml.h>

class QJSEngine;
class QQmlEngine;

namespace vellumtide::desktop::qt {

struct PairingType {
    Q_GADGET
    QML_FOREIGN(vellumtide::desktop::qt::Pairing)
    QML_NAMED_ELEMENT(Pairing)
    QML_SINGLETON

public:
    static Pairing* create(QQmlEngine* qml, QJSEngine* js) { return Pairing::create(qml, js); }
};

}  // namespace vellumtide::desktop::qt
