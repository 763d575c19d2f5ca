#pragma once
// The folder-sync rules as the app's QML module names them: a singleton each engine makes once.

#include "folder_sync/folder_sync_preferences.hpp"

#include <QtQml/qqml.h>

namespace vellumtide::desktop::qt {

struct FolderSyncPreferencesType {
    Q_GADGET
    QML_FOREIGN(vellumtide::desktop::folder_sync::FolderSyncPreferences)
    QML_NAMED_ELEMENT(FolderSyncPreferences)
    QML_SINGLETON

public:
    static folder_sync::FolderSyncPreferences* create(QQmlEngine* qml, QJSEngine* js) {
        return folder_sync::FolderSyncPreferences::create(qml, js);
    }
};

}  // namespace vellumtide::desktop::qt
