#pragma once
// The timeline object as the app's QML module names it: a singleton each engine makes once, through the
// object's own factory.

#include "timeline/qt/timeline_model.hpp"

#include <QtQml/qqml.h>

class QJSEngine;
class QQmlEngine;

namespace vellumtide::desktop::qt {

struct TimelineModelType {
    Q_GADGET
    QML_FOREIGN(vellumtide::desktop::qt::TimelineModel)
    QML_NAMED_ELEMENT(TimelineModel)
    QML_SINGLETON

public:
    static TimelineModel* create(QQmlEngine* qml, QJSEngine* js) { return TimelineModel::create(qml, js); }
};

}  // namespace vellumtide::desktop::qt
