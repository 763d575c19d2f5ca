#pragma once
// The photos objects as the app's QML module names them: singletons each engine makes once, through the
// objects' own factories.

#include "photos/qt/photos_model.hpp"

#include <QtQml/qqml.h>

class QJSEngine;
class QQmlEngine;

namespace vellumtide::desktop::qt {

struct PhotosType {
    Q_GADGET
    QML_FOREIGN(vellumtide::desktop::qt::Photos)
    QML_NAMED_ELEMENT(Photos)
    QML_SINGLETON

public:
    static Photos* create(QQmlEngine* qml, QJSEngine* js) { return Photos::create(qml, js); }
};

}  // namespace vellumtide::desktop::qt
