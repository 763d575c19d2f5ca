#pragma once
// The mirror object as the app's QML module names it: a singleton each engine makes once.

#include "mirror/qt/mirror_object.hpp"

#include <QtQml/qqml.h>

namespace vellumtide::desktop::qt {

struct MirrorObjectType {
    Q_GADGET
    QML_FOREIGN(vellumtide::desktop::qt::MirrorObject)
    QML_NAMED_ELEMENT(Mirror)
    QML_SINGLETON

public:
    static MirrorObject* create(QQmlEngine* qml, QJSEngine* js) { return MirrorObject::create(qml, js); }
};

}  // namespace vellumtide::desktop::qt
