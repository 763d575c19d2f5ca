#pragma once
// The messages page's object as the app's QML module names it: a singleton each engine makes once.

#include "messages/messages_view.hpp"

#include <QtQml/qqml.h>

namespace vellumtide::desktop::qt {

struct MessagesType {
    Q_GADGET
    QML_FOREIGN(vellumtide::desktop::qt::Messages)
    QML_NAMED_ELEMENT(Messages)
    QML_SINGLETON

public:
    static Messages* create(QQmlEngine* qml, QJSEngine* js) { return Messages::create(qml, js); }
};

}  // namespace vellumtide::desktop::qt
