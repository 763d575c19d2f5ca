#pragma once
// `PhotoBackup` as QML sees it: a list with a row per paired phone (its backup switch, videos, folder,
// how many items it copied and the status line) and the settings page's edits of a phone's backup.

#include "core_host/context.hpp"
#include "photo_backup/photo_backup.hpp"

#include <QObject>
#include <QtQml/qqml.h>
#include <QString>
#include <QVariantList>

#include <memory>
#include <optional>

class QJSEngine;
class QQmlEngine;

namespace vellumtide::desktop::qt {

class PhotoBackupObject : public QObject {
    Q_OBJECT
    // A singleton each engine makes once, through `create`: the class has no default constructor.
    QML_NAMED_ELEMENT(PhotoBackup)
    QML_SINGLETON
    /// Per phone: id, name, online, enabled, videos, folder, done, status, problem.
    Q_PROPERTY(QVariantList phones READ phones NOTIFY phonesChanged)

public:
    /// An object over nothing: no phones, and its edits do nothing.
    explicit PhotoBackupObject(QObject* parent);
    PhotoBackupObject(DesktopContext context, std::shared_ptr<photo_backup::PhotoBackup> backup, QObject* parent = nullptr);
    static PhotoBackupObject* create(QQmlEngine* qml, QJSEngine* js);

    [[nodiscard]] QVariantList phones() const { return m_phones; }

    /// Each takes the phone's id text; other text does nothing.
    Q_INVOKABLE void setEnabled(const QString& device, bool on);
    Q_INVOKABLE void setVideos(const QString& device, bool on);
    /// A folder as a file URL or an absolute path; anything else is ignored.
    Q_INVOKABLE void chooseFolder(const QString& device, const QString& url);
    Q_INVOKABLE void backUpNow(const QString& device);
    Q_INVOKABLE void openFolder(const QString& device);

    /// The rows from the devices and the backup's state; GUI thread.
    static void refresh_from_state(PhotoBackupObject& object);

Q_SIGNALS:
    void phonesChanged();

private:
    std::optional<DesktopContext> m_context;
    std::shared_ptr<photo_backup::PhotoBackup> m_backup;
    QVariantList m_phones;
};

/// The status line of a phone's row, and whether it tells of a problem.
struct BackupLine {
    std::string text;
    bool problem = false;
};
[[nodiscard]] BackupLine backup_line(const photo_backup::BackupFolderView& view, bool online, const std::string& name);

}  // namespace vellumtide::desktop::qt
