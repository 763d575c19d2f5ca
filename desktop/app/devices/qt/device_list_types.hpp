#pragma once
// The device list as the app's QML module names it: a singleton each engine makes once, through the list's own
// factory.

#include "devices/device_list.hpp"

#include <QtQml/qqml.h>

class QJSEngine;
class QQmlEngine;

namespace vellumtide::desktop::qt {

struct DeviceListType {
    Q_GADGET
    QML_FOREIGN(vellumtide::desktop::qt::DeviceList)
    QML_NAMED_ELEMENT(DeviceList)
    QML_SINGLETON

public:
    static DeviceList* create(QQmlEngine* qml, QJSEngine* js) { return DeviceList::create(qml, js); }
};

}  // namespace vellumtide::desktop::qt
