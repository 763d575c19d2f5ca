#pragma once
// The transfer list as the app's QML module names it: a singleton each engine makes once, through the list's own
// factory.

#include "files/transfer_list.hpp"

#include <QtQml/qqml.h>

class QJSEngine;
class QQmlEngine;

namespace vellumtide::desktop::qt {

struct TransferListType {
    Q_GADGET
    QML_FOREIGN(vellumtide::desktop::qt::TransferList)
    QML_NAMED_ELEMENT(TransferList)
    QML_SINGLETON

public:
    static TransferList* create(QQmlEngine* qml, QJSEngine* js) { return TransferList::create(qml, js); }
};

}  // namespace vellumtide::desktop::qt
