#pragma once
// The application controller as QML sees it: today what start-up and launch requests need (quit and
// come-forward requests, in-app toasts, launch tasks) and the state the theme and the application root read,
// at its defaults until the services behind it exist. The rest of its properties and invokables come with
// the bridge objects.

#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>
#include <QtQml/qqmlregistration.h>

namespace vellumtide::desktop::qt {

class AppController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool startMinimized READ startMinimized CONSTANT)
    Q_PROPERTY(bool systemDark READ systemDark NOTIFY systemDarkChanged)
    Q_PROPERTY(bool reduceMotion READ reduceMotion NOTIFY reduceMotionChanged)
    Q_PROPERTY(bool powerSaver READ powerSaver NOTIFY powerSaverChanged)
    Q_PROPERTY(QString wallpaperColors READ wallpaperColors NOTIFY wallpaperColorsChanged)
    Q_PROPERTY(QString phoneColors READ phoneColors NOTIFY phoneColorsChanged)
    Q_PROPERTY(bool shelfOpen READ shelfOpen NOTIFY shelfOpenChanged)
    Q_PROPERTY(bool laserActive READ laserActive NOTIFY laserActiveChanged)
    Q_PROPERTY(QString ringingFrom READ ringingFrom NOTIFY ringingFromChanged)
    Q_PROPERTY(QString remotePromptDeviceId READ remotePromptDeviceId NOTIFY remotePromptDeviceIdChanged)

public:
    explicit AppController(QObject* parent = nullptr);

    /// Handles one launch task on the GUI thread.
    void runLaunchTask(const QString& action);

    /// The program was started in the tray: its arguments hold "--minimized" or "--send-to".
    [[nodiscard]] bool startMinimized() const;
    [[nodiscard]] bool systemDark() const { return m_system_dark; }
    [[nodiscard]] bool reduceMotion() const { return m_reduce_motion; }
    [[nodiscard]] bool powerSaver() const { return m_power_saver; }
    /// JSON text of the wallpaper's colour scheme; empty until known.
    [[nodiscard]] QString wallpaperColors() const { return m_wallpaper_colors; }
    /// JSON text of the paired phones' colour choices; empty when none.
    [[nodiscard]] QString phoneColors() const { return m_phone_colors; }
    [[nodiscard]] bool shelfOpen() const { return m_shelf_open; }
    [[nodiscard]] bool laserActive() const { return m_laser_active; }
    [[nodiscard]] QString ringingFrom() const { return m_ringing_from; }
    [[nodiscard]] QString remotePromptDeviceId() const { return m_remote_prompt_device_id; }

    // Setters for the services that feed these values; each signals only a real change.
    void setSystemDark(bool dark);
    void setReduceMotion(bool reduce);
    void setPowerSaver(bool on);
    void setWallpaperColors(const QString& json);
    void setPhoneColors(const QString& json);
    void setShelfOpen(bool open);

    /// Gives memory back to the system once nothing is shown.
    Q_INVOKABLE void trimWorkingSet();
    /// Re-reads whether the system lets this program show toasts; toasts are kept by the stand-in here.
    Q_INVOKABLE void refreshToastsEnabled() {}

signals:
    void systemDarkChanged();
    void reduceMotionChanged();
    void powerSaverChanged();
    void wallpaperColorsChanged();
    void phoneColorsChanged();
    void shelfOpenChanged();
    void laserActiveChanged();
    void ringingFromChanged();
    void remotePromptDeviceIdChanged();
    void quitRequested();
    void activateRequested();
    void toast(const QString& message);
    void toastWithAction(const QString& message, const QString& actionLabel);

private:
    bool m_system_dark = false;
    bool m_reduce_motion = false;
    bool m_power_saver = false;
    QString m_wallpaper_colors;
    QString m_phone_colors;
    bool m_shelf_open = false;
    bool m_laser_active = false;
    QString m_ringing_from;
    QString m_remote_prompt_device_id;

    // Each area below keeps its properties, invokables, signals and state together in its own block.

    // ---- core (app_controller.cpp, tray.cpp) ----
    Q_PROPERTY(QString status READ status WRITE setStatus NOTIFY statusChanged)
    Q_PROPERTY(QString error READ error WRITE setError NOTIFY errorChanged)
    Q_PROPERTY(QString deviceName READ deviceName WRITE setDeviceName NOTIFY deviceNameChanged)
    Q_PROPERTY(QString deviceId READ deviceId WRITE setDeviceId NOTIFY deviceIdChanged)
    Q_PROPERTY(bool hasDevices READ hasDevices WRITE setHasDevices NOTIFY hasDevicesChanged)
    Q_PROPERTY(int capsRevision READ capsRevision WRITE setCapsRevision NOTIFY capsRevisionChanged)
    Q_PROPERTY(int phoneTogglesRevision READ phoneTogglesRevision WRITE setPhoneTogglesRevision
                   NOTIFY phoneTogglesRevisionChanged)
    Q_PROPERTY(QString version READ version WRITE setVersion NOTIFY versionChanged)
    Q_PROPERTY(QString wakeAdapter READ wakeAdapter WRITE setWakeAdapter NOTIFY wakeAdapterChanged)
    Q_PROPERTY(QString wakeState READ wakeState WRITE setWakeState NOTIFY wakeStateChanged)
    Q_PROPERTY(bool wakeWired READ wakeWired WRITE setWakeWired NOTIFY wakeWiredChanged)
    Q_PROPERTY(QString currentPage READ currentPage WRITE setCurrentPage NOTIFY currentPageChanged)
    Q_PROPERTY(int currentDevice READ currentDevice WRITE setCurrentDevice NOTIFY currentDeviceChanged)
    Q_PROPERTY(QString pendingDial READ pendingDial WRITE setPendingDial NOTIFY pendingDialChanged)
public:
    ~AppController() override;

    [[nodiscard]] QString status() const { return m_core.status; }
    [[nodiscard]] QString error() const { return m_core.error; }
    [[nodiscard]] QString deviceName() const { return m_core.device_name; }
    [[nodiscard]] QString deviceId() const { return m_core.device_id; }
    [[nodiscard]] bool hasDevices() const { return m_core.has_devices; }
    [[nodiscard]] int capsRevision() const { return m_core.caps_revision; }
    [[nodiscard]] int phoneTogglesRevision() const { return m_core.phone_toggles_revision; }
    [[nodiscard]] QString version() const { return m_core.version; }
    [[nodiscard]] QString wakeAdapter() const { return m_core.wake_adapter; }
    [[nodiscard]] QString wakeState() const { return m_core.wake_state; }
    [[nodiscard]] bool wakeWired() const { return m_core.wake_wired; }
    [[nodiscard]] QString currentPage() const { return m_core.current_page; }
    [[nodiscard]] int currentDevice() const { return m_core.current_device; }
    [[nodiscard]] QString pendingDial() const { return m_core.pending_dial; }

    void setStatus(const QString& value);
    void setError(const QString& value);
    void setDeviceName(const QString& value);
    void setDeviceId(const QString& value);
    void setHasDevices(bool value);
    void setCapsRevision(int value);
    void setPhoneTogglesRevision(int value);
    void setVersion(const QString& value);
    void setWakeAdapter(const QString& value);
    void setWakeState(const QString& value);
    void setWakeWired(bool value);
    void setCurrentPage(const QString& value);
    void setCurrentDevice(int value);
    void setPendingDial(const QString& value);

    /// Emitters for work queued onto the GUI thread; the texts are copied.
    void emitToast(const QString& message) { emit toast(message); }
    void emitToastWithAction(const QString& message, const QString& actionLabel) {
        emit toastWithAction(message, actionLabel);
    }

    /// Runs the action of the last notice that offered one: undoes the queued sends it named; a clipboard
    /// suggestion is not part of this build and says so.
    Q_INVOKABLE void runClipSuggestion();

    /// The main refresh: the core's status, this PC, the paired phones and the tray from the application state.
    static void refreshMain(AppController& controller);
    /// A tray command whose feature lives behind the controller (palette, shelf, camera, copied link).
    void runTrayFeature(int command);
    /// Re-reads the system's appearance when the controller has a reader for it.
    void refreshAppearance();
    /// The tooltip last given to the tray icon; the tray itself (none when it could not be set up).
    [[nodiscard]] QString trayTooltip() const { return m_tray_tooltip; }
    [[nodiscard]] class Tray* tray() const { return m_tray.get(); }

signals:
    void statusChanged();
    void errorChanged();
    void deviceNameChanged();
    void deviceIdChanged();
    void hasDevicesChanged();
    void capsRevisionChanged();
    void phoneTogglesRevisionChanged();
    void versionChanged();
    void wakeAdapterChanged();
    void wakeStateChanged();
    void wakeWiredChanged();
    void currentPageChanged();
    void currentDeviceChanged();
    void pendingDialChanged();
    void filePickerRequested();

private:
    void initialize();
    /// Runs a feature's invokable by name when this build has it; false (and a notice) when it has not.
    bool invokeFeature(const char* method, const QString& argument = {});

    struct CoreState {
        QString status;
        QString error;
        QString device_name;
        QString device_id;
        bool has_devices = false;
        int caps_revision = 0;
        int phone_toggles_revision = 0;
        QString version;
        QString wake_adapter;
        QString wake_state;
        bool wake_wired = false;
        QString current_page;
        int current_device = 0;
        QString pending_dial;
    };
    CoreState m_core;
    std::unique_ptr<class Tray> m_tray;
    QString m_tray_tooltip;
    std::uint64_t m_last_connected_count = 0;
    // ---- end core ----

    // ---- services (app_controller_services.cpp) ----
public:
signals:
private:
    // ---- end services ----

    // ---- devices (app_controller_devices.cpp) ----
public:
signals:
private:
    // ---- end devices ----

    // ---- prompts (app_controller_prompts.cpp) ----
public:
signals:
private:
    // ---- end prompts ----
};

}  // namespace vellumtide::desktop::qt
