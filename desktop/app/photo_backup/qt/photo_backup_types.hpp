#pragma once
// The photo backup object as the app's QML module names it: a singleton each engine makes once.

#include "photo_backup/qt/photo_backup_object.hpp"

#include <QtQml/qqml.h>

namespace vellumtide::desktop::qt {

struct PhotoBackupType {
    Q_GADGET
    QML_FOREIGN(vellumtide::desktop::qt::PhotoBackupObject)
    QML_NAMED_ELEMENT(PhotoBackup)
    QML_SINGLETON

public:
    static PhotoBackupObject* create(QQmlEngine* qml, QJSEngine* js) { return PhotoBackupObject::create(qml, js); }
};

}  // namespace vellumtide::desktop::qt
