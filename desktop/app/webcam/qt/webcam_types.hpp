#pragma once
// The webcam object as the app's QML module names it: a singleton each engine makes once.

#include "webcam/qt/webcam_object.hpp"

#include <QtQml/qqml.h>

namespace vellumtide::desktop::qt {

struct WebcamObjectType {
    Q_GADGET
    QML_FOREIGN(vellumtide::desktop::qt::WebcamObject)
    QML_NAMED_ELEMENT(Webcam)
    QML_SINGLETON

public:
    static WebcamObject* create(QQmlEngine* qml, QJSEngine* js) { return WebcamObject::create(qml, js); }
};

}  // namespace vellumtide::desktop::qt
