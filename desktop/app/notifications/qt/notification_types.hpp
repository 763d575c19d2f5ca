#pragma once
// The notification objects as the app's QML module names them: singletons each engine makes once, through the
// objects' own factories.

#include "notifications/qt/notification_history.hpp"
#include "notifications/qt/notification_list.hpp"

#include <QtQml/qqml.h>

class QJSEngine;
class QQmlEngine;

namespace vellumtide::desktop::qt {

struct NotificationListType {
    Q_GADGET
    QML_FOREIGN(vellumtide::desktop::qt::NotificationList)
    QML_NAMED_ELEMENT(NotificationList)
    QML_SINGLETON

public:
    static NotificationList* create(QQmlEngine* qml, QJSEngine* js) { return NotificationList::create(qml, js); }
};

struct NotificationHistoryType {
    Q_GADGET
    QML_FOREIGN(vellumtide::desktop::qt::NotificationHistory)
    QML_NAMED_ELEMENT(NotificationHistory)
    QML_SINGLETON

public:
    static NotificationHistory* create(QQmlEngine* qml, QJSEngine* js) { return NotificationHistory::create(qml, js); }
};

}  // namespace vellumtide::desktop::qt
