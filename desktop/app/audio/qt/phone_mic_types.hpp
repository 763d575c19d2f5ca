#pragma once
// The phone microphone's object as the app's QML module names it: a singleton each engine makes once.

#include "audio/qt/phone_mic_object.hpp"

#include <QtQml/qqml.h>

namespace vellumtide::desktop::qt {

struct PhoneMicType {
    Q_GADGET
    QML_FOREIGN(vellumtide::desktop::qt::PhoneMic)
    QML_NAMED_ELEMENT(PhoneMic)
    QML_SINGLETON

public:
    static PhoneMic* create(QQmlEngine* qml, QJSEngine* js) { return PhoneMic::create(qml, js); }
};

}  // namespace vellumtide::desktop::qt
