#pragma once
// `Updates` as QML sees it: the version running, whether this copy can update itself, the update a check found,
// and the check and the download and installation with their progress. Each runs on a thread of its own, one at
// a time; every property changes on the GUI thread and signals only a change.

#include "core_host/context.hpp"

#include <QtQml/qqml.h>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

class QJSEngine;
class QQmlEngine;

namespace vellumtide::desktop::updater {

class Updater;

class UpdateController : public QObject {
    Q_OBJECT
    // A singleton each engine makes once, through `create`: the class has no default constructor.
    QML_NAMED_ELEMENT(Updates)
    QML_SINGLETON
    Q_PROPERTY(QString version READ version NOTIFY versionChanged)
    Q_PROPERTY(bool canUpdate READ canUpdate NOTIFY canUpdateChanged)
    Q_PROPERTY(bool updateBusy READ updateBusy NOTIFY updateBusyChanged)
    Q_PROPERTY(double updateProgress READ updateProgress NOTIFY updateProgressChanged)
    Q_PROPERTY(QString updateStatus READ updateStatus NOTIFY updateStatusChanged)
    Q_PROPERTY(QString updateVersion READ updateVersion NOTIFY updateVersionChanged)

public:
    /// An object over `updater` alone: it checks and installs, but follows no host's news of a pending update.
    explicit UpdateController(std::shared_ptr<Updater> updater, QObject* parent = nullptr);
    /// Follows the pending update (change 0x800) of the context's host from now on.
    UpdateController(std::shared_ptr<Updater> updater, DesktopContext context, QObject* parent = nullptr);
    /// Over the updater and the context the engine was handed; an engine handed none gets an updater of its own.
    static UpdateController* create(QQmlEngine* qml, QJSEngine* js);

    /// This program's version, as the walkthrough's install command and the settings name it.
    [[nodiscard]] QString version() const { return m_running_version; }
    /// Only the installed copy can replace itself with an update, and only from a release feed the settings name.
    [[nodiscard]] bool canUpdate() const { return m_can_update; }
    [[nodiscard]] bool updateBusy() const { return m_busy; }
    /// 0..1, or -1 while the end is unknown.
    [[nodiscard]] double updateProgress() const { return m_progress; }
    [[nodiscard]] QString updateStatus() const { return m_status; }
    /// The label of the update a check found, empty when none.
    [[nodiscard]] QString updateVersion() const { return m_version; }

    void setVersion(const QString& version);
    void setCanUpdate(bool can);
    void setUpdateBusy(bool busy);
    /// A NaN always counts as a change.
    void setUpdateProgress(double progress);
    void setUpdateStatus(const QString& status);
    void setUpdateVersion(const QString& version);

    /// Checks the release feed; the answer is a notice. Nothing while a check or an update runs.
    Q_INVOKABLE void checkForUpdates();
    /// Starts downloading and installing the pending update on this object's thread's next turn; nothing once
    /// the program is quitting.
    Q_INVOKABLE void installUpdate();

    // Steps that the jobs queue onto the GUI thread.
    /// The start of an update download; nothing while an update job runs.
    void beginUpdateDownload();
    void updateDownloadProgress(const QString& status, double progress);
    /// The installer started (none) or the download, check or start failed (the text for the user).
    void updateInstallOutcome(const std::optional<QString>& failure);
    void updateCheckFinished(const std::optional<QString>& message);
    /// Reads the pending update's label.
    void refreshUpdateVersion();

Q_SIGNALS:
    void versionChanged();
    void canUpdateChanged();
    void updateBusyChanged();
    void updateProgressChanged();
    void updateStatusChanged();
    void updateVersionChanged();

private:
    /// Shared with the jobs' threads, which may outlive this object.
    std::shared_ptr<Updater> m_updater;
    std::optional<DesktopContext> m_context;
    bool m_can_update = false;
    bool m_busy = false;
    double m_progress = -1;
    QString m_status;
    QString m_version;
    QString m_running_version;
};

}  // namespace vellumtide::desktop::updater
