#pragma once
// The local API's object as the app's QML module names it: a singleton each engine makes once.

#include "local_api/qt/local_api_status.hpp"

#include <QtQml/qqml.h>

namespace vellumtide::desktop::qt {

struct LocalApiStatusType {
    Q_GADGET
    QML_FOREIGN(vellumtide::desktop::qt::LocalApiStatus)
    QML_NAMED_ELEMENT(LocalApiStatus)
    QML_SINGLETON

public:
    static LocalApiStatus* create(QQmlEngine* qml, QJSEngine* js) { return LocalApiStatus::create(qml, js); }
};

}  // namespace vellumtide::desktop::qt
