#pragma once
// The calls object as the app's QML module names it: a singleton each engine makes once.

#include "calls/phone_call.hpp"

#include <QtQml/qqml.h>

namespace vellumtide::desktop::qt {

struct PhoneCallType {
    Q_GADGET
    QML_FOREIGN(vellumtide::desktop::qt::PhoneCall)
    QML_NAMED_ELEMENT(PhoneCall)
    QML_SINGLETON

public:
    static PhoneCall* create(QQmlEngine* qml, QJSEngine* js) { return PhoneCall::create(qml, js); }
};

}  // namespace vellumtide::desktop::qt
